// Holds the polyphonic recogniser above a floor on two of the carried
// recordings. The floors sit well below what the recogniser scores, so only
// a broken recogniser fails here; figures are measured by recognition_bench.

#include "bench/eval/TranscriptionEval.h"

#include <gtest/gtest.h>

namespace
{
struct Floor
{
    const char* recording;
    double minimumF1;
    double maximumMedianLatencyMs;
};

class RecordingFloor : public ::testing::TestWithParam<Floor>
{
};

TEST_P(RecordingFloor, PolyphonicRecogniserStaysAboveTheFloor)
{
    const Floor floor = GetParam();
    const juce::File root(TONEWIRE_SOURCE_DIR "/data/recordings");
    const juce::File wav = root.getChildFile(floor.recording).withFileExtension("wav");
    ASSERT_TRUE(wav.existsAsFile()) << wav.getFullPathName();

    const auto t = eval::TranscribeFile(wav, eval::Recogniser::Polyphonic, 256);
    ASSERT_TRUE(t.ok) << t.error;
    const auto score = eval::ScoreNotes(eval::ReadNoteCsv(wav.withFileExtension("csv")), t.notes);
    EXPECT_GE(score.F1(), floor.minimumF1) << "P " << score.Precision() << " R " << score.Recall();
    EXPECT_LE(score.MedianLatencyMs(), floor.maximumMedianLatencyMs);
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordingFloor,
                         ::testing::Values(Floor { "mono/pub_mono_clean", 0.80, 45.0 },
                                           Floor { "poly/pub_strum_steel", 0.50, 50.0 }));
} // namespace
