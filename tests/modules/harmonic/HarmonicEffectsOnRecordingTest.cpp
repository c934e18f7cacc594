// Every harmonic effect module, made by the built-in factory under its name,
// on the first seconds of a carried guitar recording with its knobs at both
// extremes: its blocks allocate nothing, and what it leaves in the block, the
// frame and the settings stays finite, also after a harmonic compressor
// renders the frame it passed on.

#include "modules/harmonic/GravEQModule.h"
#include "modules/harmonic/GravMods.h"
#include "modules/harmonic/HarmonicFreeze.h"
#include "modules/harmonic/HarmonicHarmonicsModule.h"
#include "modules/harmonic/HarmonicNoise.h"
#include "modules/harmonic/HarmonicPitchShift.h"
#include "modules/harmonic/HarmonicSustainer.h"
#include "modules/harmonic/HarmonicVibrato.h"
#include "modules/harmonic/RegisterHarmonicProcessors.h"
#include "modules/harmonic/SpectrumModule.h"

#include "EffectTestFrames.h"
#include "bench/eval/TranscriptionEval.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ModuleHostProcessor.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int kN = 256;
constexpr double kSeconds = 3.0;

struct Recording
{
    std::vector<float> samples;
    double rate = 0.0;
};

const Recording& GuitarRecording()
{
    // Built once by a function-local static, so every case and extreme reuses the same decoded
    // samples.
    static const Recording recording = [] {
        Recording r;
        std::string error;
        const juce::File wav =
            juce::File(TONEWIRE_SOURCE_DIR).getChildFile("data/recordings/mono/pub_mono_clean.wav");
        // If the file cannot be read, the samples are cleared so the test stops at its
        // empty-recording assertion instead of running on partial data.
        if (!eval::ReadMono(wav, r.samples, r.rate, error))
            r.samples.clear();
        return r;
    }();
    return recording;
}

// What a module meets in a chain: the frame of a tracked voice (note 52,
// sounding), the spectrum of the block and a partial list made from it.
struct ChainInput
{
    DFTAnalyzer analyser { nullptr };
    std::unique_ptr<CadenzFrame> frame = harmonic_test::EmptyFrame();
    float previousPhases[256] {};
    float phases[256] {};
    float amplitudes[256] {};

    // The single voice is old enough to count as sounding, and its pitch history holds the same
    // note, 52.
    ChainInput()
    {
        analyser.Prepare(44100, kN);
        frame->voiceCount = 1;
        FrameVoice& v = frame->voices[0];
        v.age = 10;
        v.note = 52;
        v.pitchHistory[0] = 52.0f;
    }

    // Reuses one block and one frame for every call; each call replaces the block's audio with the
    // next kN samples and rebuilds the frame's settings, analysis and partial list.
    void Next(AudioBlock& block, const float* samples)
    {
        harmonic_test::FillMono(block, kN, 0.0f);
        std::copy(samples, samples + kN, block.Channel1());
        frame->settings.Reset();
        analyser.Analyse(block.data, *frame);
        // The phases must be copied back before being overwritten, otherwise the previous and
        // current phases would be identical; on the first block the previous phases are all zero.
        std::copy(std::begin(phases), std::end(phases), previousPhases);
        std::copy(analyser.Phases(), analyser.Phases() + 256, phases);
        std::copy(analyser.Magnitudes(), analyser.Magnitudes() + 256, amplitudes);
        // The same amplitude array is passed for both amplitude pointers, and the count is the
        // full 256 analyser bins.
        frame->partials = FramePartials { 1, 256, previousPhases, phases, amplitudes, amplitudes };
        // Cleared on every block because the frame is reused.
        frame->skipResynthesis = 0;
    }
};

bool BlockFinite(const AudioBlock& block)
{
    switch (block.format)
    {
        case AudioBlock::kMono: return harmonic_test::AllFinite(block.Channel1(), block.ValidSamples());
        case AudioBlock::kStereo:
            return harmonic_test::AllFinite(block.Channel1(), block.ValidSamples())
                   && harmonic_test::AllFinite(block.Channel2(), block.ValidSamples());
        // Eight-lane blocks are checked as one run of 8 * kN values, regardless of ValidSamples.
        case AudioBlock::kEightLane: return harmonic_test::AllFinite(block.LaneRun1(), 8 * kN);
        // Any other format is counted as finite.
        default: return true;
    }
}

bool FrameFinite(const CadenzFrame& f)
{
    const FrameSettings& s = f.settings;
    bool finite = harmonic_test::AllFinite(s.bandGains, 8) && std::isfinite(s.pitchShift)
                  && std::isfinite(s.noiseAmount) && std::isfinite(s.morphA) && std::isfinite(s.morphB)
                  && harmonic_test::AllFinite(&s.modTables[0][0], 3 * 128);
    const FrameAnalysis& a = f.analysis;
    // The spectrum arrays are checked only when magnitudes are attached, and the phases only
    // alongside them.
    if (a.spectrumMagnitudes != nullptr)
        finite = finite && harmonic_test::AllFinite(a.spectrumMagnitudes, 256)
                 && harmonic_test::AllFinite(a.spectrumPhases, 256);
    if (f.partials.amplitudes != nullptr)
        finite = finite && harmonic_test::AllFinite(f.partials.amplitudes, ClampedCount(f.partials.count, 256));
    return finite;
}

template <typename Module>
Module& As(VSTHostProcessor& p)
{
    // Throws instead of returning null, so a name registered to an unexpected type fails that case
    // with an exception.
    auto* host = dynamic_cast<ModuleHostProcessor*>(&p);
    auto* module = host != nullptr ? dynamic_cast<Module*>(host->GetModule()) : nullptr;
    if (module == nullptr)
        throw std::runtime_error("not the module expected");
    return *module;
}

// Stores v into all three entries of controls first to first + count - 1; for Grav Mods that means
// 13 controls and 39 stores.
void SetTriples(CadenzModule& m, int first, int count, float v)
{
    for (int c = first; c < first + count; ++c)
        for (int k = 0; k < 3; ++k)
            m.controlValues[c][k].store(v);
}

struct Case
{
    const char* name;
    std::function<void(VSTHostProcessor&, bool high)> extremes;
};

// The names must match the factory's registered names; PolyMorph and Harmonic Compressor set
// nothing, so their low and high runs are identical.
const Case kCases[] = {
    { "Grav Mods", [](VSTHostProcessor& p, bool high) { SetTriples(As<GravMods>(p), 0, 13, high ? 1.0f : 0.0f); } },
    { "Grav Sustainer",
      [](VSTHostProcessor& p, bool high) { As<HarmonicSustainer>(p).SetDecayTime(high ? 100000.0 : 0.0); } },
    { "Freeze",
      [](VSTHostProcessor& p, bool high) {
          // Freeze is toggled only for the high extreme; the low run keeps its starting state.
          if (high)
              As<HarmonicFreeze>(p).RequestToggle();
      } },
    { "Vibrato",
      [](VSTHostProcessor& p, bool high) {
          As<HarmonicVibrato>(p).SetSpeed(high ? 1.0f : 0.0f);
          As<HarmonicVibrato>(p).SetDepth(high ? 0.5f : 0.0f);
      } },
    { "Pitch Shift", [](VSTHostProcessor& p, bool high) { As<HarmonicPitchShift>(p).SetKnob(high ? 1.0f : 0.0f); } },
    { "PolyMorph", [](VSTHostProcessor&, bool) {} },
    { "Noise", [](VSTHostProcessor& p, bool high) { As<HarmonicNoise>(p).SetAmount(high ? 1.0f : 0.0f); } },
    { "Harmonic Compressor", [](VSTHostProcessor&, bool) {} },
    { "Spectrum",
      [](VSTHostProcessor& p, bool high) {
          if (high)
              As<SpectrumModule>(p).ToggleFreeze();
      } },
    { "Harmonics",
      [](VSTHostProcessor& p, bool high) {
          for (int h = 1; h <= 8; ++h)
              As<HarmonicHarmonicsModule>(p).SetGain(h, high ? 1.0f : 0.0f);
      } },
    { "Grav EQ", [](VSTHostProcessor& p, bool high) { SetTriples(As<GravEQModule>(p), 0, 8, high ? 1.0f : 0.0f); } },
};
} // namespace

TEST(HarmonicEffectsOnRecording, EveryModuleStaysFiniteAndAllocatesNothingAtItsKnobsExtremes)
{
    const Recording& recording = GuitarRecording();
    ASSERT_FALSE(recording.samples.empty());
    ASSERT_EQ(recording.rate, 44100.0);
    // Whole blocks only: 3.0 * 44100 = 132300 samples, divided by 256, gives 516 blocks, and the
    // last 204 samples are unused.
    const int blocks = static_cast<int>(kSeconds * recording.rate) / kN;

    BuiltInProcessorRegistry registry;
    RegisterHarmonicProcessors(registry);

    for (const Case& c : kCases)
    {
        for (const bool high : { false, true })
        {
            SCOPED_TRACE(std::string(c.name) + (high ? " high" : " low"));
            // A fresh module and renderer for every case and extreme, so no state carries over
            // between runs.
            VSTHostProcessor::Ptr module = registry.Create(nullptr, c.name, 12);
            VSTHostProcessor::Ptr renderer = registry.Create(nullptr, "Harmonic Compressor", 13);
            ASSERT_NE(module, nullptr);
            ASSERT_NE(renderer, nullptr);
            module->Prepare(44100, kN);
            renderer->Prepare(44100, kN);
            // Knobs are set after Prepare, so they are not overwritten by preparation.
            c.extremes(*module, high);

            ChainInput input;
            AudioBlock block;
            bool finite = true;
            // Created after all setup, so only allocations made inside the block loop are counted.
            testsupport::AllocationCounter counter;
            // The loop stops at the first block that leaves anything non-finite.
            for (int b = 0; b < blocks && finite; ++b)
            {
                input.Next(block, recording.samples.data() + static_cast<std::size_t>(b) * kN);
                // The module writes its settings into the frame before processing, as in a chain.
                module->FillFrameSettings(input.frame->settings);
                CadenzFrame* out = module->Process(block, input.frame.get());
                // A null result is treated as the module passing the input frame on unchanged.
                if (out == nullptr)
                    out = input.frame.get();
                finite = BlockFinite(block) && FrameFinite(*out);
                // The compressor renders whichever frame the module produced, so values it left in
                // that frame are checked once more through the block.
                renderer->Process(block, out);
                finite = finite && BlockFinite(block);
            }
            EXPECT_EQ(counter.Stop(), 0u);
            EXPECT_TRUE(finite);
        }
    }
}
