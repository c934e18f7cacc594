#include "modules/dsp/ImpulseFiles.h"

#include "engine/ModuleAPI.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
// The path with every symbolic link, "." and ".." resolved; a path that
// does not exist (yet) resolves through its parent folder. Empty when
// neither exists.
juce::File Resolved(const juce::File& file)
{
    if (char* real = ::realpath(file.getFullPathName().toRawUTF8(), nullptr))
    {
        const juce::File resolved(juce::String::fromUTF8(real));
        std::free(real);
        return resolved;
    }
    const juce::File parent = file.getParentDirectory();
    if (parent == file)
        return {};
    const juce::File resolvedParent = Resolved(parent);
    return resolvedParent == juce::File() ? juce::File() : resolvedParent.getChildFile(file.getFileName());
}
} // namespace

const char* ImpulseFolderName(ImpulseKind kind)
{
    return kind == ImpulseKind::cabinet ? "cabinets" : "reverbs";
}

juce::Array<juce::File> ImpulseFolders(ModuleAPI& host, ImpulseKind kind)
{
    const juce::String name = ImpulseFolderName(kind);
    juce::Array<juce::File> folders;
    const auto add = [&folders](const juce::String& path) {
        if (path.isEmpty() || !juce::File::isAbsolutePath(path))
            return;
        const juce::File folder = Resolved(juce::File(path));
        if (folder != juce::File() && folder.isDirectory())
            folders.addIfNotAlreadyThere(folder);
    };
    const juce::String data = host.GetDataFolder();
    if (data.isNotEmpty() && juce::File::isAbsolutePath(data))
        add(juce::File(data).getChildFile(name).getFullPathName());
    add(host.GetSetting(name));
    return folders;
}

juce::String CheckImpulseFile(ModuleAPI& host, ImpulseKind kind, const juce::File& file)
{
    const juce::File resolved = Resolved(file);
    if (resolved != juce::File())
        for (const juce::File& folder : ImpulseFolders(host, kind))
            if (resolved.isAChildOf(folder))
                return {};
    return "Refused impulse file outside the \"" + juce::String(ImpulseFolderName(kind))
           + "\" folder: " + file.getFullPathName();
}

juce::String ReadImpulseFile(const juce::File& file, juce::AudioBuffer<float>& impulse, int& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (file.existsAsFile())
        reader.reset(formats.createReaderFor(file));
    if (reader == nullptr)
        return "No audio format reads the impulse file " + file.getFullPathName();
    if (reader->numChannels == 0 || !(reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
        return "The impulse file holds no audio: " + file.getFullPathName();

    const double claimedRate = std::min(reader->sampleRate, static_cast<double>(ImpulseRead::kMaxRate));
    const auto longest = static_cast<juce::int64>(std::floor(ImpulseRead::kMaxSeconds * claimedRate));
    const auto length = static_cast<int>(std::min(reader->lengthInSamples, longest));
    const int channels = std::min(static_cast<int>(reader->numChannels), ImpulseRead::kMaxChannels);
    juce::AudioBuffer<float> read(channels, length);
    read.clear();
    if (length > 0 && !reader->read(&read, 0, length, 0, true, channels > 1))
        return "Reading the impulse file failed: " + file.getFullPathName();

    impulse = std::move(read);
    rate = static_cast<int>(std::lround(std::min(reader->sampleRate, static_cast<double>(INT_MAX))));
    return {};
}
