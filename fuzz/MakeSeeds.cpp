// tonewire-fuzz-seeds SOURCE_ROOT OUT: the seed corpus of every fuzz target,
// one folder per target in OUT, made from what the system itself reads and
// writes:
//   recording    short excerpts of data/recordings in every format and
//                layout the readers take (WAV 8/16/24-bit and float, AIFF,
//                FLAC, Ogg Vorbis; mono and stereo; tracked and resampled
//                rates), written by the framework's writers
//   impulse      synthetic cabinet impulses and a recording's excerpt, as
//                WAV, AIFF and FLAC files
//   model_stream the first records of built-in model streams
//   patch        the factory patches and a saved patch with modules, as a
//                controller writes them at its first start
//   settings     the settings file a controller writes at start and at
//                shut-down, and files holding a value of elements after
//                text (as elements and escaped), which the framework's
//                single-line writer could not write
//   scan_record  plug-in records as the scanner writes them
// Its own settings and patches go to a scratch folder (XDG_CONFIG_HOME).

#include "app/PluginRecords.h"
#include "app/Tw2AudioProcessor.h"
#include "modules/dsp/CabinetSearch.h"
#include "modules/harmonic/BuiltInModelStreams.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <tuple>

namespace
{
// Number of seed files written, printed by main at the end; each writer adds to it as it goes.
int seeds = 0;

void Save(const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    // Counted only when the whole file was written.
    if (file.replaceWithData(data, size))
        ++seeds;
}

// Writes through a file: the framework's writers finish their header when
// they are deleted, and some seek back to do it.
void WriteAudioFile(juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                    double rate, int bits, int quality = 0)
{
    file.getParentDirectory().createDirectory();
    // A file output stream opens an existing file at its end, so an older seed would otherwise be
    // appended to.
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return;
    // A null writer means the format refuses this rate, bit depth or channel count; `stream` still
    // owns the stream then and frees it on return. The last argument is the quality index passed
    // through to the format.
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), rate, static_cast<unsigned int>(audio.getNumChannels()), bits, {}, quality));
    if (writer == nullptr)
        return;
    // Released only once a writer exists, so the stream always has exactly one owner.
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    // Counted only after deletion, once the header is complete.
    writer.reset();
    ++seeds;
}

juce::AudioBuffer<float> Excerpt(const juce::File& recording, double startSeconds, double seconds, int channels)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(recording));
    // An unreadable recording gives an empty buffer, which callers check through getNumSamples.
    if (reader == nullptr)
        return {};
    // Both values use the file's own rate: at 44100 Hz, a start of 1.0 s is sample 44100 and 0.1 s
    // is 4410 samples.
    const auto start = static_cast<juce::int64>(startSeconds * reader->sampleRate);
    const int n = static_cast<int>(seconds * reader->sampleRate);
    juce::AudioBuffer<float> mono(1, n);
    // Reads only the file's left channel into the single channel; samples past the end of the file
    // come back as zeros.
    reader->read(&mono, 0, n, start, true, false);
    juce::AudioBuffer<float> out(channels, n);
    for (int c = 0; c < channels; ++c)
        out.copyFrom(c, 0, mono, 0, 0, n);
    if (channels > 1)
        out.applyGain(1, 0, n, 0.5f); // the channels differ
    return out;
}

void MakeRecordingSeeds(const juce::File& source, const juce::File& out)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto recordings = source.getChildFile("data/recordings")
                                .findChildFiles(juce::File::findFiles, true, "*.wav");
    for (const juce::File& recording : recordings)
    {
        const juce::String name = recording.getFileNameWithoutExtension();
        const auto mono = Excerpt(recording, 1.0, 0.1, 1);
        const auto stereo = Excerpt(recording, 1.0, 0.1, 2);
        // Both excerpts come from the same file, so an empty mono excerpt means there is nothing
        // to write.
        if (mono.getNumSamples() == 0)
            continue;
        // The samples are written unchanged under the rate named in each call, so the same excerpt
        // appears at rates that differ from its source.
        WriteAudioFile(wav, out.getChildFile(name + "-16.wav"), mono, 44100, 16);
        WriteAudioFile(wav, out.getChildFile(name + "-24-stereo.wav"), stereo, 48000, 24);
        WriteAudioFile(wav, out.getChildFile(name + "-float.wav"), mono, 44100, 32);
        WriteAudioFile(wav, out.getChildFile(name + "-8-22k.wav"), mono, 22050, 8);
        WriteAudioFile(aiff, out.getChildFile(name + "-16-stereo.aiff"), stereo, 44100, 16);
        WriteAudioFile(flac, out.getChildFile(name + "-16.flac"), mono, 44100, 16);
        WriteAudioFile(flac, out.getChildFile(name + "-24-stereo-32k.flac"), stereo, 32000, 24);
        WriteAudioFile(ogg, out.getChildFile(name + "-stereo.ogg"), stereo, 44100, 16, 3);
    }
}

void MakeImpulseSeeds(const juce::File& source, const juce::File& out)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    // Each seed gives its own impulse; names use seed % 1000, so seed 77 gives "cabinet-77".
    for (const std::uint64_t seed : { 1ULL, 77ULL, 0x18FEA0939107975EULL })
    {
        juce::AudioBuffer<float> impulse;
        MakeCabinetImpulse(seed, impulse);
        juce::AudioBuffer<float> stereo(2, impulse.getNumSamples());
        stereo.copyFrom(0, 0, impulse, 0, 0, impulse.getNumSamples());
        stereo.copyFrom(1, 0, impulse, 0, 0, impulse.getNumSamples());
        // Scaling the right channel by 0.7 makes the two stereo channels differ.
        stereo.applyGain(1, 0, impulse.getNumSamples(), 0.7f);
        const juce::String name = "cabinet-" + juce::String(static_cast<juce::int64>(seed % 1000));
        WriteAudioFile(wav, out.getChildFile(name + "-float.wav"), impulse, 44100, 32);
        WriteAudioFile(wav, out.getChildFile(name + "-24-stereo-96k.wav"), stereo, 96000, 24);
        WriteAudioFile(aiff, out.getChildFile(name + "-16.aiff"), impulse, 48000, 16);
        WriteAudioFile(flac, out.getChildFile(name + "-16-stereo.flac"), stereo, 22050, 16);
    }
    // A short excerpt of a real recording, 2.0 s in and 0.05 s long, serves as a non-synthetic
    // impulse.
    const auto room = Excerpt(source.getChildFile("data/recordings/mono/pub_mono_clean.wav"), 2.0, 0.05, 1);
    if (room.getNumSamples() > 0)
        WriteAudioFile(wav, out.getChildFile("recording-16.wav"), room, 44100, 16);
}

void MakeModelStreamSeeds(const juce::File& out)
{
    for (const int number : { 1, 5, 10, 14, 18 })
    {
        const std::vector<std::uint8_t>& stream = builtinmodels::Stream(number);
        // The tag and the first two records.
        size_t end = 4;
        for (int record = 0; record < 2 && end + 12 <= stream.size(); ++record)
        {
            auto read = [&](size_t at) {
                // Little-endian 32-bit read; the top byte is widened to unsigned before its shift
                // so that it cannot overflow a signed int.
                return static_cast<std::int32_t>(stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16
                                                 | static_cast<std::uint32_t>(stream[at + 3]) << 24);
            };
            const std::int32_t tracks = read(end + 8);
            end += 12;
            // A negative length counts as zero, and the walk stops when the bytes for the next
            // length run out.
            for (std::int32_t t = 0; t < tracks && end + 4 <= stream.size(); ++t)
                end += 4 + 2 * static_cast<size_t>(std::max(0, read(end)));
        }
        // A last track's length may reach past the stream's end, so the cut is clamped to the
        // stream size.
        end = std::min(end, stream.size());
        Save(out.getChildFile("stream-" + juce::String(number)), stream.data(), end);
    }
}

void MakeControllerSeeds(const juce::File& patches, const juce::File& settings)
{
    patches.createDirectory();
    settings.createDirectory();
    juce::File settingsFile;
    {
        // Scoped so that the processor's destruction, with its shut-down save, happens before the
        // settings file is copied a second time.
        Tw2AudioProcessor processor(Tw2AudioProcessor::TakeInstanceNumber());
        TonewireInterface& controller = processor.GetController();
        // Waits up to 3000 ticks of 10 ms for the start-up commands to finish before the settings
        // and patches are read.
        for (int i = 0; i < 3000 && (controller.GetNumQueuedCommands() > 0 || controller.HasRunningCommand()); ++i)
        {
            controller.timerCallback();
            juce::Thread::sleep(10);
        }
        settingsFile = controller.GetUserFolder({}).getChildFile("Tonewire.settings");
        settingsFile.copyFileTo(settings.getChildFile("at-start.settings"));
        ++seeds;

        for (const auto& [slot, kind, name] : { std::tuple { 4, 2, "Arpeggiator" }, std::tuple { 20, 1, "DudarErar" },
                                                std::tuple { 12, 1, "MDA Piano" }, std::tuple { 27, 4, "Reverb (100_2751769258435193524)" } })
            controller.LoadPluginIntoSlot(slot, kind, name, {});
        // The saved patch joins the patches already in the user's Patches folder, and all of them
        // are copied as seeds.
        controller.WritePatchFile("Saved");
        for (const juce::File& patch :
             controller.GetUserFolder("Patches").findChildFiles(juce::File::findFiles, true, "*.opatch"))
        {
            patch.copyFileTo(patches.getChildFile(patch.getFileName()));
            ++seeds;
        }
    }
    // Copied after the processor is gone, so this copy holds what the shut-down wrote.
    settingsFile.copyFileTo(settings.getChildFile("at-shut-down.settings"));
    ++seeds;
}

void MakeSettingsSeeds(const juce::File& out)
{
    // The same nested value appears twice: once as child elements and once escaped inside an
    // attribute.
    const char* const values[] = {
        "<VALUE name=\"k\"><a>x<b><c/></b></a></VALUE>",
        "<VALUE name=\"k\" val=\"&lt;a&gt;x&lt;b&gt;&lt;c/&gt;&lt;/b&gt;&lt;/a&gt;\"/>",
    };
    int n = 0;
    for (const char* value : values)
    {
        const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                  "  <VALUE name=\"inputgain\" val=\"0.5\"/>\n  "
                                  + juce::String(value) + "\n</PROPERTIES>\n";
        // Files are numbered 1 and 2 in the order of `values`.
        Save(out.getChildFile("element-after-text-" + juce::String(++n) + ".settings"), text.toRawUTF8(),
             text.getNumBytesAsUTF8());
    }
}

void MakeScanRecordSeeds(const juce::File& out)
{
    struct Record
    {
        const char* name;
        const char* format;
        const char* category;
        bool instrument;
        int inputs;
        int outputs;
    };
    // The records vary the format, an empty category, an instrument without inputs and a mono
    // effect.
    for (const Record& r : { Record { "Echo", "LV2", "Delay", false, 2, 2 },
                             Record { "Simple Amplifier", "LV2", "", false, 1, 1 },
                             Record { "Small Synth", "VST3", "Instrument|Synth", true, 0, 2 },
                             Record { "Room", "LV2", "Reverb", false, 2, 2 } })
    {
        juce::PluginDescription d;
        d.name = r.name;
        d.descriptiveName = juce::String(r.name) + " plug-in";
        d.pluginFormatName = r.format;
        d.category = r.category;
        d.manufacturerName = "Maker";
        d.version = "1.0.2";
        d.fileOrIdentifier = "urn:example:" + juce::String(r.name).removeCharacters(" ");
        // The name's hash serves as the identifier, so each record gets a fixed id.
        d.uniqueId = static_cast<int>(juce::String(r.name).hashCode());
        d.isInstrument = r.instrument;
        // Fixed times make each run write the same bytes.
        d.lastFileModTime = juce::Time(1700000000000LL);
        d.lastInfoUpdateTime = juce::Time(1700000100000LL);
        d.numInputChannels = r.inputs;
        d.numOutputChannels = r.outputs;
        const juce::String text = MakePluginRecordText(d);
        // The file is named by the record key of "format:identifier" and the name.
        Save(out.getChildFile(MakeRecordKey(juce::String(r.format) + ":" + d.fileOrIdentifier, d.name) + ".txt"),
             text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: tonewire-fuzz-seeds SOURCE_ROOT OUT\n";
        // A wrong argument count prints the usage and exits with 2.
        return 2;
    }
    // Kept alive until main returns, which includes the whole lifetime of the controller in
    // MakeControllerSeeds.
    juce::ScopedJuceInitialiser_GUI framework;
    // A relative argument is resolved against the working directory, and an absolute one is kept
    // as it is.
    const juce::File source = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    const juce::File scratch = out.getChildFile(".home");
    // Emptied first so that settings and patches from an earlier run cannot reach the controller
    // seeds.
    scratch.deleteRecursively();
    scratch.createDirectory();
    ::setenv("XDG_CONFIG_HOME", scratch.getFullPathName().toRawUTF8(), 1);

    MakeRecordingSeeds(source, out.getChildFile("recording"));
    MakeImpulseSeeds(source, out.getChildFile("impulse"));
    MakeModelStreamSeeds(out.getChildFile("model_stream"));
    // The controller seeds and the element seeds share the settings folder under different file
    // names.
    MakeControllerSeeds(out.getChildFile("patch"), out.getChildFile("settings"));
    MakeSettingsSeeds(out.getChildFile("settings"));
    MakeScanRecordSeeds(out.getChildFile("scan_record"));
    // Removed so that the scratch home is not left among the target folders.
    scratch.deleteRecursively();
    std::cout << seeds << " seeds in " << out.getFullPathName() << std::endl;
    return 0;
}
