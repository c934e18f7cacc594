// tonewire-convert as a user runs it: a carried recording becomes a MIDI
// file whose notes are the recording's; bad input gives one error line, a
// non-zero exit and no output file.

#include "AppTestSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using apptest::ScopedUserHome;

struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

RunResult RunConverter(const juce::StringArray& arguments)
{
    juce::StringArray command { apptest::BuildRoot().getChildFile("tools/tonewire-convert").getFullPathName() };
    command.addArray(arguments);
    juce::ChildProcess process;
    RunResult result;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish(120000))
        result.exitCode = static_cast<int>(process.getExitCode());
    return result;
}

struct ConvertToolTest : ::testing::Test
{
    ScopedUserHome home; // the converter's settings and log go here
    juce::File work = home.GetConfigHome().getSiblingFile("convert-" + juce::String(juce::Random(11).nextInt()));
    ConvertToolTest() { work.createDirectory(); }
    ~ConvertToolTest() override { work.deleteRecursively(); }
};

TEST_F(ConvertToolTest, ConvertsACarriedRecordingIntoItsNotes)
{
    const juce::File wav = apptest::SourceRoot().getChildFile("data/recordings/mono/pub_mono_clean.wav");
    const juce::File csv = wav.withFileExtension("csv");
    const juce::File mid = work.getChildFile("out/clean.mid");
    const auto run = RunConverter({ "--block", "128", wav.getFullPathName(), mid.getFullPathName() });
    ASSERT_EQ(run.exitCode, 0) << run.output;

    juce::MidiFile file;
    juce::FileInputStream stream(mid);
    ASSERT_TRUE(file.readFrom(stream));
    file.convertTimestampTicksToSeconds();
    std::vector<std::pair<double, int>> onsets;
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* event : *file.getTrack(t))
            if (event->message.isNoteOn())
                onsets.emplace_back(event->message.getTimeStamp(), event->message.getNoteNumber());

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
        for (const auto& [time, note] : onsets)
            if (note == pitch && time >= onset - 0.02 && time <= onset + 0.1)
            {
                ++found;
                break;
            }
    }
    ASSERT_GT(reference, 10);
    EXPECT_GE(found, reference - 1) << found << " of " << reference;
    EXPECT_LE(onsets.size(), static_cast<size_t>(reference) * 3 / 2);
}

TEST_F(ConvertToolTest, BadInputFailsWithOneLineAndNoFile)
{
    const juce::File text = work.getChildFile("notes.wav");
    text.replaceWithText("these are not samples\n");
    const juce::File empty = work.getChildFile("empty.wav");
    empty.create();
    const juce::File locked = work.getChildFile("locked.wav");
    apptest::SourceRoot().getChildFile("data/recordings/mono/pub_mono_clean.wav").copyFileTo(locked);
    locked.setReadOnly(true);
    ::chmod(locked.getFullPathName().toRawUTF8(), 0); // unreadable (unless the tests run as root)

    for (const auto& input : { work.getChildFile("missing.wav"), text, empty, locked })
    {
        if (input == locked && locked.hasReadAccess())
            continue; // root reads anything
        const juce::File mid = work.getChildFile("out.mid");
        const auto run = RunConverter({ input.getFullPathName(), mid.getFullPathName() });
        EXPECT_NE(run.exitCode, 0) << input.getFileName();
        EXPECT_EQ(run.output.trim().indexOfChar('\n'), -1) << run.output;
        EXPECT_TRUE(run.output.startsWith("tonewire-convert: ")) << run.output;
        EXPECT_FALSE(mid.exists()) << input.getFileName();
    }

    const auto usage = RunConverter({ "--help" });
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_TRUE(usage.output.contains("tonewire-convert [--block N] IN.wav OUT.mid"));
    EXPECT_NE(RunConverter({ "only-one.wav" }).exitCode, 0);
    EXPECT_NE(RunConverter({ "--block", "0", "a.wav", "b.mid" }).exitCode, 0);
}
} // namespace
