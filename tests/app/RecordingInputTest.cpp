// A recording in place of the live input, through the processor's blocks:
// the files the function keys pick, the loop and its positions, a file that
// disappears while it plays, and files that are no WAV.

#include "tests/app/AppTestSupport.h"
#include "tests/support/CraftedAudioFiles.h"
#include "tests/support/StubEffect.h"

#include "app/RecordingPlayback.h"
#include "app/Tw2AudioProcessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace
{
using apptest::ScopedUserHome;

// Stands in the tracking slot and keeps the mono input of every block.
class InputProbe : public testsupport::StubEffect
{
public:
    InputProbe() : StubEffect("probe", "probe") {}
    CadenzFrame* Process(AudioBlock& block, CadenzFrame*) override
    {
        blocks.emplace_back(block.Channel1(), block.Channel1() + block.numSamples);
        return nullptr;
    }
    std::vector<std::vector<float>> blocks;
};

// The recording's sample i.
float Value(int i)
{
    return static_cast<float>(i + 1) / 2000.0f;
}

void WriteRecording(const juce::File& file, int samples)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> data(1, samples);
    for (int i = 0; i < samples; ++i)
        data.setSample(0, i, Value(i));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 1, 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(data, 0, samples);
}

struct RecordingInputTest : ::testing::Test
{
    void SetUp() override
    {
        processor.prepareToPlay(44100.0, 256);
        ASSERT_TRUE(apptest::RunQueuedCommands(Controller())); // the default modules, before the probe
        InstallProcessor(Controller().GetPlayer()->slots[CadenzPlayer::kTrackingSlot], probe);
        recordings = Controller().GetUserFolder("Recordings");
    }

    TonewireInterface& Controller() { return processor.GetController(); }

    // One host block of 256 samples of the live value 0.9; the play position
    // after it.
    int Block()
    {
        juce::AudioBuffer<float> buffer(2, 256);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.9f, 256);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        return Controller().GetAudioSystem()->GetRecordingInput().GetPlayPosition();
    }

    const std::vector<float>& LastInput() const { return probe->blocks.back(); }

    ScopedUserHome home;
    Tw2AudioProcessor processor { 0 };
    InputProbe* probe = new InputProbe();
    juce::File recordings;
};

TEST_F(RecordingInputTest, TheFunctionKeysPickAFileAndTheRecordingLoops)
{
    WriteRecording(recordings.getChildFile("a.wav"), 1000);
    WriteRecording(recordings.getChildFile("sub/c.wav"), 300);
    recordings.getChildFile("b.mp3").replaceWithText("ID3\x03");

    const juce::Array<juce::File> listed = Controller().ListRecordings();
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].getFileName(), "a.wav");
    EXPECT_EQ(listed[1].getFileName(), "c.wav");
    EXPECT_EQ(listed[2].getFileName(), "b.mp3"); // WAV files first

    Controller().SetInputGain(0.5f);
    ASSERT_TRUE(Controller().StartRecordingInput(0));
    EXPECT_EQ(Controller().GetPlayer()->inputGain.load(), 1.0f);

    // 1000 samples in blocks of 256: the fourth block passes the end.
    const int expected[] = { 256, 512, 768, 0, 256 };
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_EQ(Block(), expected[b]) << "block " << b;
        Controller().timerCallback(); // re-opens the file after the pass
    }
    ASSERT_EQ(probe->blocks.size(), 5u);
    EXPECT_EQ(probe->blocks[0][0], Value(0));
    EXPECT_EQ(probe->blocks[1][0], Value(256));
    EXPECT_EQ(probe->blocks[3][0], Value(768));
    EXPECT_EQ(probe->blocks[3][231], Value(999));
    EXPECT_EQ(probe->blocks[3][232], 0.0f); // past the end
    EXPECT_EQ(probe->blocks[4][0], Value(0));
    EXPECT_EQ(probe->blocks[4][255], Value(255));

    // F10: the live input again, the gain as it was.
    Controller().SetInputGain(0.5f);
    Controller().ReturnToLiveInput();
    EXPECT_FALSE(Controller().IsRecordingInput());
    EXPECT_EQ(Block(), -1);
    EXPECT_FLOAT_EQ(LastInput()[0], 0.45f);

    // A key with no file changes nothing, the gain included; a recording
    // plays at unit gain without touching the saved live-input gain; the MP3
    // file is no recording and leaves the live input at its saved gain.
    EXPECT_FALSE(Controller().StartRecordingInput(7));
    EXPECT_EQ(Controller().GetPlayer()->inputGain.load(), 0.5f);
    EXPECT_TRUE(Controller().StartRecordingInput(1));
    EXPECT_EQ(Controller().GetPlayer()->inputGain.load(), 1.0f);
    EXPECT_EQ(Controller().GetSettings()->getDoubleValue("inputgain"), 0.5);
    EXPECT_EQ(Block(), 256);
    EXPECT_EQ(LastInput()[10], Value(10));
    EXPECT_FALSE(Controller().StartRecordingInput(2));
    EXPECT_FALSE(Controller().IsRecordingInput());
    EXPECT_EQ(Block(), -1);
    EXPECT_FLOAT_EQ(LastInput()[0], 0.45f);
}

// Recordings kept elsewhere and linked into the folder, one by one or as a
// folder, are listed under the links' names and play on their keys.
TEST_F(RecordingInputTest, LinkedRecordingsAndALinkedFolderPlayOnTheirKeys)
{
    const juce::File elsewhere = home.GetConfigHome().getChildFile("elsewhere");
    WriteRecording(recordings.getChildFile("a.wav"), 300);
    WriteRecording(elsewhere.getChildFile("take.wav"), 300);
    WriteRecording(elsewhere.getChildFile("shared/s.wav"), 300);
    const auto link = [&](const char* name, const juce::File& target) {
        ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), recordings.getChildFile(name).getFullPathName().toRawUTF8()),
                  0);
    };
    link("b.wav", elsewhere.getChildFile("take.wav"));
    link("shared", elsewhere.getChildFile("shared"));

    const juce::Array<juce::File> listed = Controller().ListRecordings();
    juce::StringArray names;
    for (const juce::File& file : listed)
        names.add(file.getRelativePathFrom(recordings));
    EXPECT_EQ(names, (juce::StringArray { "a.wav", "b.wav", "shared/s.wav" }));
    for (int key = 0; key < listed.size(); ++key)
    {
        SCOPED_TRACE(names[key]);
        ASSERT_TRUE(Controller().StartRecordingInput(key));
        EXPECT_EQ(Block(), 256);
        EXPECT_EQ(LastInput()[10], Value(10));
        Controller().ReturnToLiveInput();
    }
}

TEST_F(RecordingInputTest, ADeletedFileEndsTheRecordingAtTheEndOfItsPass)
{
    const juce::File file = recordings.getChildFile("gone.wav");
    WriteRecording(file, 600);
    Controller().SetInputGain(0.5f);
    ASSERT_TRUE(Controller().StartRecordingInput(file));
    EXPECT_EQ(Block(), 256);
    ASSERT_TRUE(file.deleteFile());

    // The pass goes on from the mapping; at its end the tick finds the file
    // gone and returns to the live input.
    EXPECT_EQ(Block(), 512);
    EXPECT_EQ(LastInput()[0], Value(256));
    EXPECT_EQ(Block(), 0);
    Controller().timerCallback();
    EXPECT_FALSE(Controller().IsRecordingInput());
    EXPECT_EQ(Block(), -1);
    EXPECT_FLOAT_EQ(LastInput()[0], 0.45f); // the live input at its saved gain
}

TEST(RecordingFileTest, OnlyAWavFileThatHoldsWhatItsHeaderSaysOpensAndEachOpeningIsItsOwn)
{
    const juce::File folder = apptest::TestRoot().getChildFile("recording-files");
    folder.createDirectory();
    WriteRecording(folder.getChildFile("take.wav"), 100);
    folder.getChildFile("take.mp3").replaceWithData("\xff\xfb\x90\x64\x00\x00\x00\x00", 8);

    EXPECT_EQ(OpenRecordingInput(folder.getChildFile("take.mp3")), nullptr);
    EXPECT_EQ(OpenRecordingInput(folder.getChildFile("missing.wav")), nullptr);
    EXPECT_EQ(OpenRecordingInput(folder), nullptr);

    // Headers that claim what the file does not hold, and a FIFO that nobody
    // writes to (opening it to read would wait for ever), open nothing; a
    // data size beyond the file is held to the file.
    const juce::MemoryBlock wav = crafted::Wav(crafted::Tone(1, 100));
    const auto edited = [&wav](auto edit) {
        juce::MemoryBlock bytes = wav;
        edit(bytes);
        return bytes;
    };
    const juce::File crafted = folder.getChildFile("crafted.wav");
    for (const auto& [bytes, opens] :
         { std::pair { edited([](auto& b) { crafted::SetWavChannels(b, 0xffff); }), false },
           std::pair { edited([](auto& b) { crafted::SetWavRate(b, 0x7fffffffu); }), false },
           std::pair { crafted::Cut(wav, static_cast<size_t>(crafted::FindChunk(wav, "data", false))), false },
           std::pair { edited([](auto& b) { crafted::SetWavDataSize(b, 0xfffffff0u); }), true } })
    {
        ASSERT_TRUE(crafted.replaceWithData(bytes.getData(), bytes.getSize()));
        const AudioSystemFile::Ptr opened = OpenRecordingInput(crafted);
        EXPECT_EQ(opened != nullptr, opens);
        if (opened != nullptr)
        {
            EXPECT_EQ(opened->GetLength(), 100);
        }
    }
    const juce::File fifo = folder.getChildFile("fifo.wav");
    fifo.deleteFile();
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(OpenRecordingInput(fifo), nullptr);

    const AudioSystemFile::Ptr first = OpenRecordingInput(folder.getChildFile("take.wav"));
    const AudioSystemFile::Ptr second = OpenRecordingInput(folder.getChildFile("take.wav"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetLength(), 100);
    EXPECT_EQ(first->GetPlayPosition(), 0);
    EXPECT_EQ(second->GetPlayPosition(), 0);
    folder.deleteRecursively();
}
} // namespace
