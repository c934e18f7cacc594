// tonewire-convert as a user runs it: a carried recording becomes a MIDI
// file whose notes are the recording's, in any layout, sample format or rate
// the tool reads; crafted or broken input and unsafe outputs give one error
// line, a non-zero exit, no output file and an unchanged input.

#include "AppTestSupport.h"
#include "ChildProcesses.h"
#include "tests/support/CraftedAudioFiles.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Shell.h"

#include "app/PluginRecords.h"
#include "engine/MessageText.h"
#include "app/PluginRegistry.h"
#include "platform/OwnerLock.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <soxr.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <functional>
#include <iterator>
#include <map>
#include <limits>
#include <map>
#include <sstream>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace
{
using apptest::ScopedUserHome;

struct RunResult
{
    int exitCode = -1; // -1: stopped working before it ended (then stopped)
    juce::String output; // standard output, with standard error unless apart
    juce::String errors; // standard error, when read apart
};

// Runs `command` (the converter, or a program that runs it, and their
// arguments, as bytes) while it works, within `limits`, with `environment`
// added to this process's; with `apart` its two output streams are read
// apart (they reach a shared file in no fixed order).
RunResult RunCommand(const std::vector<std::string>& command, const testsupport::WorkLimits& limits = {},
                     bool apart = false, const std::map<std::string, std::string>& environment = {})
{
    const juce::File output = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
    const juce::File errors = apart ? output.getSiblingFile(output.getFileNameWithoutExtension() + "-errors.txt")
                                    : juce::File();
    RunResult result;
    {
        apptest::ChildProgram converter(command, output, environment, errors);
        result.exitCode = converter.WaitWhileWorking({}, limits);
    }
    result.output = output.loadFileAsString();
    output.deleteFile();
    if (apart)
    {
        result.errors = errors.loadFileAsString();
        errors.deleteFile();
    }
    return result;
}

// The converter's program.
std::string Converter()
{
    return apptest::BuildRoot().getChildFile("tools/tonewire-convert").getFullPathName().toStdString();
}

// Runs the converter with `arguments` as RunCommand runs a command;
// `before`, a program and its arguments that run it.
RunResult RunConverter(const juce::StringArray& arguments, const testsupport::WorkLimits& limits = {},
                       bool apart = false, const std::vector<std::string>& before = {})
{
    std::vector<std::string> command = before;
    command.push_back(Converter());
    for (const auto& argument : arguments)
        command.push_back(argument.toStdString());
    return RunCommand(command, limits, apart);
}

// A program and its arguments that run the converter with its locks
// failing with `error` (tests/support/NoLocks.h); none for 0.
std::vector<std::string> WithLocksFailing(int error)
{
    if (error == 0)
        return {};
    return { apptest::BuildRoot().getChildFile("tests/support/tonewire-no-locks").getFullPathName().toStdString(),
             std::to_string(error) };
}

// What ends the converter with SIGKILL as it makes its temporary file
// (tests/support/KillAtPartial.c): `when` "before" or "after" the open that
// makes it.
std::map<std::string, std::string> KilledAsItMakesItsFile(const char* when)
{
    std::map<std::string, std::string> environment {
        { "LD_PRELOAD",
          apptest::BuildRoot().getChildFile("tests/support/tonewire-kill-at-partial.so").getFullPathName().toStdString() },
        { "TONEWIRE_KILL_AT_PARTIAL", when },
    };
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime then comes after the preloaded library.
    const char* options = std::getenv("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] = std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
#endif
    return environment;
}

// The names in the folder `folder` that end in ".partial", as bytes (a name
// need not be UTF-8 text).
std::vector<std::string> PartialsIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(listing))
            if (const std::string name = entry->d_name; name.size() > 8 && name.ends_with(".partial"))
                names.push_back(name);
        ::closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The folder of the absolute `path`, as bytes.
std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// The lives beside the scripts (`temp`'s "Owners"): the files there.
std::set<juce::File> Lives(const juce::File& temp)
{
    std::set<juce::File> lives;
    for (const juce::File& life : temp.getChildFile("Owners").findChildFiles(juce::File::findFiles, false))
        lives.insert(life);
    return lives;
}

// The lives of `after` that `before` did not have.
std::set<juce::File> NewLives(const std::set<juce::File>& before, const std::set<juce::File>& after)
{
    std::set<juce::File> lives;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(lives, lives.end()));
    return lives;
}

// Whether any of `lives` is there.
bool AnyThere(const std::set<juce::File>& lives)
{
    return std::any_of(lives.begin(), lives.end(), [](const juce::File& life) { return life.exists(); });
}

// A program and its arguments that run a command with `folder` bound at
// `point` (an empty folder), in a mount namespace of its own: the command
// alone sees the folder there.
std::vector<std::string> BindingAt(const juce::File& folder, const juce::File& point)
{
    return { apptest::FindOnPath("unshare").getFullPathName().toStdString(),
             "-rm",
             "sh",
             "-c",
             "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
             "bind",
             folder.getFullPathName().toStdString(),
             point.getFullPathName().toStdString() };
}

// Whether a command can have a mount namespace of its own here (BindingAt).
bool CanBind()
{
    return apptest::FindOnPath("unshare").existsAsFile() && std::system("unshare -rm true 2>/dev/null") == 0;
}

// A refusal is told at once: a run that works more than this is no refusal.
const testsupport::WorkLimits kRefusalLimits { 10.0, 30.0 };

const juce::File& CarriedRecording()
{
    static const juce::File wav = apptest::SourceRoot().getChildFile("data/recordings/mono/pub_mono_clean.wav");
    return wav;
}

// The first `seconds` of the carried recording (44.1 kHz, mono).
std::vector<float> CarriedExcerpt(double seconds)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(CarriedRecording()));
    if (reader == nullptr)
        return {};
    const int n = static_cast<int>(std::min<juce::int64>(reader->lengthInSamples, std::llround(seconds * 44100.0)));
    juce::AudioBuffer<float> buffer(1, n);
    reader->read(&buffer, 0, n, 0, true, false);
    return std::vector<float>(buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
}

std::vector<float> Resample(const std::vector<float>& in, double from, double to)
{
    std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(in.size()) * to / from)) + 16);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &quality, nullptr);
    out.resize(done);
    return out;
}

// A WAV file written byte by byte, so that any header field can be set to
// what a broken or crafted file holds.
struct WavHeader
{
    const char* riff = "RIFF";
    int format = 1;                 // 1 integer, 3 floating point
    int channels = 1;
    juce::uint32 rate = 44100;
    int bits = 16;
    int blockAlign = -1;            // -1: channels * bits / 8
    juce::int64 declaredData = -1;  // -1: the real size
    juce::uint64 ds64Data = 0;      // RF64 only
    bool withFormat = true;
    bool withData = true;
};

void PutLE(juce::MemoryOutputStream& out, juce::uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Interleaves `channels` (each the same length) in the header's sample format.
juce::MemoryBlock Encode(const std::vector<std::vector<float>>& channels, const WavHeader& header)
{
    juce::MemoryOutputStream out;
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    for (size_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
        {
            const double x = std::clamp(static_cast<double>(channel[i]), -1.0, 1.0);
            if (header.format == 3 && header.bits == 64)
            {
                juce::uint64 word;
                std::memcpy(&word, &x, 8);
                PutLE(out, word, 8);
            }
            else if (header.format == 3)
            {
                const float f = static_cast<float>(x);
                juce::uint32 word;
                std::memcpy(&word, &f, 4);
                PutLE(out, word, 4);
            }
            else if (header.bits == 8)
            {
                PutLE(out, static_cast<juce::uint64>(std::lround(x * 127.0) + 128), 1);
            }
            else
            {
                const double scale = std::ldexp(1.0, header.bits - 1) - 1.0;
                PutLE(out, static_cast<juce::uint64>(std::llround(x * scale)), header.bits / 8);
            }
        }
    return out.getMemoryBlock();
}

void WriteWav(const juce::File& file, const WavHeader& header, const juce::MemoryBlock& data)
{
    const bool rf64 = std::strcmp(header.riff, "RF64") == 0;
    juce::MemoryOutputStream body;
    body.write("WAVE", 4);
    if (rf64)
    {
        body.write("ds64", 4);
        PutLE(body, 28, 4);
        // The RIFF size as a writer gives it: all that follows the size field.
        PutLE(body, 4 + 36 + (header.withFormat ? 24 : 0) + (header.withData ? 8 + data.getSize() : 0), 8);
        PutLE(body, header.ds64Data, 8);
        PutLE(body, 0, 8); // sample count
        PutLE(body, 0, 4); // table length
    }
    if (header.withFormat)
    {
        const int align = header.blockAlign >= 0 ? header.blockAlign : header.channels * header.bits / 8;
        body.write("fmt ", 4);
        PutLE(body, 16, 4);
        PutLE(body, static_cast<juce::uint64>(header.format), 2);
        PutLE(body, static_cast<juce::uint64>(header.channels), 2);
        PutLE(body, header.rate, 4);
        PutLE(body, static_cast<juce::uint64>(header.rate) * static_cast<juce::uint64>(align), 4);
        PutLE(body, static_cast<juce::uint64>(align), 2);
        PutLE(body, static_cast<juce::uint64>(header.bits), 2);
    }
    if (header.withData)
    {
        body.write("data", 4);
        const juce::int64 size = header.declaredData >= 0 ? header.declaredData : static_cast<juce::int64>(data.getSize());
        PutLE(body, rf64 ? 0xffffffffu : static_cast<juce::uint64>(size), 4);
        body.write(data.getData(), data.getSize());
    }
    juce::MemoryOutputStream whole;
    whole.write(header.riff, 4);
    PutLE(whole, rf64 ? 0xffffffffu : body.getDataSize(), 4);
    whole.write(body.getData(), body.getDataSize());
    file.replaceWithData(whole.getData(), whole.getDataSize());
}

struct Note
{
    double onset;
    double offset;
    int pitch;
};

// The notes of a MIDI file; `unmatched` counts note-ons without a note-off.
std::vector<Note> ReadNotes(const juce::File& mid, int* unmatched = nullptr)
{
    juce::MidiFile file;
    juce::FileInputStream stream(mid);
    if (!file.readFrom(stream))
        return {};
    file.convertTimestampTicksToSeconds();
    std::vector<Note> notes;
    int open = 0;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        juce::MidiMessageSequence track(*file.getTrack(t));
        track.updateMatchedPairs();
        for (const auto* event : track)
            if (event->message.isNoteOn())
            {
                if (event->noteOffObject == nullptr)
                    ++open;
                const double off = event->noteOffObject != nullptr ? event->noteOffObject->message.getTimeStamp() : -1.0;
                notes.push_back({ event->message.getTimeStamp(), off, event->message.getNoteNumber() });
            }
    }
    if (unmatched != nullptr)
        *unmatched = open;
    return notes;
}

// The share of `reference` that `notes` has too: same pitch, onset within
// `window` seconds.
double SharedFraction(const std::vector<Note>& reference, const std::vector<Note>& notes, double window = 0.03)
{
    if (reference.empty())
        return 0.0;
    std::vector<bool> used(notes.size(), false);
    int found = 0;
    for (const Note& r : reference)
        for (size_t i = 0; i < notes.size(); ++i)
            if (!used[i] && notes[i].pitch == r.pitch && std::abs(notes[i].onset - r.onset) <= window)
            {
                used[i] = true;
                ++found;
                break;
            }
    return static_cast<double>(found) / static_cast<double>(reference.size());
}

// A script whose Construct, while `flag` is there, writes the number of the
// process it runs in into `spinning` and then spins, calling into the C
// library as it spins (where the thread sanitizer's runtime hands on the
// signals it holds for the thread: a stop would never reach a load that
// spins without).
juce::String SpinningScript(const juce::File& flag, const juce::File& spinning)
{
    const juce::String part = spinning.getFullPathName() + ".part";
    return "#include \"TonewireScript.h\"\n#include <stdio.h>\n#include <unistd.h>\n"
           "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n    if (access(\""
           + flag.getFullPathName() + "\", F_OK) == 0) {\n        FILE* file = fopen(\"" + part
           + "\", \"w\");\n        if (file) { fprintf(file, \"%d\", (int) getpid()); fclose(file); }\n        rename(\""
           + part + "\", \"" + spinning.getFullPathName()
           + "\");\n        for (;;)\n            usleep(0);\n    }\n    return &state;\n}\n";
}

// A script whose load into a slot (not its trial, which runs in the trial
// driver, "TrialDriver"), while `flag` is there, writes the number of the
// process it runs in into `loaded` and then sends that process SIGHUP
// itself, as a script that ends its process may.
juce::String HangingUpScript(const juce::File& flag, const juce::File& loaded)
{
    const juce::String part = loaded.getFullPathName() + ".part";
    return "#include \"TonewireScript.h\"\n#include <signal.h>\n#include <stdio.h>\n#include <string.h>\n"
           "#include <unistd.h>\n"
           "TW_EXPORT void* Construct(TwHost*) {\n    static int state;\n    char name[16] = { 0 };\n"
           "    FILE* command = fopen(\"/proc/self/cmdline\", \"r\");\n"
           "    if (command) { fread(name, 1, sizeof name - 1, command); fclose(command); }\n"
           "    if (strcmp(name, \"TrialDriver\") != 0 && access(\""
           + flag.getFullPathName() + "\", F_OK) == 0) {\n        FILE* file = fopen(\"" + part
           + "\", \"w\");\n        if (file) { fprintf(file, \"%d\", (int) getpid()); fclose(file); }\n        rename(\""
           + part + "\", \"" + loaded.getFullPathName()
           + "\");\n        kill(getpid(), SIGHUP);\n    }\n    return &state;\n}\n";
}

struct ConvertToolTest : ::testing::Test
{
    ScopedUserHome home; // the converter's settings and log go here
    juce::File work = home.GetConfigHome().getSiblingFile("convert-" + juce::String(juce::Random(11).nextInt()));
    ConvertToolTest() { work.createDirectory(); }
    ~ConvertToolTest() override { work.deleteRecursively(); }

    // The record a plug-in scan leaves for one installed plug-in, in the
    // converter's records folder; false when the scan made none.
    bool RecordScan(const juce::String& key, const juce::String& identifier)
    {
        ScanStatusRing status;
        const auto registry = MakeSystemPluginRegistry();
        const juce::File records = GetPluginRecordsFolder(home.GetDataFolder());
        records.createDirectory();
        ScanOnePlugin(status, key, identifier, records, *registry);
        return records.getChildFile(key + ".txt").getSize() > 0;
    }

    // A failed run: one "tonewire-convert: " line that says `reason`, a
    // non-zero exit in good time, no output, the input as it was.
    void ExpectRefused(const juce::File& input, const juce::File& output, const juce::String& reason)
    {
        juce::MemoryBlock before;
        input.loadFileAsData(before);
        const auto run = RunConverter({ input.getFullPathName(), output.getFullPathName() }, kRefusalLimits);
        EXPECT_NE(run.exitCode, -1) << "still working after 30 s of processor time, or stuck";
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.trim().indexOfChar('\n'), -1) << run.output;
        EXPECT_TRUE(run.output.startsWith("tonewire-convert: ")) << run.output;
        EXPECT_TRUE(run.output.contains(reason)) << run.output;
        juce::MemoryBlock after;
        input.loadFileAsData(after);
        // Compared as byte strings: an empty input must compare equal too.
        const auto bytes = [](const juce::MemoryBlock& b) {
            return b.getSize() == 0 ? std::string() : std::string(static_cast<const char*>(b.getData()), b.getSize());
        };
        EXPECT_EQ(bytes(before), bytes(after)) << "the input changed";
        for (const auto& left : work.findChildFiles(juce::File::findFiles, true, "*.partial"))
            ADD_FAILURE() << "left behind: " << left.getFullPathName();
    }

    // A take, its MIDI file's name and the "Modules" folder with the
    // spinning script "Spins.cpp" in it (its flag not yet made).
    struct SpinningRun
    {
        juce::File input, mid, flag, spinning, temp;
        std::string tool;
    };
    SpinningRun WithASpinningScript()
    {
        SpinningRun run { work.getChildFile("take.wav"), work.getChildFile("take.mid"), work.getChildFile("spin"),
                          work.getChildFile("spinning"), home.GetDataFolder().getChildFile("Modules/Temp"),
                          apptest::BuildRoot().getChildFile("tools/tonewire-convert").getFullPathName().toStdString() };
        WriteWav(run.input, {}, Encode({ CarriedExcerpt(0.25) }, {}));
        const juce::File modules = run.temp.getParentDirectory();
        EXPECT_TRUE(modules.createDirectory());
        EXPECT_TRUE(modules.getChildFile("Spins.cpp").replaceWithText(SpinningScript(run.flag, run.spinning)));
        return run;
    }

    // A successful run; its notes, with every note ended.
    std::vector<Note> Convert(const juce::File& input, const juce::String& expectedOutput = {})
    {
        const juce::File mid = work.getChildFile(input.getFileNameWithoutExtension() + ".mid");
        const auto run = RunConverter({ input.getFullPathName(), mid.getFullPathName() });
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.output.contains(expectedOutput)) << run.output;
        int unmatched = 0;
        auto notes = ReadNotes(mid, &unmatched);
        EXPECT_EQ(unmatched, 0) << input.getFileName() << ": notes without their note-off";
        return notes;
    }
};

TEST_F(ConvertToolTest, ConvertsACarriedRecordingIntoItsNotes)
{
    const juce::File csv = CarriedRecording().withFileExtension("csv");
    const juce::File mid = work.getChildFile("out/clean.mid");
    const auto run = RunConverter({ "--block", "128", CarriedRecording().getFullPathName(), mid.getFullPathName() });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<Note> notes = ReadNotes(mid);

    // Every reference note has a note-on of its pitch within 100 ms after
    // its onset (the tracker's latency is well inside that).
    juce::StringArray lines;
    csv.readLines(lines);
    int reference = 0, found = 0;
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens(line, ",", "");
        if (fields.size() < 3 || !fields[0].containsOnly("0123456789.") || fields[0].isEmpty())
            continue;
        const double onset = fields[0].getDoubleValue();
        const int pitch = juce::roundToInt(fields[2].getDoubleValue());
        ++reference;
        for (const Note& note : notes)
            if (note.pitch == pitch && note.onset >= onset - 0.02 && note.onset <= onset + 0.1)
            {
                ++found;
                break;
            }
    }
    ASSERT_GT(reference, 10);
    EXPECT_GE(found, reference - 1) << found << " of " << reference;
    EXPECT_LE(notes.size(), static_cast<size_t>(reference) * 3 / 2);
}

// The excerpt ends inside a note (F#5 from 5.03 s to 5.91 s): it is ended
// where the file ends.
constexpr double kExcerptSeconds = 5.5;

TEST_F(ConvertToolTest, EveryLayoutFormatAndRateGivesTheNotesOfThePlainFile)
{
    const std::vector<float> excerpt = CarriedExcerpt(kExcerptSeconds);
    ASSERT_FALSE(excerpt.empty());
    const std::vector<float> silence(excerpt.size(), 0.0f);

    const juce::File plain = work.getChildFile("plain.wav");
    WriteWav(plain, {}, Encode({ excerpt }, {}));
    const std::vector<Note> reference = Convert(plain);
    ASSERT_GE(reference.size(), 9u);
    for (const Note& note : reference)
        EXPECT_LE(note.offset, kExcerptSeconds + 0.01) << "note " << note.pitch << " ends after the file";
    EXPECT_EQ(reference.back().pitch, 78);
    EXPECT_NEAR(reference.back().offset, kExcerptSeconds, 0.001) << "the sounding note ends with the file";

    struct Case
    {
        const char* name;
        WavHeader header;
        std::vector<std::vector<float>> channels;
        double minShared;  // of the reference's notes, both ways
        const char* says;  // in the tool's output
    };
    auto at = [&](double rate) { return Resample(excerpt, 44100.0, rate); };
    auto header = [](auto edit) {
        WavHeader h;
        edit(h);
        return h;
    };
    const std::vector<Case> cases = {
        { "24-bit", header([](WavHeader& h) { h.bits = 24; }), { excerpt }, 1.0, "" },
        { "8-bit", header([](WavHeader& h) { h.bits = 8; }), { excerpt }, 0.9, "" },
        { "32-bit float", header([](WavHeader& h) { h.format = 3; h.bits = 32; }), { excerpt }, 1.0, "" },
        { "64-bit float", header([](WavHeader& h) { h.format = 3; h.bits = 64; }), { excerpt }, 1.0, "" },
        { "data size beyond the file", header([](WavHeader& h) { h.declaredData = 0xffffffffLL; }), { excerpt }, 1.0,
          "5.5 s of audio" },
        { "RF64 claiming 2^40 bytes", header([](WavHeader& h) { h.riff = "RF64"; h.ds64Data = 1ULL << 40; }),
          { excerpt }, 1.0, "5.5 s of audio" },
        { "stereo", header([](WavHeader& h) { h.channels = 2; }), { excerpt, excerpt }, 1.0, "" },
        { "signal on channel 3 of 4", header([](WavHeader& h) { h.channels = 4; }),
          { silence, silence, excerpt, silence }, 0.9, "" },
        { "48 kHz, tracked as it is", header([](WavHeader& h) { h.rate = 48000; }), { at(48000) }, 0.9, "" },
        { "32 kHz", header([](WavHeader& h) { h.rate = 32000; }), { at(32000) }, 1.0, "Resampling 32000 Hz" },
        { "22.05 kHz", header([](WavHeader& h) { h.rate = 22050; }), { at(22050) }, 0.9, "Resampling 22050 Hz" },
        { "16 kHz", header([](WavHeader& h) { h.rate = 16000; }), { at(16000) }, 0.9, "Resampling 16000 Hz" },
        { "40 kHz", header([](WavHeader& h) { h.rate = 40000; }), { at(40000) }, 0.9, "Resampling 40000 Hz" },
        { "8 kHz", header([](WavHeader& h) { h.rate = 8000; }), { at(8000) }, 0.9, "Resampling 8000 Hz" },
        { "64 kHz, resampled down", header([](WavHeader& h) { h.rate = 64000; }), { at(64000) }, 0.9,
          "Resampling 64000 Hz" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = work.getChildFile(juce::String(c.name).replaceCharacters(" ,^/.", "_____") + ".wav");
        WriteWav(file, c.header, Encode(c.channels, c.header));
        const std::vector<Note> notes = Convert(file, c.says);
        EXPECT_GE(SharedFraction(reference, notes), c.minShared) << notes.size() << " notes";
        EXPECT_GE(SharedFraction(notes, reference), c.minShared) << notes.size() << " notes";
        for (const Note& note : notes)
            EXPECT_LE(note.offset, kExcerptSeconds + 0.01);
    }

    // A FLAC header may claim 2^36 frames (nine hours of work on silence):
    // the conversion ends with the frames the file holds.
    juce::AudioBuffer<float> audio(1, static_cast<int>(excerpt.size()));
    audio.copyFrom(0, 0, excerpt.data(), audio.getNumSamples());
    juce::MemoryBlock flac = crafted::Flac(audio);
    crafted::SetFlacTotalSamples(flac, (1ULL << 36) - 1);
    const juce::File claiming = work.getChildFile("claiming.flac");
    ASSERT_TRUE(claiming.replaceWithData(flac.getData(), flac.getSize()));
    const std::vector<Note> notes = Convert(claiming, "5.5 s of audio");
    EXPECT_EQ(SharedFraction(reference, notes), 1.0);
    EXPECT_NEAR(notes.back().offset, kExcerptSeconds, 0.001);
}

TEST_F(ConvertToolTest, CraftedAndBrokenInputIsRefusedBeforeItIsRead)
{
    const juce::MemoryBlock zeros(88000, true);
    struct Case
    {
        const char* name;
        std::function<void(WavHeader&)> edit;
        const char* reason;
    };
    const std::vector<Case> cases = {
        { "65535 channels", [](WavHeader& h) { h.channels = 0xffff; }, "65535 channels" },
        { "3000 channels", [](WavHeader& h) { h.channels = 3000; }, "3000 channels" },
        { "no channel", [](WavHeader& h) { h.channels = 0; }, "0 channels" },
        { "12-bit samples", [](WavHeader& h) { h.bits = 12; }, "12-bit" },
        { "no bits", [](WavHeader& h) { h.bits = 0; }, "0-bit" },
        { "16-bit float", [](WavHeader& h) { h.format = 3; }, "16-bit floating-point" },
        { "a frame size that does not match", [](WavHeader& h) { h.blockAlign = 7; }, "frame size" },
        { "a compressed encoding", [](WavHeader& h) { h.format = 2; }, "encoding 0x2" },
        { "no format chunk", [](WavHeader& h) { h.withFormat = false; }, "no format chunk" },
        { "no data chunk", [](WavHeader& h) { h.withData = false; }, "no audio data" },
        { "a rate of 0 Hz", [](WavHeader& h) { h.rate = 0; }, "sample rate of 0 Hz" },
        { "a rate of 500 Hz", [](WavHeader& h) { h.rate = 500; }, "sample rate of 500 Hz" },
        { "a rate of 4 GHz", [](WavHeader& h) { h.rate = 4000000000u; }, "sample rate of 4000000000 Hz" },
        { "no samples", [](WavHeader& h) { h.declaredData = 0; }, "no audio" },
    };
    const juce::File output = work.getChildFile("out/crafted.mid");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WavHeader header;
        c.edit(header);
        const juce::File file = work.getChildFile("crafted.wav");
        WriteWav(file, header, c.name == juce::String("no samples") ? juce::MemoryBlock() : zeros);
        ExpectRefused(file, output, c.reason);
        EXPECT_FALSE(output.getParentDirectory().exists());
    }

    // Files that are no recording at all.
    const juce::File text = work.getChildFile("notes.wav");
    text.replaceWithText("these are not samples\n");
    const juce::File empty = work.getChildFile("empty.wav");
    empty.create();
    const juce::File header = work.getChildFile("header-only.wav");
    header.replaceWithData("RIFF\x04\0\0\0WAVE", 12);
    for (const auto& input : { text, empty, header })
        ExpectRefused(input, output, "cannot convert");

    // Other formats whose headers claim what their frames do not hold.
    const auto tone = crafted::Tone(1, 4410);
    const juce::MemoryBlock flac = crafted::Flac(tone);
    juce::MemoryBlock stereoFlac = flac;
    crafted::SetFlacChannels(stereoFlac, 2);
    juce::MemoryBlock manyChannels = crafted::Aiff(tone);
    crafted::SetAiffChannels(manyChannels, 0xffff);
    for (const auto& [name, bytes, reason] :
         { std::tuple { "stereo-header.flac", stereoFlac, "cannot be decoded" },
           std::tuple { "header-only.flac", crafted::FlacMetadataOnly(flac), "it holds no audio" },
           std::tuple { "65535-channels.aiff", manyChannels, "it has 65535 channels" } })
    {
        SCOPED_TRACE(name);
        const juce::File file = work.getChildFile(name);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        ExpectRefused(file, output, reason);
    }

    // A FIFO that nobody writes to: opening it to read would wait for ever.
    const juce::File fifo = work.getChildFile("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto fromFifo = RunConverter({ fifo.getFullPathName(), output.getFullPathName() }, kRefusalLimits);
    EXPECT_EQ(fromFifo.exitCode, 1) << fromFifo.output;
    EXPECT_TRUE(fromFifo.output.contains("not a regular file")) << fromFifo.output;
    EXPECT_FALSE(output.getParentDirectory().exists());
    ExpectRefused(work.getChildFile("missing.wav"), output, "no such file");

    const juce::File locked = work.getChildFile("locked.wav");
    CarriedRecording().copyFileTo(locked);
    ::chmod(locked.getFullPathName().toRawUTF8(), 0);
    if (!locked.hasReadAccess()) // root reads anything
        ExpectRefused(locked, output, "permission denied");

}

// A mistake in the command line, whatever it is, ends the run with status
// 2 and one line that says it and points to the help (not the whole help):
// an unknown option, a missing or wrong value (another option in its
// place), a value given twice for what holds one, a name that --load
// cannot use, the wrong number of files, a file named for two things by
// any name (through a link to a folder, a hard link, a bind mount, existing
// or not; an output that is the patch, the run's other input), of which
// nothing is written. What goes wrong with the files it names or the
// modules it loads for a reason of their own is no such mistake: status 1,
// and its own line.
// ("--block 0", a slot the player does not run and a missing value gave
// status 1; an option given twice kept its last value without a word; a
// name --load cannot use, and --audio naming the input, gave status 1;
// "--patch --block 256 IN OUT" said it needed two files, not 3; the MIDI
// and the audio through a link to their folder wrote both, the audio lost,
// and an output that was the patch replaced it.)
TEST_F(ConvertToolTest, EveryMistakeOfTheCommandLineEndsWithStatus2AndItsLine)
{
    const auto usage = RunConverter({ "--help" });
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_TRUE(usage.output.contains("tonewire-convert [--block N] [--patch FILE] [--load SLOT=NAME]... [--audio OUT.wav] IN OUT.mid"));

    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.5) }, {}));
    const juce::String in = input.getFullPathName();
    const juce::String mid = work.getChildFile("out/take.mid").getFullPathName();
    const juce::String help = "; see tonewire-convert --help";
    const juce::String twoFiles = "needs two files, the recording to convert and the MIDI file to write (IN OUT.mid), ";
    const juce::String blockValue = "--block needs a whole number of samples from 1 to 8192" + help;
    const juce::String patchValue = "--patch needs the path of the patch file to apply" + help;
    const juce::String loadValue = "--load needs SLOT=NAME with a slot the player runs: ...";
    const juce::String audioValue = "--audio needs the path of the WAV file to write" + help;
    const juce::String listsNames = " (--help lists the names)";
    const juce::String inWork = work.getFullPathName() + "/";
    // The input by another name.
    const juce::File sameInput = work.getChildFile("same.wav");
    ASSERT_EQ(::link(in.toRawUTF8(), sameInput.getFullPathName().toRawUTF8()), 0);
    // A folder, a link to it and a file of the user's in it; the user's
    // patch and a hard link to it.
    const juce::File folder = work.getChildFile("d");
    ASSERT_TRUE(folder.createDirectory());
    const juce::String d = folder.getFullPathName() + "/";
    const juce::String link = inWork + "dlink/";
    ASSERT_EQ(::symlink(folder.getFullPathName().toRawUTF8(), link.dropLastCharacters(1).toRawUTF8()), 0);
    ASSERT_TRUE(folder.getChildFile("kept.mid").replaceWithText("the user's"));
    const juce::String patch = inWork + "mine.opatch";
    ASSERT_TRUE(juce::File(patch).replaceWithText("the user's patch"));
    ASSERT_EQ(::link(patch.toRawUTF8(), (d + "same.opatch").toRawUTF8()), 0);
    // The recording and the patch read through links of their own names.
    const juce::String inLink = inWork + "inlink.wav";
    ASSERT_EQ(::symlink(in.toRawUTF8(), inLink.toRawUTF8()), 0);
    const juce::String patchLink = inWork + "plink.opatch";
    ASSERT_EQ(::symlink(patch.toRawUTF8(), patchLink.toRawUTF8()), 0);
    // The folder bound over an empty one, seen so by the run alone (a mount
    // namespace of its own, where user namespaces let it make one).
    const juce::File bound = work.getChildFile("bound");
    ASSERT_TRUE(bound.createDirectory());
    const std::vector<std::string> bindingFolder = BindingAt(folder, bound);
    const bool canBind = CanBind();
    // A script that does not compile fails for a reason of its own.
    const juce::File modules = home.GetDataFolder().getChildFile("Modules");
    ASSERT_TRUE(modules.createDirectory());
    ASSERT_TRUE(modules.getChildFile("Broken.cpp").replaceWithText("this is no C++\n"));
    struct Mistake
    {
        juce::StringArray arguments;
        int exitCode;
        juce::String line; // after "tonewire-convert: "; a start of it, when it ends with "..."
        std::vector<std::string> before = {}; // a program and its arguments that run it
    };
    const juce::String oneFile = ": they are one file; give the MIDI and the audio different files" + help;
    const auto twoNames = [&](const juce::String& audio, const juce::String& midi) {
        return "will not write \"" + audio + "\" and \"" + midi + "\"" + oneFile;
    };
    const juce::String isThePatch = "\": it is the patch to apply" + help;
    const Mistake mistakes[] = {
        { {}, 2, twoFiles + "not none" + help },
        { { "only-one.wav" }, 2, twoFiles + "not only \"only-one.wav\"" + help },
        { { "a.wav", "b.mid", "c.mid" }, 2, twoFiles + "not 3" + help },
        { { "--bogus", "a.wav", "b.mid" }, 2, "unknown option \"--bogus\"" + help },
        { { "-x", "a.wav", "b.mid" }, 2, "unknown option \"-x\"" + help },
        { { "--block=256", "a.wav", "b.mid" }, 2, "unknown option \"--block=256\"" + help },
        { { "--block", "0", "a.wav", "b.mid" }, 2, blockValue },
        { { "--block", "8193", "a.wav", "b.mid" }, 2, blockValue },
        { { "--block", "-1", "a.wav", "b.mid" }, 2, blockValue },
        { { "--block", "2.5", "a.wav", "b.mid" }, 2, blockValue },
        { { "a.wav", "b.mid", "--block" }, 2, blockValue },
        { { "--load", "2=Dynamics", "a.wav", "b.mid" }, 2, "--load 2=Dynamics: the player runs no slot 2; give ..." },
        { { "--load", "x=Dynamics", "a.wav", "b.mid" }, 2, "--load needs SLOT=NAME with a slot the player runs: ..." },
        { { "a.wav", "b.mid", "--load" }, 2, loadValue },
        { { "--patch", "", "a.wav", "b.mid" }, 2, patchValue },
        { { "a.wav", "b.mid", "--patch" }, 2, patchValue },
        { { "a.wav", "b.mid", "--audio" }, 2, audioValue },
        // Another option where the value belongs.
        { { "--patch", "--block", "256", "a.wav", "b.mid" }, 2, patchValue },
        { { "--audio", "--load", "12=Compressor", "a.wav", "b.mid" }, 2, audioValue },
        { { "--patch", "-h", "a.wav", "b.mid" }, 2, patchValue },
        // A second value for what holds one.
        { { "--block", "256", "--block", "512", "a.wav", "b.mid" }, 2,
          "--block is given twice (256, then 512): give it once" + help },
        { { "--patch", "a.opatch", "--patch", work.getChildFile("b.opatch").getFullPathName(), in, mid }, 2,
          "--patch is given twice (\"" + juce::File::getCurrentWorkingDirectory().getChildFile("a.opatch").getFullPathName()
              + "\", then \"" + inWork + "b.opatch\"): give it once" + help },
        { { "--audio", inWork + "a.wav", "--audio", inWork + "b.wav", in, mid }, 2,
          "--audio is given twice (\"" + inWork + "a.wav\", then \"" + inWork + "b.wav\"): give it once" + help },
        { { "--load", "12=Compressor", "--load", "13=Delay", "--load", "12=Limiter", in, mid }, 2,
          "--load 12=Compressor and --load 12=Limiter both load slot 12: give each slot once" + help },
        { { "--load", "12=", "--load", "12=Limiter", in, mid }, 2,
          "--load 12= and --load 12=Limiter both load slot 12: give each slot once" + help },
        // A file named for two things.
        { { "--audio", mid, in, mid }, 2,
          "will not write \"" + mid + "\" twice: give the MIDI and the audio different files" + help },
        { { "--audio", in, in, mid }, 2, "will not write \"" + in + "\": it is the input recording" + help },
        { { in, in }, 2, "will not write \"" + in + "\": it is the input recording" + help },
        { { "--audio", sameInput.getFullPathName(), in, mid }, 2,
          "will not write \"" + sameInput.getFullPathName() + "\": it is the input recording" + help },
        { { in, link + "../take.wav" }, 2, "will not write \"" + in + "\": it is the input recording" + help },
        { { in, inWork + "worklink/take.wav" }, 2,
          "will not write \"" + inWork + "worklink/take.wav\": it is the input recording" + help },
        { { "--audio", link + "x.mid", in, d + "x.mid" }, 2, twoNames(link + "x.mid", d + "x.mid") },
        { { "--audio", d + "new/x.mid", in, link + "new/x.mid" }, 2, twoNames(d + "new/x.mid", link + "new/x.mid") },
        { { "--audio", link + "kept.mid", in, d + "kept.mid" }, 2, twoNames(link + "kept.mid", d + "kept.mid") },
        { { "--audio", d + "../d/x.mid", in, d + "x.mid" }, 2,
          "will not write \"" + d + "x.mid\" twice: give the MIDI and the audio different files" + help },
        { { "--audio", bound.getFullPathName() + "/x.mid", in, d + "x.mid" }, 2,
          twoNames(bound.getFullPathName() + "/x.mid", d + "x.mid"), bindingFolder },
        // An output that is the patch, by any name.
        { { "--patch", patch, in, patch }, 2, "will not write \"" + patch + isThePatch },
        { { "--patch", patch, "--audio", link + "../mine.opatch", in, mid }, 2, "will not write \"" + patch + isThePatch },
        { { "--patch", patch, in, link + "same.opatch" }, 2, "will not write \"" + link + "same.opatch" + isThePatch },
        { { "--patch", link + "new.opatch", in, d + "new.opatch" }, 2, "will not write \"" + d + "new.opatch" + isThePatch },
        // A file read through a link of its own name is the file it leads
        // to: an output that is that file is the recording, or the patch.
        { { inLink, in }, 2, "will not write \"" + in + "\": it is the input recording" + help },
        { { "--audio", in, inLink, mid }, 2, "will not write \"" + in + "\": it is the input recording" + help },
        { { "--patch", patchLink, in, patch }, 2, "will not write \"" + patch + isThePatch },
        { { "--patch", patchLink, "--audio", patch, in, mid }, 2, "will not write \"" + patch + isThePatch },
        // A name that --load cannot use, which the help lists.
        { { "--load", "12=No Such Module", in, mid }, 2,
          "cannot load \"No Such Module\" into slot 12: no module of that name exists for this slot" + listsNames },
        { { "--load", "3=Compressor", in, mid }, 2,
          "cannot load \"Compressor\" into slot 3: it is not one of the names slot 3 takes: ..." },
        { { "--load", "12=Dynamics", in, mid }, 2,
          "cannot load \"Dynamics\" into slot 12: it is not one of the names slot 12 takes: ..." },
        // What the command line names goes wrong.
        { { work.getChildFile("missing.wav").getFullPathName(), mid }, 1,
          "cannot read \"" + work.getChildFile("missing.wav").getFullPathName() + "\": no such file" },
        { { "--patch", work.getChildFile("missing.opatch").getFullPathName(), in, mid }, 1,
          "cannot read patch \"" + work.getChildFile("missing.opatch").getFullPathName() + "\": ..." },
        { { "--load", "12=Broken.cpp", in, mid }, 1, "cannot load \"Broken.cpp\" into slot 12: ..." },
    };
    ASSERT_EQ(::symlink(work.getFullPathName().toRawUTF8(), (inWork + "worklink").toRawUTF8()), 0);
    // Every file, link and folder of the work folder, a file with its size
    // and time (a folder's time is that of what a run made and removed).
    const auto listing = [&] {
        juce::StringArray entries;
        for (const auto& entry : juce::RangedDirectoryIterator(work, true, "*", juce::File::findFilesAndDirectories,
                                                                    juce::File::FollowSymlinks::no))
            entries.add(entry.getFile().getFullPathName()
                        + (entry.isDirectory() || entry.getFile().isSymbolicLink()
                               ? juce::String()
                               : " " + juce::String(entry.getFileSize()) + " "
                                     + juce::String(entry.getModificationTime().toMilliseconds())));
        entries.sort(false);
        return entries.joinIntoString("\n");
    };
    const juce::String before = listing();
    for (const Mistake& m : mistakes)
    {
        SCOPED_TRACE(m.arguments.joinIntoString(" "));
        if (!m.before.empty() && !canBind)
        {
            std::cout << "not run here (no mount namespace of its own): " << m.arguments.joinIntoString(" ") << "\n";
            continue;
        }
        const auto run = RunConverter(m.arguments, m.exitCode == 2 ? kRefusalLimits : testsupport::WorkLimits {}, false,
                                      m.before);
        EXPECT_EQ(run.exitCode, m.exitCode) << run.output;
        EXPECT_EQ(run.output.indexOfChar('\n'), run.output.length() - 1) << "one line: " << run.output;
        const juce::String expected = "tonewire-convert: " + m.line;
        if (m.line.endsWith("..."))
            EXPECT_TRUE(run.output.startsWith(expected.dropLastCharacters(3))) << run.output;
        else
            EXPECT_EQ(run.output, expected + "\n");
        EXPECT_EQ(run.output.endsWith(help + "\n") || run.output.endsWith(listsNames + "\n"), m.exitCode == 2)
            << run.output;
        EXPECT_FALSE(work.getChildFile("out").exists());
        EXPECT_EQ(listing(), before) << "nothing written, nothing changed";
    }
}

// Six hours of silence in a sparse file: a run that converts it is still
// busy when a test stops it, however fast the machine.
void WriteLongRecording(const juce::File& file)
{
    WavHeader header;
    header.declaredData = 2000000000;
    WriteWav(file, header, {});
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), 44 + header.declaredData), 0);
}

// The signals that dump a core dump none while this lives (in this process
// and the children it starts).
class NoCoreDumps
{
public:
    NoCoreDumps()
    {
        ::getrlimit(RLIMIT_CORE, &saved);
        rlimit none = saved;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &none);
    }
    ~NoCoreDumps() { ::setrlimit(RLIMIT_CORE, &saved); }
    NoCoreDumps(const NoCoreDumps&) = delete;
    NoCoreDumps& operator=(const NoCoreDumps&) = delete;

private:
    rlimit saved {};
};

// "the process was ended by signal 15 (SIGTERM)", as the converter names a
// signal.
std::string EndedBySignal(int signal)
{
    const char* name = sigabbrev_np(signal);
    return "the process was ended by signal " + std::to_string(signal)
           + (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

// Whether process `pid` catches `signal` (/proc's SigCgt).
bool Catches(int pid, int signal)
{
    std::istringstream status(testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    return false;
}

// A run ended by a signal leaves nothing behind: neither its temporary
// outputs nor the folders it made for them. Any signal that ends a process:
// an abort, a closed pipe, a timer or a crash (a hosted plug-in's invalid
// access, division by zero or illegal instruction) left the hidden
// ".partial" files behind. Whatever the signal, and whenever it comes, the
// run says so in one line.
TEST_F(ConvertToolTest, ASignalEndsTheRunWithoutLeavingAFile)
{
    const juce::File input = work.getChildFile("long.wav");
    WriteLongRecording(input);

    const std::string tool = apptest::BuildRoot().getChildFile("tools/tonewire-convert").getFullPathName().toStdString();
    const juce::File made = work.getChildFile("made");
    const juce::File folder = made.getChildFile("for/it");
    const std::vector<std::string> command { tool, "--audio", folder.getChildFile("out.wav").getFullPathName().toStdString(),
                                             input.getFullPathName().toStdString(),
                                             folder.getChildFile("out.mid").getFullPathName().toStdString() };
    const auto partials = [&] { return folder.findChildFiles(juce::File::findFiles, false, "*.partial").size(); };
    const NoCoreDumps noCoreDumps;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer's runtime takes a crash signal for its own report and ends
    // the process itself; here the converter's handler must get it.
#if defined(__SANITIZE_THREAD__)
    const char* const optionsName = "TSAN_OPTIONS";
#else
    const char* const optionsName = "ASAN_OPTIONS";
#endif
    const char* sanitizerOptions = std::getenv(optionsName);
    const std::string savedOptions = sanitizerOptions != nullptr ? sanitizerOptions : "";
    ::setenv(optionsName, (savedOptions + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0").c_str(), 1);
#endif
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV,
                              SIGBUS, SIGFPE, SIGILL, SIGXCPU, SIGRTMIN + 2 })
    {
        SCOPED_TRACE(signal);
        const juce::File output = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
        apptest::ChildProgram converter(command, output);
        testsupport::WaitUntil([&] { return partials() >= 2; }, testsupport::WorkWatch({ converter.Group() }, false));
        ASSERT_EQ(partials(), 2) << "the run did not start";
        converter.Signal(signal);
        EXPECT_EQ(converter.WaitWhileWorking(), 128 + signal) << output.loadFileAsString();
        EXPECT_FALSE(made.exists()) << "left behind: "
                                    << made.findChildFiles(juce::File::findFilesAndDirectories, true).size() << " entries";
        // The step it names depends on the moment (the processor's start,
        // or the conversion).
        const std::string said = output.loadFileAsString().toStdString();
        const std::string start = "tonewire-convert: " + EndedBySignal(signal) + " while ";
        EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        EXPECT_TRUE(juce::String(said).endsWith("; no output was written\n")) << said;
        output.deleteFile();
    }

    // While the start goes over the scripts of the Modules folder, the
    // signal names that step, whoever sent it (a script's Construct may
    // send it to its caller), and every process the run started for a
    // script goes with it: a compiler that waits (on a FIFO no one
    // writes) would otherwise wait for ever.
    const juce::File modules = home.GetDataFolder().getChildFile("Modules");
    ASSERT_TRUE(modules.createDirectory());
    const juce::File fifo = work.getChildFile("unwritten");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // The processes that run for the folder's scripts (their command lines
    // name it, as the system names it), with their command lines.
    const std::string named = testsupport::RealName(modules).getFullPathName().toStdString() + "/";
    const auto scriptProcesses = [&] {
        std::vector<std::pair<int, std::string>> found;
        for (auto& [pid, line] : apptest::RunningCommandLines())
            if (line.find(named) != std::string::npos)
                found.emplace_back(pid, line);
        return found;
    };
    // The run has gone past its start: its outputs, empty until then, grow.
    const auto converting = [&] {
        const auto outputs = folder.findChildFiles(juce::File::findFiles, false, "*.partial");
        return std::any_of(outputs.begin(), outputs.end(),
                           [](const juce::File& partial) { return partial.getSize() > 0; });
    };
    const juce::String endsItsCaller = "#include \"TonewireScript.h\"\n#include <signal.h>\n#include <unistd.h>\n"
                                       "TW_EXPORT void* Construct(TwHost*) { static int s; kill(getppid(), SIGTERM); "
                                       "return &s; }\n";
    struct ScriptCase
    {
        const char* what;
        juce::String text;
        bool signalFromHere; // once the script's compiler waits
    };
    const ScriptCase scriptCases[] = {
        { "a compile that waits", "#include \"" + fifo.getFullPathName() + "\"\n", true },
        { "a script that ends its caller", endsItsCaller, false },
    };
    for (const ScriptCase& c : scriptCases)
    {
        SCOPED_TRACE(c.what);
        const juce::File script = modules.getChildFile("Script.cpp");
        ASSERT_TRUE(script.replaceWithText(c.text));
        const juce::File output = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
        {
            apptest::ChildProgram converter({ tool, "--audio", folder.getChildFile("out.wav").getFullPathName().toStdString(),
                                              input.getFullPathName().toStdString(),
                                              folder.getChildFile("out.mid").getFullPathName().toStdString() },
                                            output);
            if (c.signalFromHere)
            {
                const auto compilerWaits = [&] {
                    for (const auto& [pid, line] : scriptProcesses())
                        if (juce::String(line.c_str()).endsWith("cc1plus"))
                            return true;
                    return false;
                };
                testsupport::WaitUntil([&] { return compilerWaits() || converting() || !converter.Running(); },
                                       testsupport::WorkWatch({ converter.Group() }, false));
                ASSERT_TRUE(compilerWaits()) << "the compile did not begin before the run went on to convert: "
                                             << output.loadFileAsString();
                converter.Signal(SIGTERM);
            }
            EXPECT_EQ(converter.WaitWhileWorking(), 128 + SIGTERM) << output.loadFileAsString();
        }
        EXPECT_TRUE(output.loadFileAsString().contains(
            "tonewire-convert: the process was ended by signal 15 (SIGTERM) while trying the scripts of the Modules "
            "folder; no output was written\n"))
            << output.loadFileAsString();
        // Killed with their group; one left to init may take a moment to
        // go. (The wait's own looks are no progress.)
        testsupport::WaitUntil([&] { return scriptProcesses().empty(); }, testsupport::WorkWatch({}, false), {},
                               100);
        for (const auto& [pid, line] : scriptProcesses())
        {
            ADD_FAILURE() << "still runs: " << pid << " " << juce::String(line.c_str());
            ::kill(pid, SIGKILL);
        }
        EXPECT_FALSE(made.exists());
        script.deleteFile();
        output.deleteFile();
    }

    // With no script in the folder, a stop while the processor starts
    // names that step, never the scripts. (It said "while trying the
    // scripts of the Modules folder" for the whole start.) Stopped as soon
    // as the outputs are made, the run is at its start unless this test
    // came too late: it tries again then.
    const std::string starting = "tonewire-convert: " + EndedBySignal(SIGTERM)
                                 + " while starting the processor and its default modules; no output was written\n";
    std::string said;
    for (int attempt = 0; attempt < 5 && said != starting; ++attempt)
    {
        const juce::File output = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
        {
            apptest::ChildProgram converter(command, output);
            testsupport::WaitUntil([&] { return partials() >= 2 || !converter.Running(); },
                                   testsupport::WorkWatch({ converter.Group() }, false), {}, 1);
            converter.Signal(SIGTERM);
            EXPECT_EQ(converter.WaitWhileWorking(), 128 + SIGTERM) << output.loadFileAsString();
        }
        said = output.loadFileAsString().toStdString();
        EXPECT_EQ(said.find("trying the scripts"), std::string::npos) << said;
        output.deleteFile();
    }
    EXPECT_EQ(said, starting);
    EXPECT_FALSE(made.exists());

    // A stop the moment the handlers are in place (as /proc shows SIGTERM
    // caught) says its line too, whatever the step it comes in: the step
    // is set before them. (11 of 15 such stops ended the run without a
    // word: the handlers came first.)
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        const juce::File output = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
        {
            apptest::ChildProgram converter(command, output);
            testsupport::WorkWatch watch({ converter.Group() }, false);
            bool caught = false;
            while (!(caught = Catches(converter.Group(), SIGTERM)) && converter.Running() && watch.Going())
            {
            }
            ASSERT_TRUE(caught) << output.loadFileAsString();
            converter.Signal(SIGTERM);
            EXPECT_EQ(converter.WaitWhileWorking(), 128 + SIGTERM) << output.loadFileAsString();
        }
        said = output.loadFileAsString().toStdString();
        EXPECT_EQ(said.rfind("tonewire-convert: " + EndedBySignal(SIGTERM) + " while ", 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        EXPECT_TRUE(juce::String(said).endsWith("; no output was written\n")) << said;
        output.deleteFile();
    }
    EXPECT_FALSE(made.exists());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    ::setenv(optionsName, savedOptions.c_str(), 1);
#endif
}

// The converter on a terminal, as a user runs it from a shell. The test is
// the terminal: it reads what is written there, types into it and hangs it
// up, and the kernel sends what follows (SIGINT for the interrupt
// character, SIGHUP for the hang-up) to the terminal's session.
class ConverterOnTerminal
{
public:
    // How the converter comes to the terminal.
    enum class Start
    {
        // It leads the session of a pseudo-terminal, which is its
        // controlling terminal and holds its three streams (so that it shows
        // its progress).
        leadingTheSession,
        // It is typed at the prompt of an interactive shell (bash -i) that
        // leads the session, as in a terminal window, an ssh session or a
        // tmux pane: the shell gets the hang-up and passes it on to its jobs
        // as it ends. Its standard error goes to `errors`.
        asAShellsJob,
        // It is typed at the prompt of an interactive shell that was itself
        // typed at the prompt of the shell leading the session (a shell
        // started in a terminal window, a project's sub-shell): as the
        // terminal closes, the inner shell passes the hang-up on to its jobs,
        // and the kernel sends its own to the foreground as the leader ends,
        // in either order. Its standard error goes to `errors`.
        asAJobOfAShellInTheShell,
        // It is started from the prompt of the shell leading the session by
        // a subshell that ends at once, and waits to be adopted by the test
        // (which takes in the orphans of its descendants meanwhile) before
        // it runs: a process of the terminal's session whose parent is
        // outside it. Its standard error goes to `errors`.
        adoptedOutsideTheSession,
        // Beside the terminal, unused, as the job of a shell script that
        // leads a session with no terminal at all (as a service's or a
        // desktop's programs run), and that sends it SIGHUP when the
        // script gets SIGUSR1 (SignalFromTheLeader). Its standard error goes
        // to `errors`.
        asAJobOfASessionWithoutATerminal,
    };

    explicit ConverterOnTerminal(const std::vector<std::string>& arguments, Start start = Start::leadingTheSession,
                                 const juce::File& errors = {})
        : inShell(start != Start::leadingTheSession), errors(errors)
    {
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char device[128] {};
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0
            || ::ptsname_r(terminal, device, sizeof device) != 0)
            return;
        ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
        // Lines as written (no carriage return added), and nothing unread
        // thrown away when the interrupt character comes (a terminal's
        // doing, not the converter's).
        termios modes {};
        ::tcgetattr(terminal, &modes);
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        modes.c_lflag |= NOFLSH;
        ::tcsetattr(terminal, TCSANOW, &modes);
        interrupt = static_cast<char>(modes.c_cc[VINTR]);
        quit = static_cast<char>(modes.c_cc[VQUIT]);
        if (!inShell)
        {
            program = std::make_unique<apptest::ChildProgram>(arguments, apptest::ChildProgram::Terminal { device });
            job = program->Started() ? program->Group() : 0;
            watched = job;
            return;
        }
        if (start == Start::asAJobOfASessionWithoutATerminal)
        {
            // A session of its own whose streams are no terminal's.
            std::vector<std::string> script { "/bin/sh", "-c",
                                              "trap 'kill -HUP $!' USR1; \"$0\" \"$@\" 2>\"$ERRORS\" & wait; wait" };
            script.insert(script.end(), arguments.begin(), arguments.end());
            program = std::make_unique<apptest::ChildProgram>(
                script, apptest::ChildProgram::Terminal { "/dev/null" },
                std::map<std::string, std::string> { { "ERRORS", errors.getFullPathName().toStdString() } });
        }
        else
        {
            // No start-up file, line editing or history file of the
            // user's; a prompt of its own, which says that the shell reads
            // (the inner shell's too, from the same environment).
            const std::string prompt = "converter test$ ";
            const std::string bash = apptest::FindOnPath("bash").getFullPathName().toStdString();
            const std::vector<std::string> shell { bash, "--norc", "--noprofile", "--noediting", "-i" };
            program = std::make_unique<apptest::ChildProgram>(
                shell, apptest::ChildProgram::Terminal { device },
                std::map<std::string, std::string> { { "PS1", prompt }, { "HISTFILE", "" }, { "TERM", "dumb" } });
            // Waits for a prompt written after the first `from` bytes.
            const auto prompted = [&](size_t from) {
                return testsupport::WaitUntil([&] { return Read(), written.find(prompt, from) != std::string::npos; },
                                              testsupport::WorkWatch(Shells(), false));
            };
            if (!program->Started() || !prompted(0))
                return;
            if (start == Start::adoptedOutsideTheSession)
            {
                adopted = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
                std::vector<std::string> words { "sh", "-c",
                                                 "until [ \"$(cut -d\" \" -f4 /proc/$$/stat)\" = " + std::to_string(::getpid())
                                                     + " ]; do :; done; exec \"$0\" \"$@\"" };
                words.insert(words.end(), arguments.begin(), arguments.end());
                TypeLine(words, " 2>" + ShellWord(errors.getFullPathName().toStdString()) + " & )", "( ");
            }
            else if (start == Start::asAJobOfAShellInTheShell)
            {
                const size_t from = written.size();
                TypeLine(shell);
                testsupport::WaitUntil(
                    [&] {
                        Read();
                        innerShell = apptest::ChildRunning(program->Group(), bash);
                        return innerShell > 0 || !program->Running();
                    },
                    testsupport::WorkWatch({ program->Group() }, false));
                if (innerShell <= 0 || !prompted(from))
                    return;
            }
            if (start != Start::adoptedOutsideTheSession)
                TypeLine(arguments, " 2>" + ShellWord(errors.getFullPathName().toStdString()));
        }
        // The job's process, once it runs the converter.
        const int parent = adopted ? ::getpid() : innerShell > 0 ? innerShell : program->Group();
        testsupport::WaitUntil(
            [&] {
                Read();
                job = apptest::ChildRunning(parent, arguments[0]);
                return job > 0 || !program->Running();
            },
            testsupport::WorkWatch(Shells(), false));
        // A shell with job control runs it in a group of its own; the
        // script without job control, in the script's group.
        // An adopted one stays in the group of the subshell that started it.
        watched = start == Start::asAJobOfASessionWithoutATerminal ? program->Group()
                  : adopted && job > 0                             ? ::getpgid(job)
                                                                   : job;
        ended = job > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, job, 0)) : -1;
    }

    ~ConverterOnTerminal()
    {
        if (ended >= 0)
        {
            if (!Ended())
                ::kill(job, SIGKILL);
            ::close(ended);
        }
        if (adopted)
        {
            // The test's own child now: waited for, once it has ended.
            if (job > 0)
                testsupport::WaitUntil([&] { return ::waitpid(job, nullptr, WNOHANG) != 0; },
                                       testsupport::WorkWatch({ watched }, false));
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        }
        if (inShell)
            HangUp(); // the shell ends with its terminal
        program.reset();
        if (terminal >= 0)
            ::close(terminal);
    }

    ConverterOnTerminal(const ConverterOnTerminal&) = delete;
    ConverterOnTerminal& operator=(const ConverterOnTerminal&) = delete;

    bool Started() const { return job > 0 && (!inShell || ended >= 0); }

    // Waits while the converter works until `done` holds, reading the
    // terminal; false when it ended or stopped working first.
    bool WaitFor(const std::function<bool()>& done)
    {
        testsupport::WaitUntil([&] { return Read(), done() || !Running(); },
                               testsupport::WorkWatch({ watched }, false));
        return done();
    }

    // Waits while the converter works until it has written `text`.
    bool WaitForText(const std::string& text)
    {
        return WaitFor([&] { return written.find(text) != std::string::npos; });
    }

    int Pid() const { return job; }

    void Signal(int signal) { ::kill(job, signal); }
    // Has the script that leads a session with no terminal send SIGHUP.
    void SignalFromTheLeader() { program->Signal(SIGUSR1); }
    // Sends SIGHUP to the shell inside the terminal's shell alone, which
    // passes it on to its jobs as it ends; the terminal stays open, so the
    // kernel sends nothing.
    void HangUpTheInnerShell() { ::kill(innerShell, SIGHUP); }
    void Type(char c) { [[maybe_unused]] const ssize_t typed = ::write(terminal, &c, 1); }
    char Interrupt() const { return interrupt; }
    char Quit() const { return quit; }

    // Closes the terminal, as a terminal window that is closed does.
    void HangUp()
    {
        if (terminal >= 0)
            ::close(terminal);
        terminal = -1;
    }

    // Waits for the converter to end while it works, reading the terminal:
    // its exit status, 128 + the signal that ended it, or -1 when it
    // stopped working first. A shell's job's status is the shell's, which
    // ends with its terminal: for one, the signal that the converter's line
    // names stands for it.
    int WaitWhileWorking()
    {
        if (!inShell)
        {
            testsupport::WaitUntil([&] { return Read(), !program->Running(); },
                                   testsupport::WorkWatch({ program->Group() }, false));
            Read();
            return program->Wait(0.0);
        }
        if (!testsupport::WaitUntil([&] { return Read(), Ended(); }, testsupport::WorkWatch({ watched }, false)))
            return -1;
        const juce::String line = errors.loadFileAsString();
        const juce::String ending = "tonewire-convert: the process was ended by signal ";
        return line.startsWith(ending) ? 128 + line.substring(ending.length()).getIntValue() : -1;
    }

    // What was written on the terminal.
    const std::string& Written() const { return written; }

private:
    void Read()
    {
        char buffer[4096];
        for (ssize_t got; terminal >= 0 && (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
            written.append(buffer, static_cast<size_t>(got));
    }

    bool Running() { return inShell ? !Ended() : program->Running(); }

    bool Ended() const
    {
        pollfd exit { ended, POLLIN, 0 };
        return ::poll(&exit, 1, 0) == 1;
    }

    // The process groups of the shells (each with job control leads one).
    std::vector<int> Shells() const
    {
        return innerShell > 0 ? std::vector<int> { program->Group(), innerShell } : std::vector<int> { program->Group() };
    }

    // Types `before` as it is, the words `words`, then `rest` as it is, at
    // the shell's prompt.
    void TypeLine(const std::vector<std::string>& words, const std::string& rest = {},
                  const std::string& before = {})
    {
        std::string line = before;
        for (const std::string& word : words)
        {
            if (!line.empty())
                line += ' ';
            line += ShellWord(word);
        }
        for (const char c : line + rest + "\n")
            Type(c);
    }

    // A word the shell reads as `text`.
    static std::string ShellWord(const std::string& text)
    {
        std::string word = "'";
        for (const char c : text)
            word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return word + "'";
    }

    const bool inShell;
    const juce::File errors;
    int terminal = -1;
    std::unique_ptr<apptest::ChildProgram> program; // the converter, or the shell
    int job = 0;        // the converter's process
    int innerShell = 0; // the shell inside the terminal's shell, whose job it is
    bool adopted = false; // the test adopts it (adoptedOutsideTheSession)
    int watched = 0;    // the process group whose work is waited for
    int ended = -1;     // as a shell's job: a descriptor that says when it has ended
    char interrupt = 3;
    char quit = 28;
    std::string written;
};

// A stop while the recording converts, from another program or from the
// terminal, ends the run with the signal's status, says so in one line on a
// line of its own after the progress, and leaves no file. (It ended the run
// without a word, the terminal left at "Converting long.wav:   9%". Under
// the thread sanitizer, the line that a hung-up terminal refuses left the
// error number of the thread it broke into changed, and the sanitizer's
// report ended the run with its own status, 66.)
TEST_F(ConvertToolTest, AStopWhileTheRecordingConvertsSaysSoOnALineOfItsOwn)
{
    const juce::File input = work.getChildFile("long.wav");
    WriteLongRecording(input);
    const std::string tool = apptest::BuildRoot().getChildFile("tools/tonewire-convert").getFullPathName().toStdString();
    const juce::File made = work.getChildFile("made");
    const juce::File output = made.getChildFile("for/long.mid");
    const NoCoreDumps noCoreDumps;

    struct Stop
    {
        const char* what;
        int signal;
        std::function<void(ConverterOnTerminal&)> send;
        bool lineReadable; // no terminal is left to read it after a hang-up
    };
    const auto sent = [](int signal) { return [signal](ConverterOnTerminal& c) { c.Signal(signal); }; };
    const Stop stops[] = {
        { "SIGINT from another program", SIGINT, sent(SIGINT), true },
        { "SIGTERM from another program", SIGTERM, sent(SIGTERM), true },
        { "SIGHUP from another program", SIGHUP, sent(SIGHUP), true },
        { "SIGQUIT from another program", SIGQUIT, sent(SIGQUIT), true },
        { "the terminal's interrupt character (Ctrl-C)", SIGINT, [](ConverterOnTerminal& c) { c.Type(c.Interrupt()); },
          true },
        { "the terminal's quit character", SIGQUIT, [](ConverterOnTerminal& c) { c.Type(c.Quit()); }, true },
        { "the terminal hung up", SIGHUP, [](ConverterOnTerminal& c) { c.HangUp(); }, false },
    };
    const std::string line = "tonewire-convert: {} while converting \"" + input.getFullPathName().toStdString()
                             + "\"; no output was written\n";
    for (const Stop& stop : stops)
    {
        SCOPED_TRACE(stop.what);
        ConverterOnTerminal converter({ tool, input.getFullPathName().toStdString(),
                                        output.getFullPathName().toStdString() });
        ASSERT_TRUE(converter.Started());
        ASSERT_TRUE(converter.WaitForText("Converting long.wav:")) << converter.Written();
        stop.send(converter);
        EXPECT_EQ(converter.WaitWhileWorking(), 128 + stop.signal) << converter.Written();
        EXPECT_FALSE(made.exists()) << "left behind: "
                                    << made.findChildFiles(juce::File::findFilesAndDirectories, true).size() << " entries";
        if (!stop.lineReadable)
            continue;
        // The progress, then (after the "^C" the terminal echoes) one line
        // break and the one line, which is the last.
        const std::string said = converter.Written();
        const size_t lineAt = std::min(said.find("tonewire-convert:"), said.size());
        EXPECT_EQ(said.substr(lineAt), juce::String(line).replace("{}", EndedBySignal(stop.signal)).toStdString())
            << said;
        const std::string before = said.substr(0, lineAt);
        EXPECT_EQ(before.rfind("\rConverting long.wav: ", 0), 0u) << said;
        EXPECT_TRUE(!before.empty() && before.find('\n') == before.size() - 1)
            << "the progress and one line break: " << said;
    }
}

// A thread of a process as /proc shows it: its number, the signals pending
// for it (bit n - 1 for signal n, with those of the process), those it
// blocks, and whether it waits in write(2) to its standard error.
struct ThreadState
{
    std::string id;
    std::uint64_t pending = 0;
    std::uint64_t blocked = 0;
    bool writesErrors = false;
};

std::vector<ThreadState> ThreadsOf(int pid)
{
    std::vector<ThreadState> threads;
    for (const juce::File& task : juce::File("/proc/" + juce::String(pid) + "/task")
                                      .findChildFiles(juce::File::findDirectories, false))
    {
        ThreadState thread;
        thread.id = task.getFileName().toStdString();
        std::istringstream status(testsupport::ReadProcFile(task.getChildFile("status").getFullPathName().toStdString()));
        for (std::string line; std::getline(status, line);)
        {
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                thread.pending |= std::stoull(line.substr(8), nullptr, 16);
            if (line.rfind("SigBlk:", 0) == 0)
                thread.blocked = std::stoull(line.substr(8), nullptr, 16);
        }
        std::istringstream call(testsupport::ReadProcFile(task.getChildFile("syscall").getFullPathName().toStdString()));
        std::string number;
        std::string descriptor;
        thread.writesErrors = (call >> number >> descriptor) && number == std::to_string(SYS_write)
                              && descriptor == "0x2";
        threads.push_back(thread);
    }
    return threads;
}

constexpr std::uint64_t SignalBit(int signal)
{
    return std::uint64_t { 1 } << (signal - 1);
}

// How many threads of process `pid` wait in a handler of `signals` (a
// signal of them blocked) to write to its standard error.
long HandlersWritingErrors(int pid, std::uint64_t signals)
{
    const auto threads = ThreadsOf(pid);
    return std::count_if(threads.begin(), threads.end(), [&](const ThreadState& thread) {
        return thread.writesErrors && (thread.blocked & signals) != 0;
    });
}

// The threads of process `pid` that block `signal` now.
std::set<std::string> ThreadsBlocking(int pid, int signal)
{
    std::set<std::string> blocking;
    for (const ThreadState& thread : ThreadsOf(pid))
        if ((thread.blocked & SignalBit(signal)) != 0)
            blocking.insert(thread.id);
    return blocking;
}

// Whether `signal`, sent to process `pid`, has been dealt with as far as it
// can be while the handlers there wait to write: it waits, pending, for
// every thread blocks it, or it has been taken, and every thread that
// blocks it but for `before` (those that blocked it before it was sent: a
// handler, a sanitizer's thread) waits, in a handler, to write.
bool SignalSettled(int pid, int signal, const std::set<std::string>& before)
{
    const auto threads = ThreadsOf(pid);
    const auto blocks = [&](const ThreadState& thread) { return (thread.blocked & SignalBit(signal)) != 0; };
    const bool pending = std::any_of(threads.begin(), threads.end(),
                                     [&](const ThreadState& thread) { return (thread.pending & SignalBit(signal)) != 0; });
    return (!pending || std::all_of(threads.begin(), threads.end(), blocks))
           && std::all_of(threads.begin(), threads.end(), [&](const ThreadState& thread) {
                  return !blocks(thread) || thread.writesErrors || before.count(thread.id) != 0;
              });
}

// Two stops at once, the second while the first one's line is being said,
// end the run with one line and the first one's status: on the thread that
// says it (the run's only one while the processor starts), and on another
// (the one that waits for a script's trial). (The second broke into the
// first one's line, said its own and ended the run with its own status.)
// The standard error is a pipe that this test keeps full until both have
// come, so that the first one's line waits to be said; the trial that the
// end cuts short is held against its script only as any end that nobody
// saw is.
TEST_F(ConvertToolTest, TwoStopsAtOnceSayOneLineAndEndWithTheFirstOnesStatus)
{
    const juce::File input = work.getChildFile("long.wav");
    WriteLongRecording(input);
    const std::string tool = apptest::BuildRoot().getChildFile("tools/tonewire-convert").getFullPathName().toStdString();
    const juce::File folder = work.getChildFile("made");
    const juce::File modules = home.GetDataFolder().getChildFile("Modules");
    ASSERT_TRUE(modules.createDirectory());
    const juce::File spinning = work.getChildFile("spinning");
    const NoCoreDumps noCoreDumps;
    for (const bool scriptTried : { false, true })
    {
        SCOPED_TRACE(scriptTried ? "a script's trial under way" : "one thread");
        if (scriptTried)
        {
            // Spins in its trial, once it has said so.
            ASSERT_TRUE(modules.getChildFile("Spins.cpp")
                            .replaceWithText("#include \"TonewireScript.h\"\n#include <stdio.h>\n"
                                             "TW_EXPORT void* Construct(TwHost*) {\n    FILE* file = fopen(\""
                                             + spinning.getFullPathName()
                                             + "\", \"w\");\n    if (file) fclose(file);\n    for (;;) {}\n}\n"));
        }
        const juce::File errors = work.getChildFile("errors");
        ASSERT_EQ(::mkfifo(errors.getFullPathName().toRawUTF8(), 0600), 0);
        const int reader = ::open(errors.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        {
            const int filler = ::open(errors.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(filler, 0);
            ::fcntl(filler, F_SETPIPE_SZ, 4096);
            const char dot = '.';
            while (::write(filler, &dot, 1) == 1)
            {
            }
            ::close(filler); // the pipe and what it holds stay while the reader does
        }
        const juce::File output = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
        std::string said;
        {
            apptest::ChildProgram converter({ tool, input.getFullPathName().toStdString(),
                                              folder.getChildFile("long.mid").getFullPathName().toStdString() },
                                            output, {}, errors);
            const int pid = converter.Group();
            const auto started = [&] {
                return scriptTried ? spinning.existsAsFile()
                                   : !folder.findChildFiles(juce::File::findFiles, false, "*.partial").isEmpty();
            };
            testsupport::WaitUntil([&] { return started() || !converter.Running(); },
                                   testsupport::WorkWatch({ converter.Group() }, false));
            ASSERT_TRUE(started()) << "the run did not start";
            converter.Signal(SIGTERM);
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return HandlersWritingErrors(pid, SignalBit(SIGTERM)) > 0 || !converter.Running(); },
                testsupport::WorkWatch({ converter.Group() }, false)));
            ASSERT_TRUE(converter.Running());
            const std::set<std::string> blocking = ThreadsBlocking(pid, SIGHUP);
            converter.Signal(SIGHUP);
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return SignalSettled(pid, SIGHUP, blocking) || !converter.Running(); },
                testsupport::WorkWatch({ converter.Group() }, false)));
            // One line waits to be said, not one for each stop (of which
            // the first said ends the run).
            EXPECT_EQ(HandlersWritingErrors(pid, SignalBit(SIGTERM) | SignalBit(SIGHUP)), 1);
            // Now the line may be said.
            std::string piped;
            const auto drain = [&] {
                char buffer[4096];
                for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
                    piped.append(buffer, static_cast<size_t>(got));
            };
            testsupport::WaitUntil([&] { return drain(), !converter.Running(); },
                                   testsupport::WorkWatch({ converter.Group() }, false));
            EXPECT_EQ(converter.Wait(0.0), 128 + SIGTERM);
            drain();
            said = piped.substr(std::min(piped.find_first_not_of('.'), piped.size()));
        }
        ::close(reader);
        const std::string start = "tonewire-convert: " + EndedBySignal(SIGTERM) + " while ";
        EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        EXPECT_TRUE(juce::String(said).endsWith("; no output was written\n")) << said;
        EXPECT_FALSE(folder.exists());
        if (scriptTried)
        {
            // The run ended the trial as it ended: the script's mark stays
            // for the next start to count, and nothing else is held against
            // it. (The thread that waited for the trial took its end, while
            // the line waited, for the script's: it removed the mark and
            // refused the script for good, "signal 9 (SIGKILL)".)
            EXPECT_EQ(modules.getChildFile("Temp/Spins.marks").getNumberOfChildFiles(juce::File::findFiles), 1);
            EXPECT_FALSE(modules.getChildFile("Temp/Spins.failed").exists());
        }
        errors.deleteFile();
        output.deleteFile();
    }
}

// A stop of the user's from the terminal (Ctrl-C, its hang-up) while a
// script's code runs, in its trial at the start or in its load into the
// slot, says nothing of the script: it is no strike, however often, so
// that the script still loads at the next run and its pass stands. Started
// from an interactive shell (a terminal window, an ssh session, a tmux
// pane), the converter gets the terminal's hang-up from the shell, which
// passes it on to its jobs as it ends: that is the user's stop too, and so
// is the one that a shell typed in that shell passes on. The same stop sent
// by another program, or by the script's load itself, may be the script's
// own doing: twice in a row, it condemns the script, as before. (Two of the
// terminal's ^C in a row condemned a good script; so did two hang-ups that
// the shell passed on, and, from a shell inside the terminal's shell, two
// hang-ups where that shell's came before the kernel's.)
TEST_F(ConvertToolTest, TheTerminalsStopWhileAScriptRunsIsNoStrikeAndAnotherProgramsIs)
{
    const auto [input, mid, flag, spinning, temp, tool] = WithASpinningScript();
    ASSERT_FALSE(HasFailure());
    const juce::File marks = temp.getChildFile("Spins.marks");
    const juce::File errors = work.getChildFile("errors.txt");
    const std::vector<std::string> command { tool, "--load", "12=Spins.cpp", input.getFullPathName().toStdString(),
                                             mid.getFullPathName().toStdString() };

    using Start = ConverterOnTerminal::Start;
    struct Stop
    {
        const char* what;
        int signal;
        std::function<void(ConverterOnTerminal&)> send;
        bool users; // the terminal's: no strike
        Start start = Start::leadingTheSession;
        bool itsOwn = false; // the script's load sends it (HangingUpScript), in no trial
    };
    const auto hangUp = [](ConverterOnTerminal& c) { c.HangUp(); };
    const auto sent = [](int signal) { return [signal](ConverterOnTerminal& c) { c.Signal(signal); }; };
    const Stop stops[] = {
        { "the terminal's ^C", SIGINT, [](ConverterOnTerminal& c) { c.Type(c.Interrupt()); }, true },
        { "the terminal's hang-up", SIGHUP, hangUp, true },
        { "the terminal's hang-up, passed on by the shell", SIGHUP, hangUp, true, Start::asAShellsJob },
        { "the terminal's hang-up, passed on by a shell inside the terminal's shell", SIGHUP, hangUp, true,
          Start::asAJobOfAShellInTheShell },
        // The inner shell's alone, in a terminal that stays open.
        { "a hang-up that a shell inside the terminal's shell passes on", SIGHUP,
          [](ConverterOnTerminal& c) { c.HangUpTheInnerShell(); }, true, Start::asAJobOfAShellInTheShell },
        { "SIGINT from another program", SIGINT, sent(SIGINT), false },
        { "SIGHUP from another program to the shell's job", SIGHUP, sent(SIGHUP), false, Start::asAShellsJob },
        { "SIGHUP from the leader of a session without a terminal", SIGHUP,
          [](ConverterOnTerminal& c) { c.SignalFromTheLeader(); }, false, Start::asAJobOfASessionWithoutATerminal },
        // A parent outside the session is none of the shells between the
        // terminal and the converter.
        { "SIGHUP from the program that adopted the converter, outside the terminal's session", SIGHUP, sent(SIGHUP),
          false, Start::adoptedOutsideTheSession },
        { "SIGHUP that the script's load sends its own process, leading the terminal's session", SIGHUP,
          [](ConverterOnTerminal&) {}, false, Start::leadingTheSession, true },
        { "SIGHUP that the script's load sends its own process, in a shell inside the terminal's shell", SIGHUP,
          [](ConverterOnTerminal&) {}, false, Start::asAJobOfAShellInTheShell, true },
    };
    const juce::File script = temp.getSiblingFile("Spins.cpp");
    for (const Stop& stop : stops)
        for (const bool inLoad : { false, true })
        {
            if (stop.itsOwn && !inLoad)
                continue;
            SCOPED_TRACE(std::string(stop.what) + (inLoad ? " in the load" : " in the trial"));
            ASSERT_TRUE(script.replaceWithText(stop.itsOwn ? HangingUpScript(flag, spinning)
                                                           : SpinningScript(flag, spinning)));
            ASSERT_TRUE(temp.deleteRecursively());
            if (inLoad)
            {
                // A run that passes the trial: the next ones spin in the load.
                ASSERT_TRUE(flag.deleteFile());
                ASSERT_EQ(RunConverter({ command[1], command[2], command[3], command[4] }).exitCode, 0);
            }
            ASSERT_TRUE(flag.create());
            for (int round = 0; round < 2; ++round)
            {
                SCOPED_TRACE(round);
                ASSERT_TRUE(spinning.deleteFile());
                ConverterOnTerminal converter(command, stop.start, errors);
                ASSERT_TRUE(converter.Started()) << converter.Written();
                ASSERT_TRUE(converter.WaitFor([&] { return spinning.existsAsFile(); })) << converter.Written();
                // Where it spins (after a strike, the load is tried again first).
                if (stop.users || round == 0)
                {
                    EXPECT_EQ(spinning.loadFileAsString().getIntValue() == converter.Pid(), inLoad);
                }
                stop.send(converter);
                EXPECT_EQ(converter.WaitWhileWorking(), 128 + stop.signal)
                    << converter.Written() << errors.loadFileAsString();
                EXPECT_EQ(marks.getNumberOfChildFiles(juce::File::findFiles) == 0, stop.users);
            }
            ASSERT_TRUE(flag.deleteFile());
            const auto next = RunConverter({ command[1], command[2], command[3], command[4] });
            if (stop.users)
            {
                EXPECT_EQ(next.exitCode, 0) << next.output;
                EXPECT_FALSE(next.output.contains("Spins.cpp")) << next.output;
            }
            else
            {
                EXPECT_EQ(next.exitCode, 1) << next.output;
                EXPECT_TRUE(next.output.contains("cannot load \"Spins.cpp\" into slot 12: it ended the process when "
                                                 "it was last loaded, as it did the time before"))
                    << next.output;
            }
        }
}

// A run removes only what runs of its own made: a run killed with SIGKILL
// leaves its hidden ".partial" file listed in its life beside the scripts,
// and the next start removes that very file, wherever it writes; a running
// conversion's stays, however many runs start beside it. No file is judged
// by its name: the user's hidden files of such shapes, and an older build's
// (named by a process number), stay, in the folder a run writes into too.
TEST_F(ConvertToolTest, ARunRemovesOnlyTheTemporaryFilesOfItsOwnEndedRuns)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.5) }, {}));
    const juce::File folder = work.getChildFile("out");
    ASSERT_TRUE(folder.createDirectory());
    const juce::StringArray users { ".notes.2024-06.partial", ".album.flac.1-3.partial", ".take.mid.1-0.partial",
                                    ".song.mid." + juce::String(::getpid() + 100000) + "-0.partial" };
    for (const juce::String& name : users)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("the user's"));
    const auto run = RunConverter({ input.getFullPathName(), folder.getChildFile("take.mid").getFullPathName() });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const juce::String& name : users)
        EXPECT_EQ(folder.getChildFile(name).loadFileAsString(), "the user's") << name;

    const juce::File longInput = work.getChildFile("long.wav");
    WriteLongRecording(longInput);
    const juce::File log = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
    const auto partials = [&] { return folder.findChildFiles(juce::File::findFiles, false, "*.long.mid.*.partial"); };
    {
        apptest::ChildProgram killed({ apptest::BuildRoot().getChildFile("tools/tonewire-convert").getFullPathName().toStdString(),
                                       longInput.getFullPathName().toStdString(),
                                       folder.getChildFile("long.mid").getFullPathName().toStdString() },
                                     log);
        testsupport::WaitUntil([&] { return !partials().isEmpty() || !killed.Running(); },
                               testsupport::WorkWatch({ killed.Group() }, false));
        ASSERT_EQ(partials().size(), 1) << log.loadFileAsString();
        const auto beside = RunConverter({ input.getFullPathName(), folder.getChildFile("beside.mid").getFullPathName() });
        EXPECT_EQ(beside.exitCode, 0) << beside.output;
        EXPECT_EQ(partials().size(), 1) << "a running conversion's";
        EXPECT_TRUE(killed.Running());
        ::kill(-killed.Group(), SIGKILL); // with whatever it started
        EXPECT_EQ(killed.WaitWhileWorking(), 128 + SIGKILL);
    }
    log.deleteFile();
    EXPECT_EQ(partials().size(), 1) << "a SIGKILL leaves it";
    const auto next = RunConverter({ input.getFullPathName(), work.getChildFile("elsewhere.mid").getFullPathName() });
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(partials().size(), 0);
    for (const juce::String& name : users)
        EXPECT_EQ(folder.getChildFile(name).loadFileAsString(), "the user's") << name;
}

// A conversion does not depend on locks: where they fail (a network home
// whose lock manager does not answer, ENOLCK; a kernel without them,
// EINVAL) it writes its output and leaves nothing in its folder or beside
// the scripts run after run (a killed run's file goes at the next start all
// the same: ARunKilledAsItMakesItsFileLeavesNothingThatTheNextRunKeeps).
// Where its file cannot be listed (no folder of the scripts'
// own: a link in the place of "Modules/Temp"), it writes its output too,
// and nothing lands where the link leads.
TEST_F(ConvertToolTest, AConversionWritesItsOutputWhereLocksFailOrNothingCanBeListed)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.25) }, {}));
    const juce::File folder = work.getChildFile("out");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File temp = home.GetDataFolder().getChildFile("Modules/Temp");
    const auto partials = [&] { return work.findChildFiles(juce::File::findFiles, true, "*.partial"); };
    // The runs that the lives in "Owners" name (the process and its start
    // that each holds). A run may have more than one there: one for each
    // path it was given to the folder (through a linked TMPDIR, the path as
    // the settings spell it and as the system names it).
    const auto runsWithLives = [&] {
        std::set<juce::String> runs;
        for (const juce::File& life : temp.getChildFile("Owners").findChildFiles(juce::File::findFiles, false))
        {
            juce::StringArray lines;
            lines.addLines(life.loadFileAsString());
            juce::String run;
            for (const juce::String& line : lines)
                if (line.startsWith("process ") || line.startsWith("started "))
                    run << line << "\n";
            runs.insert(run);
        }
        return runs.size();
    };
    for (const int error : { ENOLCK, EINVAL })
    {
        for (int runNumber = 1; runNumber <= 3; ++runNumber)
        {
            SCOPED_TRACE(std::string(strerror(error)) + ", run " + std::to_string(runNumber));
            const juce::File mid = folder.getChildFile("take" + juce::String(runNumber) + ".mid");
            const auto run = RunConverter({ input.getFullPathName(), mid.getFullPathName() }, {}, false,
                                          WithLocksFailing(error));
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_GT(mid.getSize(), 0);
            EXPECT_TRUE(partials().isEmpty());
            EXPECT_EQ(runsWithLives(), 1u) << "the last run's lives alone";
        }
    }

    ASSERT_TRUE(temp.deleteRecursively());
    const juce::File elsewhere = work.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    ASSERT_TRUE(elsewhere.createSymbolicLink(temp, true));
    const juce::File mid = folder.getChildFile("linked.mid");
    const auto run = RunConverter({ input.getFullPathName(), mid.getFullPathName() });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_GT(mid.getSize(), 0);
    EXPECT_TRUE(partials().isEmpty());
    EXPECT_TRUE(elsewhere.findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty());
}

// A run ended at the very moment it makes its temporary file, just before
// the open that makes it or just after (a SIGKILL from within that open,
// however busy the machine), with locks or where they fail, leaves nothing
// that the next run does not remove, whatever the output's name; the
// user's hidden files of a partial's shape stay.
TEST_F(ConvertToolTest, ARunKilledAsItMakesItsFileLeavesNothingThatTheNextRunKeeps)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.25) }, {}));
    const juce::File temp = home.GetDataFolder().getChildFile("Modules/Temp");
    const std::string folder = work.getChildFile("out").getFullPathName().toStdString();
    const std::string latin = folder + "/Lat\xe9in";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(latin.c_str(), 0777), 0);
    const std::vector<std::string> users { ".notes.2024-06.partial", ".album.flac.1-3.partial", ".take.mid.1-0.partial" };
    for (const std::string& name : users)
        std::ofstream(folder + "/" + name) << "the user's";
    struct Row
    {
        const char* what;
        int locksFail; // with this error; 0: they work
        const char* when;
        std::string output;
    };
    const Row rows[] = {
        { "just before its file is made", 0, "before", folder + "/take.mid" },
        { "just after its file is made", 0, "after", folder + "/take.mid" },
        { "just before, where locks fail with ENOLCK", ENOLCK, "before", folder + "/take.mid" },
        { "just after, where locks fail with ENOLCK", ENOLCK, "after", folder + "/take.mid" },
        { "just before, where locks fail with EINVAL", EINVAL, "before", folder + "/take.mid" },
        { "just after, where locks fail with EINVAL", EINVAL, "after", folder + "/take.mid" },
        { "just after the file of a name of 255 bytes in a folder whose name is no UTF-8 text is made", 0, "after",
          latin + "/" + std::string(251, 'n') + ".mid" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto command = [&](const std::string& output) {
            std::vector<std::string> words = WithLocksFailing(row.locksFail);
            words.insert(words.end(), { Converter(), input.getFullPathName().toStdString(), output });
            return words;
        };
        const std::size_t others = PartialsIn(FolderOf(row.output)).size();
        const std::set<juce::File> before = Lives(temp);
        const auto killed = RunCommand(command(row.output), {}, false, KilledAsItMakesItsFile(row.when));
        EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.output;
        const std::set<juce::File> killedLives = NewLives(before, Lives(temp));
        EXPECT_FALSE(killedLives.empty()) << "it made no life";
        EXPECT_EQ(PartialsIn(FolderOf(row.output)).size(), others + (std::string(row.when) == "after" ? 1 : 0))
            << "not ended as its file was made";
        const auto next = RunCommand(command(folder + "/next.mid"));
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(PartialsIn(FolderOf(row.output)).size(), others) << "the killed run's";
        EXPECT_FALSE(AnyThere(killedLives)) << "the killed run's life";
    }
    for (const std::string& name : users)
        EXPECT_EQ(juce::File(folder + "/" + name).loadFileAsString(), "the user's") << name;
}

// Every output the file system takes is written: a name of up to 255 bytes
// (the temporary file's name is cut to fit, however long the output's), a
// folder whose name is no UTF-8 text (Latin-1 bytes), there or to be made,
// and a name that a reader of UTF-8 takes to end early.
TEST_F(ConvertToolTest, EveryOutputNameTheFileSystemTakesIsWritten)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.25) }, {}));
    const std::string base = work.getFullPathName().toStdString();
    ASSERT_EQ(::mkdir((base + "/Lat\xe9in").c_str(), 0777), 0);
    std::string wide;
    for (int i = 0; i < 125; ++i)
        wide += "\xc3\xa9";
    struct Row
    {
        const char* what;
        std::string output;
        std::string audio; // none: no audio written
    };
    const Row rows[] = {
        { "a name of 228 bytes", base + "/" + std::string(224, 'a') + ".mid", {} },
        { "a name of 255 bytes", base + "/" + std::string(251, 'b') + ".mid", {} },
        { "a name of 255 bytes, two to a character", base + "/" + wide + "x.mid", {} },
        { "into a folder whose name is no UTF-8 text", base + "/Lat\xe9in/take.mid", {} },
        { "into such folders, to be made", base + "/Gr\xfc\xdf" "e/neu/take.mid", {} },
        { "a name with an overlong encoding of the end of a text", base + "/take\xc0\x80" + std::string(40, 'd') + ".mid",
          {} },
        { "names of 255 bytes in such a folder, the audio's too", base + "/Lat\xe9in/" + std::string(251, 'c') + ".mid",
          base + "/Lat\xe9in/" + std::string(251, 'c') + ".wav" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::vector<std::string> command { Converter() };
        if (!row.audio.empty())
            command.insert(command.end(), { "--audio", row.audio });
        command.insert(command.end(), { input.getFullPathName().toStdString(), row.output });
        const auto run = RunCommand(command);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        for (const std::string& written : { row.output, row.audio })
        {
            struct stat info {};
            EXPECT_TRUE(written.empty() || (::lstat(written.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0))
                << "not written: a name of " << written.size() - FolderOf(written).size() - 1 << " bytes";
        }
        EXPECT_TRUE(PartialsIn(FolderOf(row.output)).empty());
        // Removed here: the framework's listing of a folder reads a name
        // that ends early as UTF-8 past what it sized for it.
        ::unlink(row.output.c_str());
        ::unlink(row.audio.c_str());
    }
}

// Whether a life beside the scripts (`temp`'s "Owners") lists a file made
// (not only its name) whose path holds `part`: that life, or none.
juce::File LifeListingAFile(const juce::File& temp, const juce::String& part)
{
    for (const juce::File& life : temp.getChildFile("Owners").findChildFiles(juce::File::findFiles, false))
        for (const juce::String& line : juce::StringArray::fromLines(life.loadFileAsString()))
            if (line.startsWith("file ") && line.contains(part))
                return life;
    return {};
}

// A conversion of `input` (a recording that outlasts any test) into
// `output`, run by `before` (a program and its arguments; none: directly),
// its output in `log`, once the life beside the scripts (`temp`'s "Owners")
// lists its temporary file: that life in `life` (none when the run ended
// first).
std::unique_ptr<apptest::ChildProgram> StartListedRun(const juce::File& input, const juce::File& output,
                                                      const juce::File& temp, const juce::File& log, juce::File& life,
                                                      const std::vector<std::string>& before = {})
{
    std::vector<std::string> command = before;
    command.insert(command.end(),
                   { Converter(), input.getFullPathName().toStdString(), output.getFullPathName().toStdString() });
    auto run = std::make_unique<apptest::ChildProgram>(command, log);
    testsupport::WaitUntil([&] { return LifeListingAFile(temp, output.getFileName()) != juce::File() || !run->Running(); },
                           testsupport::WorkWatch({ run->Group() }, false));
    life = LifeListingAFile(temp, output.getFileName());
    return run;
}

// A killed run's file in a folder that is away at the next start cannot be
// judged: its run's life stays, with its list, beside the others, and
// blocks nothing; once the folder is back, the next start removes that
// very file, and the life. Away is a folder moved elsewhere (with or
// without another made at its path), and a mount taken away: a folder of
// the same disk bound at the output's folder, or another file system there
// (the partial at the top of that drive), whose empty mount point is then
// at the same path (on the same device for the bound folder): what is not
// in the folder at that path says nothing of the one that is away.
TEST_F(ConvertToolTest, AKilledRunsFileInAFolderThatIsAwayGoesOnceTheFolderIsBack)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.25) }, {}));
    const juce::File longInput = work.getChildFile("long.wav");
    WriteLongRecording(longInput);
    const juce::File temp = home.GetDataFolder().getChildFile("Modules/Temp");
    const juce::File drive = work.getChildFile("drive");
    const juce::File away = work.getChildFile("drive.away");
    const juce::File point = work.getChildFile("point");
    ASSERT_TRUE(point.createDirectory());
    const juce::File sameDisk = work.getChildFile("same-disk");
    ASSERT_TRUE(sameDisk.createDirectory());
    // Another file system: a folder in shared memory, where that is on
    // another device than the work folder.
    std::unique_ptr<testsupport::ScratchFolder> otherDisk;
    struct stat shared {};
    struct stat ours {};
    if (::stat("/dev/shm", &shared) == 0 && S_ISDIR(shared.st_mode) && ::access("/dev/shm", W_OK) == 0
        && ::stat(work.getFullPathName().toRawUTF8(), &ours) == 0 && shared.st_dev != ours.st_dev)
        otherDisk = std::make_unique<testsupport::ScratchFolder>("tonewire-test", juce::File("/dev/shm"));
    const std::string noNamespace = CanBind() ? "" : "no mount namespace of its own";
    const auto partials = [&](const juce::File& in) { return PartialsIn(in.getFullPathName().toStdString()).size(); };
    struct Way
    {
        const char* what;
        std::string notHere; // why it cannot be had here; empty: it can
        juce::File output; // the killed run's output's folder, as it names it
        juce::File there; // where its partial is while the folder is there
        juce::File awayAt; // and while it is away
        std::function<bool()> goAway, comeBack; // for the test's own view; none: nothing to do
        std::vector<std::string> mounted; // what runs a run that sees the folder there; none: directly
    };
    const Way ways[] = {
        { "a folder moved elsewhere", "", drive.getChildFile("out"), drive.getChildFile("out"),
          away.getChildFile("out"), [&] { return drive.moveFileTo(away); }, [&] { return away.moveFileTo(drive); }, {} },
        { "a folder moved elsewhere, another made at its path", "", drive.getChildFile("out"), drive.getChildFile("out"),
          away.getChildFile("out"),
          [&] { return drive.moveFileTo(away) && drive.getChildFile("out").createDirectory(); },
          [&] { return drive.deleteRecursively() && away.moveFileTo(drive); }, {} },
        { "a folder of the same disk bound at the output's folder, its empty mount point left", noNamespace, point,
          sameDisk, sameDisk, {}, {}, BindingAt(sameDisk, point) },
        { "another file system at the output's folder, the partial at its top, its empty mount point left",
          otherDisk == nullptr ? "no other file system at hand" : noNamespace, point, otherDisk != nullptr ? otherDisk->Get() : juce::File(),
          otherDisk != nullptr ? otherDisk->Get() : juce::File(), {}, {},
          otherDisk != nullptr ? BindingAt(otherDisk->Get(), point) : std::vector<std::string>() },
    };
    for (const Way& way : ways)
    {
        if (!way.notHere.empty())
        {
            std::cout << "not run here (" << way.notHere << "): " << way.what << "\n";
            continue;
        }
        for (const bool asItMakesItsFile : { true, false })
        {
            SCOPED_TRACE(std::string(way.what) + (asItMakesItsFile ? ", killed as it made its file" : ", killed as it converts"));
            ASSERT_TRUE(way.there.createDirectory());
            // Those that an earlier row left, should it have failed.
            const std::size_t others = partials(way.there);
            const std::set<juce::File> before = Lives(temp);
            if (asItMakesItsFile)
            {
                std::vector<std::string> command = way.mounted;
                command.insert(command.end(), { Converter(), input.getFullPathName().toStdString(),
                                                way.output.getChildFile("take.mid").getFullPathName().toStdString() });
                const auto killed = RunCommand(command, {}, false, KilledAsItMakesItsFile("after"));
                EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.output;
            }
            else
            {
                const juce::File log = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
                juce::File life;
                const auto killed = StartListedRun(longInput, way.output.getChildFile("long.mid"), temp, log, life, way.mounted);
                ASSERT_NE(life, juce::File()) << log.loadFileAsString();
                ::kill(-killed->Group(), SIGKILL);
                EXPECT_EQ(killed->WaitWhileWorking(), 128 + SIGKILL);
                log.deleteFile();
            }
            ASSERT_EQ(partials(way.there), others + 1);
            const std::set<juce::File> killedLives = NewLives(before, Lives(temp));
            ASSERT_FALSE(killedLives.empty()) << "it made no life";
            if (way.goAway)
            {
                ASSERT_TRUE(way.goAway());
            }
            for (int run = 1; run <= 2; ++run)
            {
                const auto next = RunConverter({ input.getFullPathName(), work.getChildFile("next.mid").getFullPathName() });
                EXPECT_EQ(next.exitCode, 0) << next.output;
                for (const juce::File& life : killedLives)
                    EXPECT_TRUE(life.existsAsFile()) << "the killed run's life, with its list";
                EXPECT_EQ(partials(way.awayAt), others + 1);
            }
            if (way.comeBack)
            {
                ASSERT_TRUE(way.comeBack());
            }
            const auto next = RunConverter({ input.getFullPathName(), work.getChildFile("next.mid").getFullPathName() },
                                           {}, false, way.mounted);
            EXPECT_EQ(next.exitCode, 0) << next.output;
            EXPECT_EQ(partials(way.there), others) << "the killed run's, its folder back";
            EXPECT_FALSE(AnyThere(killedLives)) << "the killed run's life, its folder back";
        }
    }
}

// A running conversion's life replaced by a copy of itself (a new file with
// the same text, held by nobody) is still its own: a start beside it
// removes nothing of it; and once the conversion is killed, the next start
// removes its file by that copy's list.
TEST_F(ConvertToolTest, ARunningConversionsLifeReplacedByACopyOfItselfIsStillItsOwn)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.25) }, {}));
    const juce::File longInput = work.getChildFile("long.wav");
    WriteLongRecording(longInput);
    const juce::File temp = home.GetDataFolder().getChildFile("Modules/Temp");
    const juce::File folder = work.getChildFile("out");
    ASSERT_TRUE(folder.createDirectory());
    const auto partials = [&] { return PartialsIn(folder.getFullPathName().toStdString()).size(); };
    for (const testsupport::CopyInItsPlace& way : testsupport::kCopiesInItsPlace)
    {
        SCOPED_TRACE(way.what);
        const juce::File log = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
        juce::File life;
        {
            const auto running = StartListedRun(longInput, folder.getChildFile("long.mid"), temp, log, life);
            ASSERT_NE(life, juce::File()) << log.loadFileAsString();
            ASSERT_EQ(testsupport::RunShell(way.command, life.getFullPathName().toStdString()), 0);
            const auto beside = RunConverter({ input.getFullPathName(), work.getChildFile("beside.mid").getFullPathName() });
            EXPECT_EQ(beside.exitCode, 0) << beside.output;
            EXPECT_EQ(partials(), 1u) << "the running conversion's, swept";
            EXPECT_TRUE(life.existsAsFile());
            EXPECT_TRUE(running->Running()) << log.loadFileAsString();
            ::kill(-running->Group(), SIGKILL);
            EXPECT_EQ(running->WaitWhileWorking(), 128 + SIGKILL);
        }
        log.deleteFile();
        const auto next = RunConverter({ input.getFullPathName(), work.getChildFile("next.mid").getFullPathName() });
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(partials(), 0u) << "the killed run's";
        EXPECT_FALSE(life.exists()) << "the killed run's life";
    }
}

TEST_F(ConvertToolTest, OutputsThatAreNotANewOrRegularFileAreRefusedBeforeConverting)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(1.0) }, {}));

    const juce::File hardLink = work.getChildFile("take-link.mid");
    ASSERT_EQ(::link(input.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    const juce::File other = work.getChildFile("other.mid");
    other.replaceWithText("keep me");
    const juce::File symlink = work.getChildFile("symlink.mid");
    ASSERT_TRUE(other.createSymbolicLink(symlink, true));
    const juce::File folder = work.getChildFile("empty-folder");
    folder.createDirectory();
    const juce::File underAFile = other.getChildFile("out.mid");

    struct Case
    {
        juce::File output;
        const char* reason;
    };
    for (const Case& c : { Case { input, "is the input" }, Case { hardLink, "is the input" },
                           Case { symlink, "symbolic link" }, Case { folder, "is a folder" },
                           Case { juce::File("/dev/null"), "not a regular file" },
                           Case { underAFile, "cannot" } })
    {
        SCOPED_TRACE(c.output.getFullPathName());
        ExpectRefused(input, c.output, c.reason);
    }
    EXPECT_TRUE(symlink.isSymbolicLink());
    EXPECT_EQ(other.loadFileAsString(), "keep me");
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_FALSE(underAFile.exists());
    // Refused before the processor ever started: it has written no log.
    EXPECT_FALSE(home.GetLogFile().exists());

    // A regular file in the output's place is replaced.
    const juce::File previous = work.getChildFile("previous.mid");
    previous.replaceWithText("an older result");
    const auto run = RunConverter({ input.getFullPathName(), previous.getFullPathName() });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    juce::MidiFile replaced;
    juce::FileInputStream stream(previous);
    EXPECT_TRUE(replaced.readFrom(stream));
}
} // namespace

namespace
{
TEST_F(ConvertToolTest, LoadsProcessorsIntoSlotsAndWritesTheAudioOutput)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(1.0) }, {}));
    const juce::File mid = work.getChildFile("take.mid");
    const juce::File wav = work.getChildFile("take-out.wav");

    // A known module loads; the audio output has the input's length and
    // rate, two channels, and finite samples (the empty chains pass the
    // input on at the rack's level, so it is not silent).
    const auto run = RunConverter({ "--load", "3=Dynamics", "--audio", wav.getFullPathName(), input.getFullPathName(),
                                    mid.getFullPathName() });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The summary counts the notes the file holds: one here.
    ASSERT_EQ(ReadNotes(mid).size(), 1u);
    EXPECT_TRUE(run.output.contains("Wrote " + mid.getFullPathName() + " (1 note, 1.0 s of audio)\n")) << run.output;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(wav));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 32u);
    EXPECT_TRUE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->lengthInSamples, 44100);
    juce::AudioBuffer<float> audio(2, static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    float peak = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            ASSERT_TRUE(std::isfinite(audio.getSample(channel, i)));
            peak = std::max(peak, std::abs(audio.getSample(channel, i)));
        }
    EXPECT_GT(peak, 0.0f);

    // Loads that cannot be made say why in one line, before any output. A
    // slot takes the names of its row alone; a name or slot from the user is
    // quoted readably: at most 80 characters, a line break as an escape.
    struct Refusal
    {
        juce::String load;
        juce::String says;
    };
    const juce::String chains = "it goes into 12 to 27 (the three chains and the master slots)";
    const juce::String longName = juce::String::repeatedString("x", 300);
    const Refusal refusals[] = {
        { "12=No Such Module",
          "cannot load \"No Such Module\" into slot 12: no module of that name exists for this slot" },
        { "1=MDA Piano", "cannot load \"MDA Piano\" into slot 1: it is not one of the names slot 1 takes: " + chains },
        { "3=MDA Piano", "slot 3 takes: " + chains },
        { "29=MDA Piano", "slot 29 takes: " + chains },
        { "12=Dynamics", "slot 12 takes: it goes into 3 to 6 (the MIDI machines)" },
        { "12=MIDI Output", "slot 12 takes: it goes into 3 to 6 (the MIDI machines)" },
        { "12=Tonewire 2", "slot 12 takes: it goes into 1 (the tracker)" },
        { "12=LiveTrack", "slot 12 takes: it goes into 29 (the display slot)" },
        { "27=Cabinet 1 (1_1801053456648607582)", "slot 27 takes: it goes into 23 and 26 (the amp and reverb cabinets)" },
        { "27=Cabinet 7 (1_42)", "slot 27 takes: it goes into 23 and 26 (the amp and reverb cabinets)" },
        { "23=Reverb", "slot 23 takes: it goes into 27 (the reverb)" },
        // A synthesised cabinet's or reverb's number without its brackets.
        { "23=1_12345", "cannot load \"1_12345\" into slot 23: no module of that name exists for this slot (a "
                        "synthesised cabinet is named with its number in brackets: \"Cabinet 7 (1_12345)\" or "
                        "\"(1_12345)\") (--help lists the names)" },
        { "27=100_42", "cannot load \"100_42\" into slot 27: no module of that name exists for this slot (a "
                       "synthesised reverb is named with its number in brackets: \"Reverb (100_42)\" or \"(100_42)\") "
                       "(--help lists the names)" },
        { "27=1_12345", "into slot 27: no module of that name exists for this slot (--help lists the names)" },
        { "23=100_42", "into slot 23: no module of that name exists for this slot (--help lists the names)" },
        // A built-in module that no row lists.
        { "12=mda Piano", "cannot load \"mda Piano\" into slot 12: it is not one of the names slot 12 takes (--help" },
        { "12=" + longName, "cannot load \"" + longName.substring(0, 80) + juce::String::fromUTF8("\xe2\x80\xa6")
                                + "\" into slot 12: no module of that name" },
        { "12=Line\nBreak", "cannot load \"Line\\nBreak\" into slot 12: no module of that name" },
        { "99=Dynamics", "--load 99=Dynamics: the player runs no slot 99" },
        { "8=MDA Piano", "the player runs no slot 8" },
        { "12", "--load needs SLOT=NAME" },
        { "=Dynamics", "--load needs SLOT=NAME" },
        { "100=Dynamics", "--load needs SLOT=NAME" },
        { "x=Dynamics", "--load needs SLOT=NAME" },
    };
    const juce::File mid2 = work.getChildFile("refused.mid");
    const juce::File wav2 = work.getChildFile("refused.wav");
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.load);
        const auto run = RunConverter({ "--load", r.load, "--audio", wav2.getFullPathName(), input.getFullPathName(),
                                        mid2.getFullPathName() });
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.trim().indexOfChar('\n'), -1) << run.output;
        EXPECT_TRUE(run.output.startsWith("tonewire-convert: ") && run.output.contains(r.says)) << run.output;
        EXPECT_FALSE(mid2.exists());
        EXPECT_FALSE(wav2.exists());
    }
    EXPECT_NE(RunConverter({ "--audio", mid.getFullPathName(), input.getFullPathName(), mid.getFullPathName() }).exitCode,
              0);
}

// An LV2 effect from Debian, found through the records of a plug-in scan,
// plays in chain 1: the converter makes it for the recording's rate, and
// its reverb rings on after the input stops.
TEST_F(ConvertToolTest, HostsAnInstalledLv2EffectInAChain)
{
    if (!juce::File("/usr/lib/lv2/DragonflyRoomReverb.lv2").isDirectory())
        GTEST_SKIP() << "dragonfly-reverb-lv2 is not installed (scripts/setup.sh --tests installs it)";
    ASSERT_TRUE(RecordScan("LV2_DragonflyRoomReverb", "LV2:urn:dragonfly:room"));

    constexpr int kRate = 48000;
    std::vector<float> take = Resample(CarriedExcerpt(1.0), 44100.0, kRate);
    take.resize(2 * kRate, 0.0f); // the input stops at 1 s
    WavHeader header;
    header.rate = kRate;
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, header, Encode({ take }, header));
    const juce::File wav = work.getChildFile("room.wav");
    const auto run = RunConverter({ "--load", "12=Dragonfly Room Reverb (LV2)", "--audio", wav.getFullPathName(),
                                    input.getFullPathName(), work.getChildFile("room.mid").getFullPathName() });
    ASSERT_EQ(run.exitCode, 0) << run.output;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(wav));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, kRate);
    juce::AudioBuffer<float> audio(2, static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    double during = 0.0, after = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = audio.getSample(c, i);
            ASSERT_TRUE(std::isfinite(x)) << i;
            (i < kRate ? during : after) += static_cast<double>(x) * x;
        }
    EXPECT_GT(during, 1.0);
    // Chains 2 and 3 pass the input on and fall silent with it (exactly:
    // see the cabinet and reverb test): what sounds in the second half is
    // the room's tail, at the chain's gain.
    EXPECT_GT(after, 1e-7 * during);
}

// A hosted plug-in whose toolkit needs a display aborts the whole process
// on a machine without one (exit 134); the run left its two hidden
// ".partial" files behind.
TEST_F(ConvertToolTest, APluginThatAbortsTheRunLeavesNoFile)
{
    if (!juce::File("/usr/lib/lv2/synthv1.lv2").isDirectory())
        GTEST_SKIP() << "synthv1-lv2 is not installed (scripts/setup.sh --tests installs it)";
    ASSERT_TRUE(RecordScan("LV2_synthv1", "LV2:http://synthv1.sourceforge.net/lv2"));
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(1.0) }, {}));
    const juce::File made = work.getChildFile("made");
    const apptest::ScopedEnvironment noDisplay("DISPLAY", "");
    const auto run = RunConverter({ "--load", "12=synthv1 (LV2)", "--audio",
                                    made.getChildFile("out.wav").getFullPathName(), input.getFullPathName(),
                                    made.getChildFile("out.mid").getFullPathName() });
    if (run.exitCode == 0)
        GTEST_SKIP() << "the plug-in runs without a display here";
    EXPECT_EQ(run.exitCode, 128 + SIGABRT) << run.output;
    EXPECT_FALSE(made.exists()) << "left behind: "
                                << made.findChildFiles(juce::File::findFilesAndDirectories, true).size() << " entries";
    // The clean-up hands the abort on to the crash report.
    EXPECT_TRUE(apptest::ReadLogLines(home.GetLogFile()).contains("Crash:"));
}

// A patch saved by the controller gives the same MIDI and audio as loading
// its modules by name; a file that is no patch is refused before anything
// runs.
TEST_F(ConvertToolTest, APatchSoundsLikeItsModulesLoadedByName)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(1.0) }, {}));
    const juce::StringArray loads { "4=Arpeggiator", "20=DudarErar", "24=Peak Limiter" };

    const juce::File patch = work.getChildFile("Saved.opatch");
    {
        ScopedUserHome home;
        Tw2AudioProcessor processor(0);
        TonewireInterface& controller = processor.GetController();
        ASSERT_TRUE(apptest::RunQueuedCommands(controller));
        for (const juce::String& load : loads)
            ASSERT_EQ(controller.LoadPluginIntoSlot(load.getIntValue(), load.getIntValue() == 4 ? 2 : 1,
                                                    load.fromFirstOccurrenceOf("=", false, false), {}),
                      "");
        ASSERT_TRUE(controller.WritePatchFile("Saved"));
        ASSERT_TRUE(controller.GetUserFolder("Patches").getChildFile("Saved.opatch").copyFileTo(patch));

        // Characters XML does not allow, which the framework writes as
        // references, saved by the controller.
        juce::String controls;
        for (juce::juce_wchar c = 1; c < 0x20; ++c)
            controls += juce::String::charToString(c);
        juce::XmlElement withControls("patch");
        withControls.createNewChildElement("description")
            ->setAttribute("value", controls + juce::String::charToString(0xfffe) + juce::String::charToString(0xffff));
        ASSERT_TRUE(controller.LoadPatch(&withControls));
        ASSERT_TRUE(controller.WritePatchFile("Controls"));
        ASSERT_TRUE(controller.GetUserFolder("Patches").getChildFile("Controls.opatch").copyFileTo(work.getChildFile("Controls.opatch")));
        // A factory patch as earlier builds wrote it, with a reference to a
        // control character in its text.
        const juce::File piano = controller.GetUserFolder("Patches").getChildFile("Acoustic Piano.opatch");
        ASSERT_TRUE(piano.loadFileAsString().contains("Built-in Piano."));
        ASSERT_TRUE(work.getChildFile("Old.opatch").replaceWithText(
            piano.loadFileAsString().replace("Built-in Piano.", "Built-in&#11;Piano.")));
    }
    for (const char* name : { "Controls.opatch", "Old.opatch" })
    {
        const juce::File mid = work.getChildFile("opened.mid");
        const auto run = RunConverter({ "--patch", work.getChildFile(name).getFullPathName(), input.getFullPathName(),
                                        mid.getFullPathName() });
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.output;
        EXPECT_FALSE(run.output.contains("cannot load patch")) << run.output;
        EXPECT_TRUE(mid.deleteFile());
    }

    juce::StringArray byName;
    for (const juce::String& load : loads)
        byName.addArray({ "--load", load });
    const juce::File midA = work.getChildFile("a.mid"), wavA = work.getChildFile("a.wav");
    const juce::File midB = work.getChildFile("b.mid"), wavB = work.getChildFile("b.wav");
    juce::StringArray first = byName;
    first.addArray({ "--audio", wavA.getFullPathName(), input.getFullPathName(), midA.getFullPathName() });
    const auto runA = RunConverter(first);
    ASSERT_EQ(runA.exitCode, 0) << runA.output;
    const auto runB = RunConverter({ "--patch", patch.getFullPathName(), "--audio", wavB.getFullPathName(),
                                     input.getFullPathName(), midB.getFullPathName() });
    ASSERT_EQ(runB.exitCode, 0) << runB.output;

    juce::MemoryBlock a, b;
    ASSERT_TRUE(midA.loadFileAsData(a));
    ASSERT_TRUE(midB.loadFileAsData(b));
    EXPECT_EQ(a, b) << "MIDI differs";
    ASSERT_TRUE(wavA.loadFileAsData(a));
    ASSERT_TRUE(wavB.loadFileAsData(b));
    EXPECT_EQ(a, b) << "audio differs";
    EXPECT_GT(ReadNotes(midB, nullptr).size(), 0u);

    // Files that are no patch: one line that names the file and the fault,
    // and no output.
    juce::String deep;
    for (int i = 0; i < 50000; ++i)
        deep << "<a>";
    const std::pair<juce::String, juce::String> broken[] = {
        { "<patch><unclosed></patch>", "not a patch file: it is not well-formed XML: mismatched tag at line 1" },
        { "<patch>" + deep, "not a patch file: it nests deeper than 256 elements" },
        // Applied as a patch, it used to empty every slot and end with 0.
        { "<settings><VALUE name='x' val='1'/></settings>",
          "not a patch file: its root element is <settings>, not <patch>" },
        { "<PATCH><reverb value='Reverb'/></PATCH>", "not a patch file: its root element is <PATCH>, not <patch>" },
        // The framework's parser never ended on this one.
        { "<patch><?>x<?>y</patch>", "not a patch file: it is not well-formed XML" },
        // Only a byte-order mark: its decoder read the byte after it.
        { juce::String::charToString(0xfeff), "not a patch file: it holds no element" },
    };
    for (const auto& [text, reason] : broken)
    {
        const juce::File file = work.getChildFile("broken.opatch");
        ASSERT_TRUE(file.replaceWithText(text));
        const juce::File midC = work.getChildFile("c.mid");
        const auto runC = RunConverter({ "--patch", file.getFullPathName(), input.getFullPathName(), midC.getFullPathName() });
        EXPECT_NE(runC.exitCode, 0) << reason;
        EXPECT_TRUE(runC.output.contains("cannot load patch \"" + file.getFullPathName() + "\": " + reason)) << runC.output;
        EXPECT_FALSE(midC.exists()) << reason;
    }

    // What such a line quotes stays one line of readable length: a line
    // break in the file's name is shown as an escape, and a root element's
    // name of a megabyte does not make a line of a megabyte.
    for (const auto& [name, text] : { std::pair { juce::String("line\nbreak.opatch"), juce::String("<settings/>") },
                                      std::pair { juce::String("long-root.opatch"),
                                                  "<" + juce::String::repeatedString("r", 1 << 20) + "/>" } })
    {
        const juce::File file = work.getChildFile(name);
        ASSERT_TRUE(file.replaceWithText(text));
        const auto run = RunConverter({ "--patch", file.getFullPathName(), input.getFullPathName(),
                                        work.getChildFile("e.mid").getFullPathName() });
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(run.output.trimEnd().indexOfChar('\n'), -1) << run.output.substring(0, 200);
        EXPECT_LE(run.output.length(), messagetext::kLineLength + 40) << run.output.substring(0, 200);
        EXPECT_TRUE(run.output.startsWith("tonewire-convert: cannot load patch \""
                                          + file.getFullPathName().replace("\n", "\\n") + "\": not a patch file: "))
            << run.output.substring(0, 200);
        file.deleteFile();
    }

    // A damaged module state (it used to end in an uncaught std::bad_alloc)
    // is refused for its slot alone, and a module of another slot loads
    // where the patch puts it: one warning each, and the conversion goes on.
    const juce::File damaged = work.getChildFile("damaged.opatch");
    ASSERT_TRUE(damaged.replaceWithText("<patch><midimachine1 value='Transposer'/><midimachine1-state value='-5.AAAA'/>"
                                        "<reverb value='Tonewire 2'/></patch>"));
    const juce::File midD = work.getChildFile("d.mid");
    const auto runD = RunConverter({ "--patch", damaged.getFullPathName(), input.getFullPathName(), midD.getFullPathName() });
    EXPECT_EQ(runD.exitCode, 0) << runD.output;
    const juce::String patchWarning = "warning: patch \"" + damaged.getFullPathName() + "\": module ";
    EXPECT_TRUE(runD.output.contains(patchWarning
                                     + "Transposer (slot 3): the state text's size \"-5\" is not a count of "
                                       "bytes; the module keeps its defaults"))
        << runD.output;
    EXPECT_TRUE(runD.output.contains(patchWarning
                                     + "Tonewire 2 (slot 27): it is not one of the names slot 27 takes: it goes into 1 "
                                       "(the tracker); the module loads there all the same\n"))
        << runD.output;
    EXPECT_TRUE(midD.existsAsFile());
}

// A cabinet and a reverb loaded by their numbered names into the master
// slots change the sound, stay finite, and ring on after the input stops
// for as long as their impulses last.
TEST_F(ConvertToolTest, CabinetAndReverbSoundInTheirSlotsAndTheirTailsDieAway)
{
    constexpr double kRate = 44100.0;
    std::vector<float> take = CarriedExcerpt(1.0);
    ASSERT_EQ(take.size(), 44100u);
    take.resize(take.size() + static_cast<size_t>(1.5 * kRate), 0.0f); // the input stops at 1 s
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ take }, {}));

    const auto render = [&](const juce::String& load, const juce::String& name) {
        const juce::File wav = work.getChildFile(name + ".wav");
        juce::StringArray arguments;
        if (load.isNotEmpty())
            arguments.addArray({ "--load", load });
        arguments.addArray({ "--audio", wav.getFullPathName(), input.getFullPathName(),
                             work.getChildFile(name + ".mid").getFullPathName() });
        const auto run = RunConverter(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(wav));
        juce::AudioBuffer<float> audio(2, static_cast<int>(take.size()));
        audio.clear();
        if (reader != nullptr)
            reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    };
    const auto energy = [](const juce::AudioBuffer<float>& audio, double from, double to) {
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = static_cast<int>(from * kRate); i < static_cast<int>(to * kRate); ++i)
                sum += static_cast<double>(audio.getSample(c, i)) * audio.getSample(c, i);
        return sum;
    };

    const auto dry = render({}, "dry");
    ASSERT_GT(energy(dry, 0.0, 1.0), 0.0);
    EXPECT_EQ(energy(dry, 1.0, 2.5), 0.0);

    struct Case
    {
        const char* load;
        double ringsUntil; // s after the input stops: the impulse's length, and a little
    };
    for (const Case c : { Case { "26=Cabinet 1 (1_1801053456648607582)", 0.03 },
                          Case { "27=Reverb (100_2751769258435193524)", 0.5 } })
    {
        SCOPED_TRACE(c.load);
        const auto wet = render(c.load, juce::String(c.load).substring(0, 2));
        double difference = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < wet.getNumSamples(); ++i)
            {
                ASSERT_TRUE(std::isfinite(wet.getSample(ch, i)));
                difference = std::max(difference, static_cast<double>(std::abs(wet.getSample(ch, i) - dry.getSample(ch, i))));
            }
        EXPECT_GT(difference, 0.01);
        const double tail = energy(wet, 1.0, 1.0 + c.ringsUntil);
        EXPECT_GT(tail, 1e-4 * energy(wet, 1.0 - c.ringsUntil, 1.0));
        EXPECT_LT(energy(wet, 1.0 + c.ringsUntil, 2.5), 1e-9 * tail);
    }
}
} // namespace

namespace
{
// Every factory patch of both instruments through the converter: it plays,
// says in one warning line per module which of the patch's modules this
// system does not have, and stays below -1 dBFS. The input holds the
// loudest moments of the carried recordings for every patch: of all seven,
// pub_mono_clean drives each patch highest, and its parts from 3.5 to 4.6 s
// (where the patches with a cabinet or an amp chain peak) and from 9.2 to
// 9.6 s (its own peak, where the dry ones do) give the same peak as the
// whole recording.
TEST_F(ConvertToolTest, EveryFactoryPatchPlaysBelowMinusOneDbfsAndNamesTheModulesItLacks)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> recording(formats.createReaderFor(CarriedRecording()));
    ASSERT_NE(recording, nullptr);
    std::vector<float> loudest;
    for (const auto& [from, to] : { std::pair { 3.5, 4.6 }, std::pair { 9.2, 9.6 } })
    {
        juce::AudioBuffer<float> part(1, static_cast<int>((to - from) * 44100.0));
        recording->read(&part, 0, part.getNumSamples(), static_cast<juce::int64>(from * 44100.0), true, false);
        loudest.insert(loudest.end(), part.getReadPointer(0), part.getReadPointer(0) + part.getNumSamples());
    }
    const juce::File input = work.getChildFile("loudest.wav");
    WriteWav(input, {}, Encode({ loudest }, {}));

    int patches = 0;
    for (const int code : { TonewireInterface::kGuitar, TonewireInterface::kBass })
    {
        const juce::File folder = work.getChildFile("factory-" + juce::String(code));
        {
            ScopedUserHome factoryHome;
            TonewireInterface controller(code, code == TonewireInterface::kBass ? "Lowwire" : "Tonewire", "2.8.0",
                                         "Standalone", juce::AudioProcessor::wrapperType_LV2, 0, "");
            ASSERT_TRUE(controller.GetUserFolder("Patches").copyDirectoryTo(folder));
        }
        for (const juce::File& patch : folder.findChildFiles(juce::File::findFiles, false, "*.opatch"))
        {
            SCOPED_TRACE(patch.getFileName());
            ++patches;
            const juce::File wav = work.getChildFile("factory.wav");
            const juce::File midi = work.getChildFile("factory.mid");
            const auto run = RunConverter({ "--patch", patch.getFullPathName(), "--audio", wav.getFullPathName(),
                                            input.getFullPathName(), midi.getFullPathName() },
                                          {}, true);
            ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
            juce::StringArray wrote;
            wrote.addLines(run.output);
            wrote.removeEmptyStrings();
            ASSERT_EQ(wrote.size(), 2) << run.output;
            EXPECT_TRUE(wrote[0].startsWith("Wrote " + midi.getFullPathName())) << wrote[0];
            EXPECT_TRUE(wrote[1].startsWith("Wrote " + wav.getFullPathName())) << wrote[1];

            juce::StringArray absent;
            const auto xml = juce::XmlDocument::parse(patch);
            ASSERT_NE(xml, nullptr);
            for (const auto* entry : xml->getChildIterator())
                if (apptest::FactoryModulesNotHere().contains(entry->getStringAttribute("value"))
                    && !entry->getTagName().endsWith("-32"))
                    absent.add(entry->getStringAttribute("value"));
            juce::StringArray warnings;
            warnings.addLines(run.errors);
            warnings.removeEmptyStrings();
            juce::StringArray named;
            for (const juce::String& warning : warnings)
            {
                EXPECT_TRUE(warning.startsWith("tonewire-convert: warning: patch ")
                            && warning.endsWith("no module of that name exists for this slot; the slot stays empty"))
                    << warning;
                named.add(warning.fromFirstOccurrenceOf(": module ", false, false).upToFirstOccurrenceOf(" (slot ", false, false));
            }
            named.sort(false);
            absent.sort(false);
            EXPECT_EQ(named, absent) << run.errors;

            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(wav));
            ASSERT_NE(reader, nullptr);
            juce::AudioBuffer<float> audio(2, static_cast<int>(reader->lengthInSamples));
            reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
            reader.reset();
            const float peak = std::max(audio.getMagnitude(0, 0, audio.getNumSamples()),
                                        audio.getMagnitude(1, 0, audio.getNumSamples()));
            EXPECT_GT(peak, 0.1f);
            EXPECT_LE(peak, juce::Decibels::decibelsToGain(-1.0f));
        }
    }
    EXPECT_EQ(patches, 35);
}
} // namespace

namespace
{
// Raw 32-bit floats, NaNs and infinities kept (Encode clamps).
juce::MemoryBlock EncodeFloats(const std::vector<std::vector<float>>& channels)
{
    juce::MemoryOutputStream out;
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const auto& channel : channels)
        {
            juce::uint32 word;
            std::memcpy(&word, &channel[i], 4);
            PutLE(out, word, 4);
        }
    return out.getMemoryBlock();
}

bool AllFinite(const juce::File& wav)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(wav));
    if (reader == nullptr)
        return false;
    juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (!std::isfinite(audio.getSample(c, i)))
                return false;
    return true;
}

juce::StringArray WarningLines(const juce::String& output)
{
    juce::StringArray lines;
    lines.addLines(output);
    juce::StringArray warnings;
    for (const auto& line : lines)
        if (line.startsWith("tonewire-convert: warning: "))
            warnings.add(line);
    return warnings;
}

// A damaged or hand-edited patch cannot make the output deafening or turn
// it over: each output level is held to its parameter's range (0 to 2, the
// master mix 0 to 1) with one warning line, and the patch then sounds as
// the patch with the held value does; a level that is no number leaves the
// level as it was.
TEST_F(ConvertToolTest, PatchLevelsAreHeldToTheirRanges)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(1.0) }, {}));
    const auto render = [&](const juce::String& entry, const juce::String& name) {
        const juce::File patch = work.getChildFile(name + ".opatch");
        EXPECT_TRUE(patch.replaceWithText("<patch>" + entry + "</patch>"));
        const juce::File wav = work.getChildFile(name + ".wav");
        auto run = RunConverter({ "--patch", patch.getFullPathName(), "--audio", wav.getFullPathName(),
                                  input.getFullPathName(), work.getChildFile(name + ".mid").getFullPathName() });
        juce::MemoryBlock audio;
        wav.loadFileAsData(audio);
        return std::make_tuple(run, audio, patch);
    };

    struct Case
    {
        const char* key;
        const char* value;
        const char* heldAt; // nullptr: no number, the entry has no effect
    };
    const Case cases[] = {
        { "master-gain", "1e30", "2" },  { "master-gain", "1000", "2" },     { "master-gain", "-5", "0" },
        { "instrument-gain", "1e30", "2" }, { "amp-gain", "-0.5", "0" },     { "master-mix", "1e30", "1" },
        { "master-mix", "2", "1" },      { "master-gain", "nan", nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(juce::String(c.key) + "=" + c.value);
        const juce::String key(c.key);
        const auto [run, audio, patch] = render("<" + key + " value='" + c.value + "'/>", "damaged");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const juce::String says = c.heldAt != nullptr
                                      ? key + " \"" + c.value + "\" is held at " + c.heldAt
                                      : key + " \"" + c.value + "\" is no number; the level stays as it was";
        EXPECT_EQ(WarningLines(run.output),
                  juce::StringArray("tonewire-convert: warning: patch \"" + patch.getFullPathName() + "\": " + says));
        EXPECT_TRUE(AllFinite(work.getChildFile("damaged.wav")));

        const juce::String same = c.heldAt != nullptr ? "<" + key + " value='" + c.heldAt + "'/>" : juce::String();
        const auto [reference, referenceAudio, referencePatch] = render(same, "reference");
        ASSERT_EQ(reference.exitCode, 0) << reference.output;
        EXPECT_TRUE(WarningLines(reference.output).isEmpty()) << reference.output;
        EXPECT_EQ(audio, referenceAudio) << "the patch does not sound as the held value";
    }
}

// --load of a cabinet or reverb whose impulse file is refused, or of "Bass
// MOD" whose model file is missing or refused: the module loads without it
// and passes its audio on (as in the plug-in), the run ends with 0, and the
// refusal that the log holds is printed too, in one line; a patch that names
// them says the same, once for each module.
TEST_F(ConvertToolTest, ALoadedModuleThatRefusesItsFileSaysSo)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.5) }, {}));
    const juce::File data = home.GetDataFolder();
    for (const char* folder : { "cabinets", "reverbs", "RAWModels" })
        ASSERT_TRUE(data.getChildFile(folder).createDirectory());
    ASSERT_TRUE(data.getChildFile("cabinets/broken.wav").replaceWithText("not audio"));
    ASSERT_TRUE(data.getChildFile("reverbs/broken.wav").replaceWithText("not audio"));
    ASSERT_TRUE(home.GetSettingsFile().replaceWithText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"cabinets\" val=\""
        + data.getChildFile("cabinets").getFullPathName() + "\"/>\n  <VALUE name=\"reverbs\" val=\""
        + data.getChildFile("reverbs").getFullPathName() + "\"/>\n</PROPERTIES>\n"));

    const juce::File model = data.getChildFile("RAWModels/fingerbass");
    struct Case
    {
        const char* load;
        const char* model; // what the model file holds; null: there is none
        juce::String says;
    };
    const Case cases[] = {
        { "23=broken", nullptr, "\"broken\" in slot 23: refused impulse file "
                           + data.getChildFile("cabinets/broken.wav").getFullPathName() + ": it is not an audio file" },
        { "27=broken", nullptr, "\"broken\" in slot 27: refused impulse file "
                           + data.getChildFile("reverbs/broken.wav").getFullPathName() + ": it is not an audio file" },
        { "12=Bass MOD", nullptr, "\"Bass MOD\" in slot 12: model file refused: " + model.getFullPathName()
                                      + ": no such file; " },
        { "12=Bass MOD", "no model stream",
          "\"Bass MOD\" in slot 12: model file refused: " + model.getFullPathName() + ": " },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.load);
        ASSERT_TRUE(c.model != nullptr ? model.replaceWithText(c.model) : model.deleteFile());
        const juce::File wav = work.getChildFile("out.wav");
        const auto run = RunConverter({ "--load", c.load, "--audio", wav.getFullPathName(), input.getFullPathName(),
                                        work.getChildFile("out.mid").getFullPathName() });
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const juce::StringArray warnings = WarningLines(run.output);
        ASSERT_EQ(warnings.size(), 1) << run.output;
        EXPECT_TRUE(warnings[0].startsWith("tonewire-convert: warning: " + c.says)) << warnings[0];
        EXPECT_TRUE(warnings[0].endsWith("; the module loads without it and passes its audio on")) << warnings[0];
        EXPECT_TRUE(AllFinite(wav));
    }
    EXPECT_EQ(model.loadFileAsString(), "no model stream");

    ASSERT_TRUE(model.deleteFile());
    const juce::File patch = work.getChildFile("broken.opatch");
    ASSERT_TRUE(patch.replaceWithText("<patch><instrument-64 value='RAW Finger Bass'/><amp-cabinet value='broken'/>"
                                      "<reverb value='broken'/></patch>"));
    const auto run = RunConverter({ "--patch", patch.getFullPathName(), input.getFullPathName(),
                                    work.getChildFile("out.mid").getFullPathName() });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const juce::String prefix = "tonewire-convert: warning: patch \"" + patch.getFullPathName() + "\": module ";
    EXPECT_EQ(WarningLines(run.output),
              juce::StringArray(prefix + "RAW Finger Bass (slot 8): model file refused: " + model.getFullPathName()
                                    + ": no such file; the module loads without it and passes its audio on",
                                prefix + "broken (slot 23): refused impulse file "
                                    + data.getChildFile("cabinets/broken.wav").getFullPathName()
                                    + ": it is not an audio file this program can read (WAV, AIFF, FLAC or Ogg "
                                      "Vorbis); the module loads without it and passes its audio on",
                                prefix + "broken (slot 27): refused impulse file "
                                    + data.getChildFile("reverbs/broken.wav").getFullPathName()
                                    + ": it is not an audio file this program can read (WAV, AIFF, FLAC or Ogg "
                                      "Vorbis); the module loads without it and passes its audio on"));
}

// A stop that another program sends while a script runs, in its trial at
// a start or in its load into a slot, is one strike, which costs the
// script nothing yet: the next run tries it again and it loads, and a load
// that came back clears the strike, so that the same stop another day is
// no second one. A start sweeps what
// runs that ended left in the folder's "Temp", and leaves what running
// programs use there.
TEST_F(ConvertToolTest, AStopWhileAScriptRunsCostsItNothingAndAStartSweepsWhatEndedRunsLeft)
{
    const auto [input, mid, flag, spinning, temp, tool] = WithASpinningScript();
    ASSERT_FALSE(HasFailure());

    struct Step
    {
        const char* what;
        bool stop; // the script spins, and the run is stopped with SIGINT
    };
    const Step steps[] = {
        { "stopped in its trial at the start", true },
        { "the next run", false },
        { "stopped in its load into the slot", true },
        { "the run after that", false },
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (!step.stop)
        {
            ASSERT_TRUE(flag.deleteFile());
            // What an ended run left, and what a running program uses.
            ASSERT_TRUE(temp.getChildFile("Owners/endedendedendedx").replaceWithText(""));
            ASSERT_TRUE(temp.getChildFile("Spins.endedendedendedx-1.dylib").replaceWithText("left"));
            ASSERT_TRUE(temp.getChildFile("Build/Tmp.endedendedendedx.3/Script.cpp").create());
            const int running = platform::CreateHeld(
                temp.getChildFile("Owners/runningrunningru").getFullPathName().toRawUTF8(), 0600);
            ASSERT_GE(running, 0);
            ASSERT_TRUE(temp.getChildFile("Spins.runningrunningru-1.dylib").replaceWithText("in use"));
            const auto run = RunConverter({ "--load", "12=Spins.cpp", input.getFullPathName(), mid.getFullPathName() });
            close(running);
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_FALSE(run.output.contains("Spins.cpp")) << run.output;
            EXPECT_FALSE(temp.getChildFile("Spins.endedendedendedx-1.dylib").exists());
            EXPECT_FALSE(temp.getChildFile("Build/Tmp.endedendedendedx.3").exists());
            EXPECT_FALSE(temp.getChildFile("Owners/endedendedendedx").exists());
            EXPECT_TRUE(temp.getChildFile("Spins.runningrunningru-1.dylib").existsAsFile());
            temp.getChildFile("Spins.runningrunningru-1.dylib").deleteFile();
            temp.getChildFile("Owners/runningrunningru").deleteFile();
            continue;
        }
        ASSERT_TRUE(flag.create());
        spinning.deleteFile();
        const juce::File output = apptest::TestRoot().getNonexistentChildFile("converter-output", ".txt", false);
        {
            apptest::ChildProgram converter({ tool, "--load", "12=Spins.cpp", input.getFullPathName().toStdString(),
                                              mid.getFullPathName().toStdString() },
                                            output);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return spinning.existsAsFile() || !converter.Running(); },
                                               testsupport::WorkWatch({ converter.Group() }, false)));
            ASSERT_TRUE(spinning.existsAsFile()) << output.loadFileAsString();
            converter.Signal(SIGINT);
            EXPECT_EQ(converter.WaitWhileWorking(), 128 + SIGINT) << output.loadFileAsString();
        }
        output.deleteFile();
    }
}

// The script effects of the "Modules" folder at start. TonewireScript.h
// there as a FIFO or a link to /dev/zero neither holds nor floods a start:
// it is left alone, the log says so, and scripts compile all the same. A
// library in the folder loads by its name, NAME.dylib or NAME.so. A
// script that does not load gets the first line of its reason on the
// terminal. A failed compile is remembered: a second start runs no compiler
// for 100 failing sources, until one of them changes.
TEST_F(ConvertToolTest, ScriptsNeitherHoldAStartNorHideWhyTheyFailAndAFailureCompilesOnce)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.25) }, {}));
    const juce::File mid = work.getChildFile("take.mid");
    const juce::File modules = home.GetDataFolder().getChildFile("Modules");
    ASSERT_TRUE(modules.createDirectory());
    const juce::File header = modules.getChildFile("TonewireScript.h");
    const juce::File echo = modules.getChildFile("Echo.cpp");
    const juce::String echoText = apptest::SourceRoot().getChildFile("data/scripts/Echo.cpp").loadFileAsString();
    ASSERT_TRUE(echoText.contains("Construct"));
    // A compile that fails writes its source's failure record anew (a new
    // file in Temp): records that a start leaves as they were saw no
    // compiler. (Not TMPDIR's time: a sanitizer's runtime writes there at
    // every start of the converter.)
    const juce::File temp = modules.getChildFile("Temp");
    const auto touched = [&temp] {
        std::vector<std::tuple<std::string, ino_t, std::int64_t, std::int64_t>> records;
        for (const juce::File& f : temp.findChildFiles(juce::File::findFiles, false, "*.failed"))
        {
            struct stat info {};
            lstat(f.getFullPathName().toRawUTF8(), &info);
            records.emplace_back(f.getFileName().toStdString(), info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        }
        std::sort(records.begin(), records.end());
        return records;
    };
    // A start that waits on a file stops working; one that fills the
    // memory works far longer than compiling a few scripts.
    const testsupport::WorkLimits limits { 20.0, 300.0 };
    const auto convert = [&](const juce::String& load) {
        return RunConverter({ "--load", load, input.getFullPathName(), mid.getFullPathName() }, limits);
    };

    struct HeaderCase
    {
        const char* what;
        std::function<int(const char*)> make;
        mode_t kind;
    };
    const HeaderCase headers[] = {
        { "a FIFO", [](const char* path) { return mkfifo(path, 0600); }, S_IFIFO },
        { "a link to /dev/zero", [](const char* path) { return symlink("/dev/zero", path); }, S_IFLNK },
    };
    for (const HeaderCase& c : headers)
    {
        SCOPED_TRACE(c.what);
        header.deleteFile();
        ASSERT_EQ(c.make(header.getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE(echo.replaceWithText(echoText + "// " + c.what + "\n")); // compiled at this start
        const auto run = convert("12=Echo.cpp");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        struct stat info {};
        ASSERT_EQ(lstat(header.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.kind) << "the header was replaced";
        EXPECT_TRUE(apptest::ReadLogLines(home.GetLogFile())
                        .joinIntoString("\n")
                        .contains("Script header " + header.getFullPathName() + " is not a regular file"));
    }

    // A library placed in the folder loads by its file name, by either name
    // a library has here.
    const juce::File library = work.getChildFile("Prebuilt.so");
    juce::ChildProcess gcc;
    ASSERT_TRUE(gcc.start(juce::StringArray {
        "/usr/bin/gcc", "-shared", "-fPIC", "-iquote",
        apptest::SourceRoot().getChildFile("data/scripts").getFullPathName(), "-x", "c++",
        apptest::SourceRoot().getChildFile("data/scripts/Echo.cpp").getFullPathName(), "-o", library.getFullPathName() }));
    ASSERT_EQ(gcc.readAllProcessOutput(), "");
    for (const char* name : { "Prebuilt.dylib", "Prebuilt.so" })
        ASSERT_TRUE(library.copyFileTo(modules.getChildFile(name)));
    const auto libraries = RunConverter({ "--load", "12=Prebuilt.dylib", "--load", "13=Prebuilt.so",
                                          input.getFullPathName(), mid.getFullPathName() },
                                        limits);
    EXPECT_EQ(libraries.exitCode, 0) << libraries.output;

    ASSERT_TRUE(modules.getChildFile("Bad.cpp").replaceWithText("garbage\n"));
    ASSERT_TRUE(modules.getChildFile("Zero.cpp").replaceWithText("#include \"/dev/zero\"\n"));
    const juce::File outside = work.getChildFile("Outside.cpp");
    ASSERT_TRUE(outside.replaceWithText(echoText));
    ASSERT_EQ(symlink(outside.getFullPathName().toRawUTF8(),
                      modules.getChildFile("Linked.cpp").getFullPathName().toRawUTF8()),
              0);
    // What stands in a script's place is named.
    ASSERT_EQ(symlink("/dev/zero", modules.getChildFile("Device.cpp").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(modules.getChildFile("Folder.cpp").createDirectory());
    // The reason reads on after the colon; the names are pointed to only
    // when there is no file of the name.
    struct Refusal
    {
        const char* load;
        juce::String says;
        bool listsNames;
    };
    const Refusal refusals[] = {
        { "12=Bad.cpp",
          "into slot 12: " + testsupport::RealName(modules.getChildFile("Bad.cpp")).getFullPathName() + ":1:1: error: ",
          false },
        // The compiler's memory is bounded.
        { "12=Zero.cpp", "into slot 12: cc1plus: out of memory allocating ", false },
        { "12=Linked.cpp", "into slot 12: refused script outside the Modules folder: ", false },
        { "12=Missing.cpp",
          "into slot 12: there is no script Missing.cpp in " + modules.getFullPathName()
              + " (scripts are named by their file name there)",
          true },
        { "12=Missing.so",
          "into slot 12: there is no script Missing.so in " + modules.getFullPathName()
              + " (scripts are named by their file name there)",
          true },
        { "12=Device.cpp",
          "into slot 12: refused script " + modules.getChildFile("Device.cpp").getFullPathName()
              + ": it is a link to a device (/dev/zero)",
          false },
        { "12=Folder.cpp",
          "into slot 12: there is no script Folder.cpp in " + modules.getFullPathName() + ": "
              + modules.getChildFile("Folder.cpp").getFullPathName() + " is a folder",
          false },
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.load);
        const auto run = convert(r.load);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.exitCode, -1) << "the start stopped working or ran away";
        EXPECT_EQ(run.output.trim().indexOfChar('\n'), -1) << run.output;
        EXPECT_TRUE(run.output.startsWith("tonewire-convert: cannot load ") && run.output.contains(r.says))
            << run.output;
        EXPECT_EQ(run.output.trim().endsWith(" (--help lists the names)"), r.listsNames) << run.output;
    }
    // The log's line reads on after the colon too.
    EXPECT_TRUE(apptest::ReadLogLines(home.GetLogFile())
                    .joinIntoString("\n")
                    .contains("Script Linked.cpp not loaded: refused script outside the Modules folder: "));

    // Scripts that end or hold the process that loads them, in a static
    // initialiser or in Construct: the start that meets them converts all
    // the same (their trial's child goes), names each in the log, and a
    // later load by name says why in one line without trying again.
    const juce::String construct = "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { static int s; "
                                   "return &s; }\n";
    const juce::String nullWrite = "*static_cast<volatile int*>(nullptr) = 1;";
    struct Fatal
    {
        const char* name;
        juce::String text;
        const char* why;
    };
    const Fatal fatal[] = {
        { "Crashes.cpp",
          "#include \"TonewireScript.h\"\nTW_EXPORT void* Construct(TwHost*) { " + nullWrite + " return 0; }\n",
          "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        { "CrashesEarly.cpp", construct + "static int early = [] { " + nullWrite + " return 1; }();\n",
          "it ended the process when it was last loaded (signal 11 (SIGSEGV))" },
        { "Exits.cpp", construct + "#include <stdlib.h>\nstatic int early = (exit(0), 1);\n",
          "it ended the process when it was last loaded (exit status 0)" },
        { "Waits.cpp", construct + "#include <unistd.h>\nstatic int early = (pause(), 1);\n",
          "it held the process when it was last loaded (no progress for 10000 ms" },
    };
    for (const Fatal& f : fatal)
    {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(modules.getChildFile(f.name).replaceWithText(f.text));
        for (const juce::String& load : juce::StringArray { "3=Dynamics", "12=" + juce::String(f.name) })
        {
            mid.deleteFile();
            const auto run = convert(load);
            EXPECT_EQ(work.findChildFiles(juce::File::findFiles, false, "*.partial").size(), 0);
            if (load.startsWith("3="))
            {
                EXPECT_EQ(run.exitCode, 0) << run.output;
                EXPECT_TRUE(mid.existsAsFile());
                const juce::String log = apptest::ReadLogLines(home.GetLogFile()).joinIntoString("\n");
                EXPECT_TRUE(log.contains("Script " + juce::String(f.name) + " not loaded: " + f.why)) << log;
            }
            else
            {
                EXPECT_NE(run.exitCode, 0);
                EXPECT_FALSE(mid.exists());
                EXPECT_EQ(run.output.trim().indexOfChar('\n'), -1) << run.output;
                EXPECT_TRUE(run.output.contains("into slot 12: " + juce::String(f.why))) << run.output;
                EXPECT_FALSE(run.output.contains("--help")) << run.output;
            }
        }
        modules.getChildFile(f.name).deleteFile();
    }

    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(modules.getChildFile("Failing" + juce::String(i) + ".cpp").replaceWithText("nonsense;\n"));
    EXPECT_EQ(convert("3=Dynamics").exitCode, 0);
    const auto before = touched();
    const auto again = convert("3=Dynamics");
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(touched(), before) << "a compiler ran at the second start";
    ASSERT_TRUE(modules.getChildFile("Failing42.cpp").replaceWithText("more nonsense;\n"));
    EXPECT_EQ(convert("3=Dynamics").exitCode, 0);
    EXPECT_NE(touched(), before) << "the changed source was not compiled again";
}

// A user's impulse file in the "cabinets" or "reverbs" folder of the user
// data folder loads by its name, with no setting naming the folder, and
// changes the sound. A folder holding more than the 1000 files that are
// listed says so once in the log, and a --load of a file past them says
// where it lies instead of only that no such module exists; so does one
// of a name that is no file there, or not found where a search stopped.
TEST_F(ConvertToolTest, AUsersImpulseFilesLoadByNameAndOnesPastTheListedThousandSaySo)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.5) }, {}));
    const juce::File data = home.GetDataFolder();
    std::vector<float> impulse(2205, 0.0f); // an echo 50 ms late
    impulse[0] = 1.0f;
    impulse[2204] = 0.7f;
    for (const char* folder : { "cabinets", "reverbs" })
    {
        ASSERT_TRUE(data.getChildFile(folder).createDirectory());
        WriteWav(data.getChildFile(folder).getChildFile("Good.wav"), {}, Encode({ impulse }, {}));
    }
    ASSERT_FALSE(home.GetSettingsFile().exists());

    const auto render = [&](const juce::String& load) {
        const juce::File wav = work.getChildFile("out.wav");
        juce::StringArray arguments;
        if (load.isNotEmpty())
            arguments.addArray({ "--load", load });
        arguments.addArray({ "--audio", wav.getFullPathName(), input.getFullPathName(),
                             work.getChildFile("out.mid").getFullPathName() });
        const auto run = RunConverter(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(WarningLines(run.output).isEmpty()) << run.output;
        juce::MemoryBlock audio;
        wav.loadFileAsData(audio);
        return audio;
    };
    const juce::MemoryBlock dry = render({});
    ASSERT_GT(dry.getSize(), 0u);
    for (const char* load : { "23=Good", "27=Good" })
    {
        SCOPED_TRACE(load);
        const juce::MemoryBlock wet = render(load);
        EXPECT_EQ(wet.getSize(), dry.getSize());
        EXPECT_NE(wet, dry) << "the impulse did not change the sound";
    }

    // 1001 more: "Good" and the first 999 of them are listed.
    const juce::File many = data.getChildFile("cabinets/many");
    ASSERT_TRUE(many.createDirectory());
    for (int i = 0; i <= 1000; ++i)
        ASSERT_TRUE(many.getChildFile(juce::String::formatted("ir%04d.wav", i)).create());
    const juce::File log = home.GetLogFile();
    const int linesBefore = apptest::ReadLogLines(log).size();
    const auto run = RunConverter({ "--load", "23=ir1000", input.getFullPathName(),
                                    work.getChildFile("out.mid").getFullPathName() });
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.output.trim(),
              "tonewire-convert: cannot load \"ir1000\" into slot 23: no module of that name exists for this slot: "
                  + many.getChildFile("ir1000.wav").getFullPathName() + " lies past the first 1000 \"*.wav\" files of "
                  + data.getChildFile("cabinets").getFullPathName()
                  + " by path, and only those are listed");
    juce::StringArray lines = apptest::ReadLogLines(log);
    lines.removeRange(0, linesBefore);
    const juce::String cut = "The search of " + data.getChildFile("cabinets").getFullPathName()
                             + " stopped at 1000 \"*.wav\" files: the files after them by path are not listed";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cut), 1) << lines.joinIntoString("\n");

    // What stands in an impulse's place is named, and so is a search that
    // stopped before it saw a whole folder: a reverb folder and the plug-in
    // records of 20,001 entries each.
    ASSERT_TRUE(apptest::MakeFifo(data.getChildFile("cabinets/Pipe.wav")));
    ASSERT_TRUE(data.getChildFile("reverbs/Hollow.wav").createDirectory());
    for (const char* crowded : { "reverbs/crowd", "Plugins64" })
        for (int i = 0; i <= 20000; ++i)
            ASSERT_TRUE(data.getChildFile(crowded).getChildFile("n" + juce::String(i)).create());
    const juce::String stopped = " stopped early: it holds more than 20000 entries";
    // The names are pointed to where the name may lie among them.
    struct Refusal
    {
        const char* load;
        juce::String says;
        bool listsNames;
    };
    const Refusal refusals[] = {
        { "23=Pipe",
          "no module of that name exists for this slot: " + data.getChildFile("cabinets/Pipe.wav").getFullPathName()
              + " is not a regular file (a FIFO or a device)",
          false },
        { "27=Hollow",
          "no module of that name exists for this slot: " + data.getChildFile("reverbs/Hollow.wav").getFullPathName()
              + " is a folder",
          false },
        { "27=Elsewhere",
          "no module of that name exists for this slot (The search of " + data.getChildFile("reverbs").getFullPathName()
              + stopped,
          true },
        { "12=Gone (LV2)",
          "no module of that name exists for this slot (The search of "
              + data.getChildFile("Plugins64").getFullPathName() + stopped
              + ", and the files past that point are not listed)",
          true },
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.load);
        const auto refused =
            RunConverter({ "--load", r.load, input.getFullPathName(), work.getChildFile("out.mid").getFullPathName() });
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_EQ(refused.output.trim().indexOfChar('\n'), -1) << refused.output;
        EXPECT_TRUE(refused.output.contains(r.says)) << refused.output;
        EXPECT_EQ(refused.output.trim().endsWith(" (--help lists the names)"), r.listsNames) << refused.output;
    }
}

// A float recording holding NaNs or infinities converts as the same
// recording with silence in their places (the same MIDI and audio, to the
// byte), says so in one line, and its audio stays finite, also through a
// reverb, whose tail a single NaN used to poison for most of a second.
TEST_F(ConvertToolTest, NonFiniteSamplesOfARecordingAreConvertedAsSilence)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const std::vector<float> take = CarriedExcerpt(2.0);
    ASSERT_EQ(take.size(), 88200u);

    struct Case
    {
        const char* name;
        int channels;
        std::vector<std::pair<int, float>> bad; // (sample index in channel 0, or -1 - index in channel 1; value)
        const char* says;
    };
    const Case cases[] = {
        { "one NaN", 1, { { 22050, kNaN } }, "holds 1 sample that is not a number or infinite, the first at 0.500 s" },
        { "both infinities", 1, { { 44100, kInf }, { 44101, -kInf } },
          "holds 2 samples that are not a number or infinite, the first at 1.000 s" },
        { "NaN in the right channel", 2, { { -1 - 4410, kNaN } },
          "holds 1 sample that is not a number or infinite, the first at 0.100 s" },
    };
    WavHeader header;
    header.format = 3;
    header.bits = 32;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        header.channels = c.channels;
        std::vector<std::vector<float>> clean(static_cast<size_t>(c.channels), take);
        std::vector<std::vector<float>> damaged = clean;
        for (const auto& [index, value] : c.bad)
        {
            const auto channel = static_cast<size_t>(index < 0 ? 1 : 0);
            const auto at = static_cast<size_t>(index < 0 ? -1 - index : index);
            damaged[channel][at] = value;
            clean[channel][at] = 0.0f;
        }
        const juce::File damagedWav = work.getChildFile("damaged.wav");
        const juce::File cleanWav = work.getChildFile("clean.wav");
        WriteWav(damagedWav, header, EncodeFloats(damaged));
        WriteWav(cleanWav, header, EncodeFloats(clean));

        const auto render = [&](const juce::File& input, const juce::String& name, const juce::StringArray& loads) {
            juce::StringArray arguments = loads;
            arguments.addArray({ "--audio", work.getChildFile(name + ".wav").getFullPathName(), input.getFullPathName(),
                                 work.getChildFile(name + ".mid").getFullPathName() });
            return RunConverter(arguments);
        };
        const auto runDamaged = render(damagedWav, "damaged-out", {});
        const auto runClean = render(cleanWav, "clean-out", {});
        ASSERT_EQ(runDamaged.exitCode, 0) << runDamaged.output;
        ASSERT_EQ(runClean.exitCode, 0) << runClean.output;
        EXPECT_EQ(WarningLines(runDamaged.output),
                  juce::StringArray("tonewire-convert: warning: \"" + damagedWav.getFullPathName() + "\" " + c.says
                                    + "; converted as silence"));
        EXPECT_TRUE(WarningLines(runClean.output).isEmpty()) << runClean.output;
        for (const char* extension : { ".mid", ".wav" })
        {
            juce::MemoryBlock a, b;
            ASSERT_TRUE(work.getChildFile(juce::String("damaged-out") + extension).loadFileAsData(a));
            ASSERT_TRUE(work.getChildFile(juce::String("clean-out") + extension).loadFileAsData(b));
            EXPECT_EQ(a, b) << extension << " differs";
        }
        EXPECT_GT(ReadNotes(work.getChildFile("damaged-out.mid")).size(), 0u);

        const auto reverb = render(damagedWav, "reverb-out", { "--load", "27=Reverb (100_2751769258435193524)" });
        ASSERT_EQ(reverb.exitCode, 0) << reverb.output;
        EXPECT_TRUE(AllFinite(work.getChildFile("reverb-out.wav")));
    }
}
// A run whose settings are not those of the file says so on the terminal,
// in one line, as well as in the log ("inputgain" back at 1.0 changes the
// velocities and the level): the file set aside, a value left out or reset
// to its default, settings that are not saved.
TEST_F(ConvertToolTest, ARunWhoseSettingsAreNotTheFilesSaysSoInOneLine)
{
    const juce::File input = work.getChildFile("take.wav");
    WriteWav(input, {}, Encode({ CarriedExcerpt(0.25) }, {}));
    const juce::File file = home.GetSettingsFile();
    const juce::String path = file.getFullPathName();
    juce::String names = "<PROPERTIES><VALUE name='inputgain' val='0.5'/><VALUE name='k'><n>";
    for (int i = 0; i < 3100; ++i)
        names << "<a" << i << "/>";
    names << "</n></VALUE></PROPERTIES>";
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String says; // after the file's name; empty: no line
    };
    const Case cases[] = {
        { "read whole", "<PROPERTIES><VALUE name='inputgain' val='0.5'/></PROPERTIES>", {} },
        { "set aside", "<settings/>",
          "it has the root element <settings>, not <PROPERTIES>: it is kept as " + path
              + ".bad and the settings start empty" },
        { "not saved", "<settings/>",
          "it has the root element <settings>, not <PROPERTIES> and cannot be kept aside: the settings start empty and "
          "are not saved" },
        { "reset", "<PROPERTIES><VALUE name='inputgain' val='loud'/></PROPERTIES>",
          "the setting \"inputgain\" holds \"loud\", not a number above 0 and at most 100: the default 1.0 is used" },
        // It would read back, but it passes the room of a value.
        { "left out", names,
          "the setting \"k\" is left out: saved alone it would hold more than 3072 distinct names of elements and "
          "attributes, more than one value may hold (and 1 more in the log)" },
        // The line for what was passed over, and the one for the file kept.
        { "passed over", "<PROPERTIES><VALUE name='inputgain' val='0.25'/><VALUE name='inputgain' val='0.5'/></PROPERTIES>",
          "the setting \"inputgain\" is given 2 times: the last value is read, the one before it is passed over (and 1 "
          "more in the log)" },
        // Room for the MIDI input of the file, but not with the run's own
        // values: it leaves at the start, not at the shut-down's save.
        { "no room with the run's own",
          "<PROPERTIES><VALUE name='midiinput' val='" + juce::String::repeatedString("x", (1 << 20) - 300)
              + "'/></PROPERTIES>",
          "the setting \"midiinput\" is left out, the largest of the values the system sets: saved together with those "
          "this run sets, they would be " },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(home.GetDataFolder().deleteRecursively());
        ASSERT_TRUE(home.GetDataFolder().createDirectory());
        ASSERT_TRUE(file.replaceWithText(c.text));
        if (juce::String(c.what) == "not saved")
        {
            for (int n = 1; n <= 1000; ++n)
                ASSERT_TRUE(file.getSiblingFile("Tonewire.settings.bad" + (n > 1 ? juce::String(n) : "")).create());
        }
        const auto run = RunConverter({ input.getFullPathName(), work.getChildFile("out.mid").getFullPathName() });
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const juce::String said = WarningLines(run.output).joinIntoString("\n");
        const juce::String line = "tonewire-convert: warning: settings \"" + path + "\": " + c.says;
        if (c.says.endsWith("they would be "))
            EXPECT_TRUE(said.startsWith(line) && said.endsWith("(and 1 more in the log)")) << said;
        else
            EXPECT_EQ(said, c.says.isEmpty() ? juce::String() : line);
    }
}
} // namespace
