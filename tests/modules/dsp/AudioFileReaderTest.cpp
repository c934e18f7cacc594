// The one reader of audio files behind recordings and impulses: a header
// that claims what the file does not hold is refused with its reason before
// a sample is decoded, and a length is held to the frames that are really
// there.

#include "DspTestSupport.h"
#include "modules/dsp/AudioFileReader.h"
#include "tests/support/CraftedAudioFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace
{
// Each crafted tone is this many frames long. Since 1000 is not a multiple of the 333-frame chunk,
// ReadAll reads 333 three times and then meets a short final read of 1.
constexpr int kFrames = 1000;

// Every frame the reader gives, channel 0.
std::vector<float> ReadAll(AudioFileReader& reader)
{
    std::vector<float> all;
    // The buffer has one channel per reader channel, so Read gets a write pointer for each, but
    // only channel 0 is kept.
    juce::AudioBuffer<float> chunk(reader.GetChannels(), 333);
    // Read returns the number of frames it wrote, and the loop ends at the first return of 0 or
    // less.
    for (int got; (got = reader.Read(chunk.getArrayOfWritePointers(), 333)) > 0;)
        all.insert(all.end(), chunk.getReadPointer(0), chunk.getReadPointer(0) + got);
    return all;
}
} // namespace

// Each case writes its bytes to one reused file and opens it. A case with a refusal must give a
// null reader and an error containing that text. Any other case must read exactly kFrames frames,
// report that as its length, and match the mono tone's channel 0 within 0.02 at every 97th frame.
TEST(AudioFileReader, CraftedHeadersAreRefusedAndLengthsHeldToWhatTheFileHolds)
{
    dsptest::UserFolder folder;
    const auto mono = crafted::Tone(1, kFrames);
    const auto stereo = crafted::Tone(2, kFrames);
    // bytes is taken by value, so each edit changes its own copy and flac and wav stay unchanged
    // for later cases.
    const auto edited = [](juce::MemoryBlock bytes, auto edit) {
        edit(bytes);
        return bytes;
    };
    const juce::MemoryBlock flac = crafted::Flac(mono);
    const juce::MemoryBlock wav = crafted::Wav(mono);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* refusal; // empty: opens, and gives kFrames frames
    };
    // Limits are tested on both sides: 8 channels open and 9 are refused, 1000 Hz and 768000 Hz
    // open while 999 Hz and 768001 Hz are refused. A header that claims 4 GB of data or 2^36
    // frames must still yield only the kFrames that are present.
    const std::vector<Case> cases = {
        { "WAV", crafted::Wav(stereo), "" },
        { "AIFF", crafted::Aiff(stereo), "" },
        { "FLAC", flac, "" },
        { "Ogg Vorbis", crafted::Ogg(stereo), "" },
        { "WAV claiming 4 GB of data", edited(crafted::Wav(mono), [](auto& b) { crafted::SetWavDataSize(b, 0xfffffff0u); }),
          "" },
        { "FLAC claiming 2^36 frames",
          edited(flac, [](auto& b) { crafted::SetFlacTotalSamples(b, (1ULL << 36) - 1); }), "" },
        { "WAV of 8 channels", crafted::Wav(crafted::Tone(8, kFrames)), "" },
        { "AIFF of 8 channels", crafted::Aiff(crafted::Tone(8, kFrames)), "" },
        { "WAV of 9 channels", crafted::Wav(crafted::Tone(9, kFrames)),
          "it has 9 channels; this program reads 1 to 8" },
        { "WAV at 768,000 Hz", edited(crafted::Wav(mono), [](auto& b) { crafted::SetWavRate(b, 768000); }), "" },
        { "WAV at 768,001 Hz", edited(crafted::Wav(mono), [](auto& b) { crafted::SetWavRate(b, 768001); }),
          "sample rate of 768001 Hz is outside the 1000 Hz to 768000 Hz" },
        { "WAV at 1,000 Hz", edited(crafted::Wav(mono), [](auto& b) { crafted::SetWavRate(b, 1000); }), "" },
        { "WAV at 999 Hz", edited(crafted::Wav(mono), [](auto& b) { crafted::SetWavRate(b, 999); }),
          "sample rate of 999 Hz" },
        // Recorders put tags before the samples; a chunk of odd size is
        // followed by a pad byte that is not part of it.
        { "WAV with a LIST chunk of odd size before its data",
          crafted::InsertChunk(wav, "data", "LIST", juce::MemoryBlock("INFOISFT\5\0\0\0Tape", 16 + 1), false), "" },
        { "AIFF with an annotation of odd size before its samples",
          crafted::InsertChunk(crafted::Aiff(mono), "SSND", "ANNO", juce::MemoryBlock("take 1", 7), true), "" },
        { "WAV of 65535 channels", edited(crafted::Wav(mono), [](auto& b) { crafted::SetWavChannels(b, 0xffff); }),
          "it has 65535 channels; this program reads 1 to 8" },
        { "AIFF of 65535 channels", edited(crafted::Aiff(mono), [](auto& b) { crafted::SetAiffChannels(b, 0xffff); }),
          "it has 65535 channels" },
        { "WAV at 2,147,483,647 Hz", edited(crafted::Wav(mono), [](auto& b) { crafted::SetWavRate(b, 0x7fffffffu); }),
          "sample rate of 2147483647 Hz is outside the 1000 Hz to 768000 Hz" },
        { "WAV at 0 Hz", edited(crafted::Wav(mono), [](auto& b) { crafted::SetWavRate(b, 0); }), "sample rate of 0 Hz" },
        { "FLAC saying two channels of mono frames", edited(flac, [](auto& b) { crafted::SetFlacChannels(b, 2); }),
          "cannot be decoded" },
        { "FLAC of its header alone", crafted::FlacMetadataOnly(flac), "it holds no audio" },
        { "WAV of its header alone", crafted::Cut(wav, static_cast<size_t>(crafted::FindChunk(wav, "data", false))),
          "it holds no audio" },
        { "text", juce::MemoryBlock("not audio at all", 16), "not an audio file" },
        { "empty", juce::MemoryBlock(), "not an audio file" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = folder.Root().getChildFile("crafted");
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()) && file.create());
        juce::String error;
        const std::unique_ptr<AudioFileReader> reader = AudioFileReader::Open(file, error);
        // An empty refusal means the file must open.
        if (juce::String(c.refusal).isNotEmpty())
        {
            EXPECT_EQ(reader, nullptr);
            EXPECT_TRUE(error.contains(c.refusal)) << error;
            continue;
        }
        ASSERT_NE(reader, nullptr) << error;
        const std::vector<float> samples = ReadAll(*reader);
        EXPECT_TRUE(reader->ReadSucceeded());
        ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames));
        EXPECT_EQ(reader->GetLength(), kFrames) << "the length is what was read";
        for (int i = 0; i < kFrames; i += 97)
            EXPECT_NEAR(samples[static_cast<size_t>(i)], mono.getSample(0, i), 0.02f) << i;
    }
}

// Only a regular file opens, reached directly or through a symbolic link. A FIFO, a link to a
// device, a folder, a missing file and a path below a file are each refused with a reason of its
// own.
TEST(AudioFileReader, OnlyRegularFilesAreOpened)
{
    dsptest::UserFolder folder;
    const juce::File fifo = folder.Root().getChildFile("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File link = folder.Root().getChildFile("link.wav");
    // /dev/zero is a character device that never ends, so a link to it must be refused by the
    // file's type rather than read.
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(link, true));
    const juce::File wav = folder.Root().getChildFile("take.wav");
    const juce::MemoryBlock bytes = crafted::Wav(crafted::Tone(1, kFrames));
    ASSERT_TRUE(wav.replaceWithData(bytes.getData(), bytes.getSize()));
    const juce::File linkToWav = folder.Root().getChildFile("take-link.wav");
    ASSERT_TRUE(wav.createSymbolicLink(linkToWav, true));

    // Nothing writes to the FIFO: opening it for reading would wait for ever.
    for (const auto& [file, reason] : { std::pair { fifo, "not a regular file" }, std::pair { link, "not a regular file" },
                                        std::pair { folder.Root(), "is a folder" },
                                        std::pair { folder.Root().getChildFile("none.wav"), "no such file" },
                                        // A path through a file names nothing.
                                        std::pair { wav.getChildFile("x"), "no such file" } })
    {
        juce::String error;
        EXPECT_EQ(AudioFileReader::Open(file, error), nullptr) << file.getFullPathName();
        EXPECT_TRUE(error.contains(reason)) << error;
    }
    juce::String error;
    // A link whose target is a regular file is followed and opens like the file itself.
    EXPECT_NE(AudioFileReader::Open(linkToWav, error), nullptr) << error;
}
