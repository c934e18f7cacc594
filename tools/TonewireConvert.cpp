// tonewire-convert: converts a recording into a MIDI file by running the
// plug-in's processor over it exactly as a host would: the processor is
// created (its controller starts and loads its default modules), prepared
// for the file's rate and the chosen block size, and given the recording
// block by block. Every MIDI event the processor returns is written to a
// Standard MIDI File at the sample position it was returned for.

#include "app/Tw2AudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

namespace
{
constexpr int kDefaultBlock = 256;
constexpr int kMaxBlock = 8192;
constexpr int kTicksPerQuarter = 960;
constexpr double kTempoBpm = 120.0; // with 960 ticks a quarter: 1920 ticks a second

void PrintUsage(std::ostream& out)
{
    out << "Usage: tonewire-convert [--block N] IN.wav OUT.mid\n"
           "\n"
           "Converts a guitar recording into a Standard MIDI File. The recording runs\n"
           "through the Tonewire plug-in's processor as in a host: its default modules\n"
           "(the tracker, \"Dynamics\" and \"MIDI Output\") load, the processor is\n"
           "prepared for the file's sample rate and processes the file in blocks; every\n"
           "MIDI event it returns is written at the time of the sample it belongs to\n"
           "(one track, 120 BPM, 960 ticks per quarter note).\n"
           "\n"
           "Options:\n"
           "  --block N   block size in samples, 1 to 8192 (default 256)\n"
           "  --help      show this text\n"
           "\n"
           "Input: any WAV, AIFF or FLAC file; stereo is mixed as the plug-in's input\n"
           "is. Settings and the log are kept in the user's Tonewire folder.\n";
}

int Fail(const juce::String& message)
{
    std::cerr << "tonewire-convert: " << message << std::endl;
    return 1;
}

// Runs the controller's command queue (the default modules load on command
// threads) until it is empty; false when it does not empty in time.
bool WaitForStartUp(TonewireInterface& controller)
{
    for (int i = 0; i < 3000; ++i)
    {
        if (controller.GetNumQueuedCommands() == 0 && !controller.HasRunningCommand())
            return true;
        controller.timerCallback();
        juce::Thread::sleep(10);
    }
    return false;
}

int Convert(const juce::File& input, const juce::File& output, int blockSize)
{
    if (!input.existsAsFile())
        return Fail("cannot read \"" + input.getFullPathName() + "\": no such file");
    if (!input.hasReadAccess())
        return Fail("cannot read \"" + input.getFullPathName() + "\": permission denied");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(input));
    if (reader == nullptr)
        return Fail("\"" + input.getFullPathName() + "\" is not an audio file this program can read");
    const double rate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    if (rate < Tw2AudioProcessor::kMinimumRate || reader->numChannels < 1 || length <= 0)
        return Fail("\"" + input.getFullPathName() + "\" holds no usable audio (rate "
                    + juce::String(rate, 0) + " Hz, " + juce::String(length) + " samples)");

    Tw2AudioProcessor processor(Tw2AudioProcessor::TakeInstanceNumber());
    if (!WaitForStartUp(processor.GetController()))
        return Fail("the processor's default modules did not load in time");

    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);

    const int channels = juce::jmax(2, processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    juce::MidiMessageSequence track;
    const double ticksPerSecond = kTicksPerQuarter * kTempoBpm / 60.0;
    const bool showProgress = isatty(fileno(stderr)) != 0;
    int lastPercent = -1;

    for (juce::int64 start = 0; start < length; start += blockSize)
    {
        const int count = static_cast<int>(juce::jmin<juce::int64>(blockSize, length - start));
        buffer.clear();
        // A mono recording feeds both input channels; the processor mixes
        // its input to mono by averaging.
        reader->read(&buffer, 0, count, start, true, true);
        if (reader->numChannels == 1)
            buffer.copyFrom(1, 0, buffer, 0, 0, count);
        midi.clear();
        processor.processBlock(buffer, midi);

        for (const auto metadata : midi)
        {
            const double seconds = static_cast<double>(start + metadata.samplePosition) / rate;
            auto message = metadata.getMessage();
            message.setTimeStamp(std::round(seconds * ticksPerSecond));
            track.addEvent(message);
        }

        const int percent = static_cast<int>(100 * (start + count) / length);
        if (showProgress && percent != lastPercent)
        {
            std::fprintf(stderr, "\rConverting %s: %3d%%", input.getFileName().toRawUTF8(), percent);
            std::fflush(stderr);
            lastPercent = percent;
        }
    }
    if (showProgress)
        std::fprintf(stderr, "\n");
    processor.releaseResources();

    track.sort();
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(kTicksPerQuarter);
    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent(static_cast<int>(60000000.0 / kTempoBpm)));
    file.addTrack(tempoTrack);
    file.addTrack(track);

    // Written beside the target first, so that a failure never leaves a
    // partial file that looks like a result.
    if (!output.getParentDirectory().createDirectory())
        return Fail("cannot create the folder \"" + output.getParentDirectory().getFullPathName() + "\"");
    juce::TemporaryFile temporary(output);
    {
        juce::FileOutputStream stream(temporary.getFile());
        if (!stream.openedOk() || !file.writeTo(stream, 1) || (stream.flush(), stream.getStatus().failed()))
            return Fail("cannot write \"" + output.getFullPathName() + "\"");
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return Fail("cannot write \"" + output.getFullPathName() + "\"");

    int noteOns = 0;
    for (const auto* event : track)
        noteOns += event->message.isNoteOn() ? 1 : 0;
    std::cout << "Wrote " << output.getFullPathName() << " (" << noteOns << " notes, "
              << juce::String(static_cast<double>(length) / rate, 1) << " s of audio)" << std::endl;
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    int blockSize = kDefaultBlock;
    juce::StringArray files;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::CharPointer_UTF8(argv[i]);
        if (arg == "--help" || arg == "-h")
        {
            PrintUsage(std::cout);
            return 0;
        }
        if (arg == "--block")
        {
            const juce::String value = i + 1 < argc ? juce::String(juce::CharPointer_UTF8(argv[++i])) : juce::String();
            if (!value.containsOnly("0123456789") || value.isEmpty() || value.length() > 5
                || value.getIntValue() < 1 || value.getIntValue() > kMaxBlock)
                return Fail("--block needs a whole number of samples from 1 to " + juce::String(kMaxBlock));
            blockSize = value.getIntValue();
            continue;
        }
        if (arg.startsWith("-") && arg.length() > 1)
        {
            Fail("unknown option " + arg);
            PrintUsage(std::cerr);
            return 2;
        }
        files.add(arg);
    }
    if (files.size() != 2)
    {
        PrintUsage(std::cerr);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return Convert(cwd.getChildFile(files[0]), cwd.getChildFile(files[1]), blockSize);
}
