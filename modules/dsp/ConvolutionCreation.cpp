/*
 * Creates cabinet, reverb and soundstage processors, checking impulse paths before any file is
 * read. For a file, the path must be absolute and must pass CheckImpulseFile against the mother's
 * folders. Without a mother the file is refused. A refusal returns a null processor with
 * errorText. A file that passes but fails to load still yields a processor, with the reason in
 * logText. Every entry point asserts that it is off the audio thread and returns a processor made
 * with new, for the caller to own.
 */
#include "modules/dsp/ConvolutionCreation.h"

#include "engine/ThreadContracts.h"
#include "modules/dsp/ConvolverEffect.h"
#include "modules/dsp/ImpulseFiles.h"
#include "modules/dsp/ReverbModule.h"
#include "modules/dsp/SoundstageModule.h"

#include <cstdlib>

namespace
{
// An optional leading "-" and 1 to 20 digits: "-5" and "42" pass, while "-", "" and "12a" do not.
bool IsSignedDecimal(const juce::String& text)
{
    const juce::String digits = text.startsWithChar('-') ? text.substring(1) : text;
    return digits.isNotEmpty() && digits.length() <= 20 && digits.containsOnly("0123456789");
}

// Used when no ModuleAPI is available to check the user's folders, so any file is refused.
juce::String RefusalWithoutFolders(ImpulseKind kind)
{
    return "Refused impulse file: no \"" + juce::String(ImpulseFolderName(kind)) + "\" folder to read it from";
}
} // namespace

NumberedIdentifier ReadNumberedIdentifier(const juce::String& identifier)
{
    NumberedIdentifier read;
    const juce::String type = identifier.upToFirstOccurrenceOf("_", false, false);
    // strtol stops at the first non-digit: "abc_7" gives type 0, and text with no "_" leaves value
    // 0; "1_42" gives type 1 and value 42.
    read.type = static_cast<int>(std::strtol(type.toRawUTF8(), nullptr, 10));
    if (identifier.containsChar('_'))
        read.value = std::strtoull(identifier.fromFirstOccurrenceOf("_", false, false).toRawUTF8(), nullptr, 10);
    return read;
}

ConvolutionCreation CreateFileCabinet(ModuleAPI* mother, const juce::String& path, int sampleRate, int blockSize,
                                      const std::atomic<bool>* renderingOffline)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    ConvolutionCreation made;
    // A relative or empty path is refused before the file system is touched.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
    {
        made.errorText = "Refused impulse file: \"" + path + "\" is not a full path";
        return made;
    }
    const juce::File file(path);
    made.errorText = mother != nullptr ? CheckImpulseFile(*mother, ImpulseKind::cabinet, file)
                                       : RefusalWithoutFolders(ImpulseKind::cabinet);
    if (made.errorText.isNotEmpty())
        return made;
    // The effect is built at once (defer false). A read failure does not refuse the file: it shows
    // up as GetLoadError in logText.
    auto* cabinet = new ConvolverEffect(file, false, sampleRate, blockSize, renderingOffline);
    made.logText = cabinet->GetLoadError();
    made.processor = cabinet;
    return made;
}

VSTHostProcessor* CreateSeededCabinet(const juce::String& name, std::uint64_t seed, int sampleRate, int blockSize,
                                      const std::atomic<bool>* renderingOffline)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    return new ConvolverEffect(name, ConvolverEffect::kCabinetType, seed, false, sampleRate, blockSize,
                               renderingOffline);
}

ConvolutionCreation CreateReverbFromEntry(ModuleAPI* mother, int slot, const juce::String& identifier,
                                          int sampleRate, int blockSize, const std::atomic<bool>* renderingOffline)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    ConvolutionCreation made;
    // The decimal test comes first so that "-3" is read as a word, not as a path.
    if (IsSignedDecimal(identifier))
    {
        // A negative word converts modulo 2^64, so "-1" gives a word with every bit set.
        const auto word = static_cast<std::uint64_t>(identifier.getLargeIntValue());
        made.processor = new ReverbProcessor(mother, slot, sampleRate, blockSize, word, renderingOffline);
        return made;
    }
    // Text that is neither a word nor an absolute path falls back to the default word without an
    // error.
    if (identifier.isEmpty() || !juce::File::isAbsolutePath(identifier))
    {
        made.processor =
            new ReverbProcessor(mother, slot, sampleRate, blockSize, ReverbModule::kDefaultWord, renderingOffline);
        return made;
    }

    const juce::File file(identifier);
    made.errorText = mother != nullptr ? CheckImpulseFile(*mother, ImpulseKind::reverb, file)
                                       : RefusalWithoutFolders(ImpulseKind::reverb);
    if (made.errorText.isNotEmpty())
        return made;
    // The reverb starts from the default word, and the file's impulse then replaces it; the load
    // result text goes to logText.
    auto* reverb =
        new ReverbProcessor(mother, slot, sampleRate, blockSize, ReverbModule::kDefaultWord, renderingOffline);
    made.logText = reverb->GetReverb().LoadImpulseFile(file);
    made.processor = reverb;
    return made;
}

VSTHostProcessor* CreateSynthesisedReverb(ModuleAPI* mother, int slot, std::uint64_t word, int sampleRate,
                                          int blockSize, const std::atomic<bool>* renderingOffline)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    return new ReverbProcessor(mother, slot, sampleRate, blockSize, word, renderingOffline);
}

VSTHostProcessor* CreateSoundstage(ModuleAPI* mother, int slot, CadenzEngine* engine)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    return new SoundstageProcessor(mother, slot, engine);
}
