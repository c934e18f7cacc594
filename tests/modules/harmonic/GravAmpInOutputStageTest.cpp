// The Grav Amp where the output stage runs it: the splitter on the input,
// then the Grav Amp in each chain's instrument slot of the rack route. A
// tracked string comes back resynthesised: finite, at the string's pitch,
// with the string's harmonics in their proportions and nothing else.

#include "modules/harmonic/GravSplitterModule.h"
#include "modules/harmonic/RegisterHarmonicProcessors.h"

#include "HarmonicTestHelpers.h"
#include "engine/CadenzPlayer.h"
#include "engine/GravAmpWiring.h"
#include "engine/ModuleAPI.h"
#include "engine/PlayerSlot.h"
#include "engine/SlotRunner.h"
#include "engine/frame/FrameOperations.h"
#include "modules/host/BuiltInProcessorFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

TEST(GravAmpInTheOutputStage, TheRackRouteResynthesisesTheTrackedString)
{
    constexpr double rate = 44100.0;
    constexpr int n = 256;
    const float blockMs = static_cast<float>(n * 1000.0 / rate);

    ModuleAPI host;
    BuiltInProcessorRegistry registry;
    RegisterHarmonicProcessors(registry);
    CadenzPlayer::Ptr player = new CadenzPlayer(&host, nullptr);
    auto stage = std::make_shared<GravAmpWiring>(
        &host, [](ModuleAPI* h) { return std::make_unique<GravSplitterModule>(h); });
    stage->Prepare(rate, n);
    for (int slot : { 12, 16, 20 })
    {
        VSTHostProcessor::Ptr amp = registry.Create(&host, "Grav Amp", slot);
        ASSERT_NE(amp, nullptr);
        amp->PrepareIfNeeded(static_cast<int>(rate), n);
        InstallProcessor(player->slots[slot], amp.get());
    }

    auto noteFrame = std::make_unique<CadenzFrame>();
    CadenzFrame* frame = &noteFrame->Reset();
    frame->blockMs = blockMs;
    frame->historyBlockMs = blockMs;
    ASSERT_EQ(InsertNoteIntoFrame(*frame, 1, 57, 0, 100.0f), 1);

    // Note 57 (220 Hz) with three harmonics, the third of them strong.
    const double f0 = 220.0;
    alignas(16) float input[1 + 2048] {};
    const std::int32_t count = n;
    std::memcpy(input, &count, sizeof count);
    AudioBlock out;
    std::vector<float> sound;
    std::uint32_t flags = 0;
    for (int block = 0; block < 120; ++block)
    {
        for (int i = 0; i < n; ++i)
        {
            const double t = (block * n + i) / rate;
            input[1 + i] = static_cast<float>(0.2 * std::sin(2 * M_PI * f0 * t) + 0.05 * std::sin(2 * M_PI * 2 * f0 * t)
                                              + 0.15 * std::sin(2 * M_PI * 3 * f0 * t + 1.0));
        }
        out.format = AudioBlock::kStereo;
        out.numSamples = n;
        out.SetStoredCount(n);
        SlotChainContext chain = player->GetSlotChain();
        stage->ProcessChainStereo(chain, input, out, frame, 0, static_cast<int>(rate), flags);
        FrameVoice::PushHistory(frame->voices[0], 57.0f, 100.0f, blockMs);
        if (block >= 40)
            for (int i = 0; i < n; ++i)
            {
                sound.push_back(out.Channel1()[i]);
            }
    }

    double energy = 0.0;
    for (std::size_t i = 0; i < sound.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(sound[i])) << i;
        energy += static_cast<double>(sound[i]) * sound[i];
    }
    ASSERT_GT(energy, 0.0);
    // The string's pitch and its harmonics, in the string's proportions.
    const double a1 = harmonic_test::Amplitude(sound, f0, rate);
    const double a2 = harmonic_test::Amplitude(sound, 2 * f0, rate);
    const double a3 = harmonic_test::Amplitude(sound, 3 * f0, rate);
    EXPECT_GT(a1, 0.0);
    EXPECT_NEAR(a3 / a1, 0.75, 0.15);
    EXPECT_NEAR(a2 / a1, 0.25, 0.1);
    // Nothing but those: the energy at the three harmonics is nearly all.
    const double rms = std::sqrt(energy / static_cast<double>(sound.size()));
    EXPECT_NEAR(std::sqrt((a1 * a1 + a2 * a2 + a3 * a3) / 2.0), rms, 0.1 * rms);
}
