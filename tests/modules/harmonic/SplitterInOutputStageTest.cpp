// The compact route of the output stage running the real splitter: the
// tracked voice of the player's frame reaches the display slot with the
// splitter's analysis of the input attached, and the residual the splitter
// leaves is much weaker than the input.

#include "modules/harmonic/GravSplitterModule.h"

#include "engine/CadenzPlayer.h"
#include "engine/Effect.h"
#include "engine/frame/FrameOperations.h"
#include "engine/GravAmpWiring.h"
#include "engine/ModuleAPI.h"
#include "engine/SlotRunner.h"
#include "tests/support/StubEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Records the frame that the display slot receives.
class DisplayProbe : public testsupport::StubEffect
{
public:
    // A named stub whose Prepare does nothing; only Process matters here.
    DisplayProbe() : StubEffect("probe", "probe") {}
    void Prepare(int, int) override {}

    CadenzFrame* Process(AudioBlock&, CadenzFrame* in) override
    {
        ++blocks;
        // Stores the frame's voice count, or -1 when no frame arrives, and reads the frame's
        // external analysis as a SplitterAnalysis.
        voices = in != nullptr ? in->voiceCount : -1;
        analysis = in != nullptr ? static_cast<const SplitterAnalysis*>(in->externalAnalysis) : nullptr;
        // Returning nullptr passes no frame further along the chain.
        return nullptr;
    }

    int blocks = 0;
    int voices = 0;
    const SplitterAnalysis* analysis = nullptr;
};

TEST(SplitterInTheOutputStage, CompactRoutePublishesTheTrackedVoiceThroughTheRealSplitter)
{
    constexpr double rate = 44100.0;
    constexpr int n = 256;
    // 256 / 44100 s ≈ 5.805 ms per block; it is set as the frame's block length so each history
    // step spans one block.
    const float blockMs = static_cast<float>(n * 1000.0 / rate);

    ModuleAPI host;
    CadenzPlayer::Ptr player = new CadenzPlayer(&host, nullptr);
    auto stage = std::make_shared<GravAmpWiring>(
        &host, [](ModuleAPI* h) { return std::make_unique<GravSplitterModule>(h); });
    stage->Prepare(rate, n);
    auto* display = new DisplayProbe();
    display->PrepareIfNeeded(static_cast<int>(rate), n);
    InstallProcessor(player->slots[29], display);

    auto noteFrame = std::make_unique<CadenzFrame>();
    CadenzFrame* frame = &noteFrame->Reset();
    frame->blockMs = blockMs;
    frame->historyBlockMs = blockMs;
    ASSERT_EQ(InsertNoteIntoFrame(*frame, 1, 57, 0, 100.0f), 1);

    // Note 57 (220 Hz) with three harmonics.
    const double f0 = 220.0;
    // The buffer holds the sample count as an int32 copied bit for bit into its first float,
    // followed by the samples from index 1; 256 of the 2048 slots are used.
    alignas(16) float input[1 + 2048] {};
    const std::int32_t count = n;
    std::memcpy(input, &count, sizeof count);
    double inputEnergy = 0.0, residualEnergy = 0.0;
    std::uint32_t flags = 0;
    for (int block = 0; block < 80; ++block)
    {
        for (int i = 0; i < n; ++i)
        {
            // Time counts from the first block, so every harmonic runs without a break across
            // block boundaries.
            const double t = (block * n + i) / rate;
            input[1 + i] = static_cast<float>(0.3 * std::sin(2 * M_PI * f0 * t) + 0.15 * std::sin(2 * M_PI * 2 * f0 * t)
                                              + 0.08 * std::sin(2 * M_PI * 3 * f0 * t));
        }
        SlotChainContext chain = player->GetSlotChain();
        ASSERT_NE(stage->ProcessChain(chain, input, frame, 0, static_cast<int>(rate), flags), nullptr);
        // After each block, note 57 at level 100 is pushed into voice 0's history, so the voice
        // holds its pitch throughout.
        FrameVoice::PushHistory(frame->voices[0], 57.0f, 100.0f, blockMs);

        // Energy is summed only over the last 20 of the 80 blocks, after tracking has settled.
        if (block >= 60 && display->analysis != nullptr) // settled
            for (int i = 0; i < n; ++i)
            {
                inputEnergy += static_cast<double>(input[1 + i]) * input[1 + i];
                residualEnergy += display->analysis->residualRe[i] * display->analysis->residualRe[i];
            }
    }

    EXPECT_EQ(display->blocks, 80);
    EXPECT_EQ(display->voices, 1);
    ASSERT_NE(display->analysis, nullptr) << "the splitter's analysis travels with the frame";
    int slot = -1;
    // Picks the last analysis slot with a positive fundamental as the tracked voice.
    for (int i = 0; i < SplitterAnalysis::kVoices; ++i)
        if (display->analysis->fundamental[i] > 0.0f)
            slot = i;
    ASSERT_GE(slot, 0) << "the tracked voice has a renderer";
    // The fundamental is in cycles per sample: 220 / 44100 ≈ 0.00499.
    EXPECT_NEAR(display->analysis->fundamental[slot], f0 / rate, 1e-4);
    EXPECT_GT(display->analysis->envelope[slot][n - 1], 0.0);
    // The residual must keep under 10% of the input energy over the settled blocks.
    EXPECT_LT(residualEnergy, 0.1 * inputEnergy) << "the voice's harmonics are taken out of the input";
}
} // namespace
