/*
 * Decides which folders impulse files of a kind may come from, checks a requested file against
 * them and reads one into a buffer. ImpulseFolders gathers the kind's subfolder of the host's data
 * folder and the folder named by the host setting, both resolved, kept only when they exist and
 * without duplicates. CheckImpulseFile resolves the requested file the same way and accepts it
 * only below one of those folders. ReadImpulseFile decodes in chunks up to the length and channel
 * limits, then refuses non-finite, oversized or silent content. Both return the empty text on
 * success and a text naming the file otherwise.
 */
#include "modules/dsp/ImpulseFiles.h"

#include "engine/ModuleAPI.h"

#include "modules/dsp/AudioFileReader.h"
#include "platform/FileKind.h"

#include <cmath>
#include <memory>

namespace
{
constexpr int kChunkFrames = 4096; // frames decoded at a time

// The path with every symbolic link, "." and ".." resolved; a path that
// does not exist (yet) resolves through its parent folder. Empty when
// neither exists.
juce::File Resolved(const juce::File& file)
{
    // A path that resolves is taken as is; otherwise the walk climbs to the parent, so /a/new.wav,
    // where only /a exists and links to /b, gives /b/new.wav.
    if (const std::string real = platform::RealPath(file.getFullPathName().toRawUTF8()); !real.empty())
        return juce::File(juce::String::fromUTF8(real.data(), static_cast<int>(real.size())));
    const juce::File parent = file.getParentDirectory();
    // The root is its own parent, so the recursion ends there with the empty file.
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
        // Empty or relative settings are skipped, so a folder is never taken relative to the
        // working directory.
        if (path.isEmpty() || !juce::File::isAbsolutePath(path))
            return;
        const juce::File folder = Resolved(juce::File(path));
        // Two sources that resolve to the same folder are listed once.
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
    // A file that cannot be resolved matches no folder and gets the refusal.
    if (resolved != juce::File())
        for (const juce::File& folder : ImpulseFolders(host, kind))
            if (resolved.isAChildOf(folder))
                return {};
    return "Refused impulse file outside the \"" + juce::String(ImpulseFolderName(kind))
           + "\" folder: " + file.getFullPathName();
}

juce::String ReadImpulseFile(const juce::File& file, juce::AudioBuffer<float>& impulse, int& rate)
{
    const juce::String name = file.getFullPathName();
    juce::String error;
    const std::unique_ptr<AudioFileReader> reader = AudioFileReader::Open(file, error);
    if (reader == nullptr)
        return "Refused impulse file " + name + ": " + error;

    const double fileRate = reader->GetSampleRate();
    // The limit in frames at the file's own rate: 48000 Hz gives 480000.
    const auto longest = static_cast<int>(std::floor(ImpulseRead::kMaxSeconds * fileRate));
    const int kept = std::min(reader->GetChannels(), ImpulseRead::kMaxChannels);
    juce::AudioBuffer<float> read(kept, longest);
    // The chunk holds every channel of the file, but only the first `kept` are copied out.
    juce::AudioBuffer<float> chunk(reader->GetChannels(), kChunkFrames);
    int length = 0;
    while (length < longest)
    {
        const int got = reader->Read(chunk.getArrayOfWritePointers(), std::min(kChunkFrames, longest - length));
        for (int c = 0; c < kept; ++c)
            read.copyFrom(c, length, chunk, c, 0, got);
        length += got;
        // A read of zero frames ends the loop at the end of the data, with `length` left at the
        // frames actually read.
        if (got == 0)
            break;
    }
    // Checked once after the loop, so a decoding failure anywhere refuses the whole file.
    if (!reader->ReadSucceeded())
        return "Refused impulse file " + name + ": its audio data cannot be decoded";

    // An impulse that is not numbers throughout would turn the slot's whole
    // output into not-a-number, and so would one whose samples are so large
    // that the convolution overflows before its gain scales it down; one of
    // silence would silence it.
    bool sounds = false;
    for (int c = 0; c < kept; ++c)
    {
        const float* samples = read.getReadPointer(c);
        for (int i = 0; i < length; ++i)
        {
            if (!std::isfinite(samples[i]))
                return "Refused impulse file " + name + ": it holds samples that are not finite numbers";
            if (std::abs(samples[i]) > ImpulseRead::kMaxMagnitude)
                return "Refused impulse file " + name + ": it holds samples more than 120 dB above full scale";
            sounds = sounds || samples[i] != 0.0f;
        }
    }
    if (!sounds)
        return "Refused impulse file " + name + ": it holds only silence";

    // The buffer shrinks to what was read: a 2 s file at 48 kHz keeps 96000 frames.
    read.setSize(kept, length, true);
    // The outputs are written only here, after every check, so a refusal leaves them untouched.
    impulse = std::move(read);
    rate = static_cast<int>(std::lround(fileRate));
    return {};
}
