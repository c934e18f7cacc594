// The sampler module inside the Grav Amp: voices from the frame, spectra
// from the factory in settings field 1, the renderer protocol (including
// voices that leave the frame without an end).

#include "modules/harmonic/SamplerModule.h"

#include "modules/harmonic/GravAmpModule.h"
#include "modules/harmonic/RawSynth.h"
#include "modules/harmonic/VoiceContinuation.h"

#include "HarmonicTestHelpers.h"
#include "Graphics/Texture.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr float kBlockMs = kBlock * 1000.0f / kRate;

struct Rig
{
    harmonic_test::PanelHost host;
    SamplerModule module { &host };
    std::unique_ptr<CadenzFrame> in = std::make_unique<CadenzFrame>();
    AudioBlock block;

    Rig()
    {
        module.Prepare(0, kRate);
        in->Reset();
        in->blockMs = kBlockMs;
        in->historyBlockMs = kBlockMs;
    }

    CadenzFrame* Run()
    {
        block.format = AudioBlock::kMono;
        block.numSamples = kBlock;
        block.SetStoredCount(kBlock);
        return module.Process(block, in.get());
    }

    double LaneRms(int lane) const
    {
        double sum = 0.0;
        for (int i = 0; i < kBlock; ++i)
        {
            const float x = lane < 4 ? block.LaneRun1()[4 * i + lane] : block.LaneRun2()[4 * i + lane - 4];
            sum += static_cast<double>(x) * x;
        }
        return std::sqrt(sum / kBlock);
    }
};

// A factory of the saw sampler at full level.
struct SawFactory
{
    RawSynth::SawSamplerFactory factory;
    SawFactory()
    {
        for (SamplerParameter& p : factory.records)
            p = { 1.0f, 1.0f, 1.0f, {} };
        factory.records[1] = { 0.5f, 0.5f, 0.5f, {} };
    }
};
} // namespace

// Whatever the block held, in whatever format, an empty frame leaves every
// lane silent.
TEST(SamplerModule, AnEmptyFrameGivesSilentLanesAndNoVoices)
{
    for (const int format : { AudioBlock::kMono, AudioBlock::kStereo, AudioBlock::kEightLane })
    {
        Rig rig;
        std::fill(rig.block.data, rig.block.data + AudioBlock::kBufferFloats, 0.5f);
        rig.block.format = format;
        rig.block.numSamples = kBlock;
        rig.block.SetStoredCount(kBlock);
        const CadenzFrame* out = rig.module.Process(rig.block, rig.in.get());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->voiceCount, 0);
        EXPECT_EQ(rig.block.format, AudioBlock::kEightLane);
        for (int lane = 0; lane < 8; ++lane)
            EXPECT_EQ(rig.LaneRms(lane), 0.0) << "format " << format << " lane " << lane;
    }
}

// With a factory in field 1 a voice sounds in the lane of its renderer;
// without one it is silent yet keeps its renderer through its release.
TEST(SamplerModule, VoicesSoundFromTheFactoryInFieldOneAndKeepTheirRenderer)
{
    for (bool withFactory : { true, false })
    {
        SCOPED_TRACE(withFactory);
        Rig rig;
        SawFactory saw;
        ASSERT_EQ(InsertNoteIntoFrame(*rig.in, 1, 57, 0, 90.0f), 1);
        rig.in->voices[0].age = 1;
        rig.in->settings.Reset();
        rig.in->settings.samplerFactories[0] = nullptr;
        rig.in->settings.samplerFactories[1] = withFactory ? &saw.factory : nullptr;
        for (int b = 0; b < 6; ++b)
        {
            rig.Run();
            ++rig.in->voices[0].age;
        }
        EXPECT_FALSE(rig.module.Renderer(0).IsFinished());
        if (withFactory)
            EXPECT_GT(rig.LaneRms(0), 1e-4);
        else
            EXPECT_EQ(rig.LaneRms(0), 0.0);
        for (int lane = 1; lane < 8; ++lane)
            EXPECT_EQ(rig.LaneRms(lane), 0.0) << lane;

        // The note ends: the renderer releases, decays and comes free.
        rig.in->voiceCount = 0;
        int blocks = 0;
        while (!rig.module.Renderer(0).IsFinished() && blocks < 200)
        {
            rig.Run();
            ++blocks;
        }
        EXPECT_TRUE(rig.module.Renderer(0).IsFinished());
        EXPECT_NEAR(blocks * kBlockMs, 300.0, 2 * kBlockMs); // 180 dB at 60 dB per 100 ms
    }
}

// A renderer whose voice is gone without having been listed as ended is
// released (and comes free after its release) instead of sounding forever;
// its history runs on at its pitch, then at its exact note.
TEST(SamplerModule, ARendererWhoseVoiceVanishedIsReleased)
{
    SamplerModule::VoiceRenderer renderers[3];
    for (SamplerModule::VoiceRenderer& r : renderers)
    {
        ResetVoice(r.voice);
        r.voice.note = 45;
        r.voice.age = 12;
        for (float& p : r.voice.pitchHistory)
            p = 45.3f;
        for (float& l : r.voice.levelHistory)
            l = 0.2f;
        r.finished = 0;
    }
    renderers[0].active = 1;      // still in the frame
    renderers[1].active = 0;      // vanished while held
    renderers[2].active = 0;      // ended normally earlier
    renderers[2].releaseMark = 5;
    ContinueVoicesThatLeft(renderers, 3, kBlockMs);
    EXPECT_EQ(renderers[0].releaseMark, 0);
    EXPECT_EQ(renderers[1].releaseMark, 13); // its age after this block's step
    EXPECT_FLOAT_EQ(renderers[1].voice.CurrentPitch(), 45.3f);
    EXPECT_FLOAT_EQ(renderers[1].voice.CurrentLevel(), 1.0f);
    EXPECT_EQ(renderers[2].releaseMark, 5);
    EXPECT_FLOAT_EQ(renderers[2].voice.CurrentPitch(), 45.0f);
}

TEST(SamplerModule, TheGravAmpBuildsAndPreparesThreeOfThem)
{
    harmonic_test::PanelHost host;
    GravAmpModule amp(&host);
    amp.Prepare(0, 48000);
    for (int i = 0; i < GravAmpModule::kSamplerModules; ++i)
        EXPECT_EQ(amp.GetSamplerModule(i).SampleRate(), 48000);

    // Both draw the same static panel.
    Texture a, b;
    amp.PaintPanel(nullptr, &a, nullptr);
    amp.GetSamplerModule(0).PaintPanel(nullptr, &b, nullptr);
    ASSERT_EQ(a.brightness.Used(), b.brightness.Used());
    EXPECT_EQ(std::memcmp(a.brightness.Data(), b.brightness.Data(), static_cast<std::size_t>(a.brightness.Used())), 0);
    EXPECT_TRUE(a.brightness.ContainsText("Artificial Sustain"));
    EXPECT_TRUE(a.brightness.ContainsText("Drop octave"));
}
