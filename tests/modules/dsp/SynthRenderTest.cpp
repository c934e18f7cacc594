// Every factory program of every synthesiser plays a C-major arpeggio at
// 44.1 kHz in tune: each note's segment has a spectral peak within a few
// cents of the pitch it should sound (the played note, moved by the
// program's octave setting where it has one) carrying a fair share of the
// segment's energy, and the output is finite and inside full scale.
// SYNTH_RENDER_VERBOSE=1 prints every note's figures (for tuning programs).

#include "modules/dsp/DX10Synth.h"
#include "modules/dsp/EPianoSynth.h"
#include "modules/dsp/JX10Synth.h"
#include "modules/dsp/PianoSynth.h"
#include "SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
using namespace synthtest;

constexpr int kRate = 44100;
constexpr int kNotes[] = { 60, 64, 67, 72 };
constexpr int kStepSamples = kRate / 2;

// A program whose sound is meant to stray from the note: how far its
// measured peak may lie (negative: not pitched at all; only finiteness and
// level are checked).
struct Allowance
{
    const char* program;
    double cents;
};

constexpr double kToleranceCents = 5.0;

// Below 100 Hz the half-second window holds fewer than 50 cycles, and a
// level that rises or falls within it moves the spectral peak by up to
// about 20 cents; the engines' own tuning is tested exactly elsewhere.
constexpr double kLowRegisterHz = 100.0;
constexpr double kLowRegisterCents = 20.0;

struct Instrument
{
    const char* name;
    std::function<std::unique_ptr<Synth>()> make;
    // Semitones between the played and the sounding pitch for the current
    // program of `synth`.
    std::function<int(Synth& synth)> transpose;
    std::vector<Allowance> allowances;
    // Cents the current program deliberately moves `note` by (its fine and
    // key-dependent detuning); none when empty.
    std::function<double(Synth& synth, int note)> detune = {};
    // The tolerance of the programs without an allowance.
    double usualCents = kToleranceCents;
};

// The sample players' tuning: "Fine Tuning" (9) plus "Random Detuning" (10)
// by key, and for the piano "Stretch Tuning" (11) above middle C.
double SamplePlayerDetune(Synth& s, int note, bool stretch)
{
    const double fine = s.GetParameter(9) - 0.5;
    const double random = 0.077 * s.GetParameter(10) * s.GetParameter(10);
    const int key = (note - 60) * (note - 60);
    double semitones = fine + random * (key % 13 - 6.5);
    if (stretch && note > 60)
        semitones += (0.000434 * s.GetParameter(11) - 0.000217) * key;
    return 100.0 * semitones;
}

const Instrument kInstruments[] = {
    { "DX10 FM Synth", [] { return std::make_unique<DX10Synth>(); },
      [](Synth& s) { return 12 * (static_cast<int>(6.9f * static_cast<float>(s.GetParameter(11))) - 3); },
      {
          // Its modulator runs 0.34 % above the carrier: partials 6 and 12
          // cents above the note beat with it, and a half-second window sees
          // their mean.
          { "E.Piano Pad", 20.0 },
          // A modulator at 0.6 % of the carrier with a very deep index: a
          // noise burst with no single peak.
          { "Scratch", -1.0 },
          // A modulator a little off the carrier: slow beating.
          { "Space Pad", 20.0 },
      } },
    { "MDA Piano", [] { return std::make_unique<PianoSynth>(); }, [](Synth&) { return 0; }, {},
      [](Synth& s, int note) { return SamplePlayerDetune(s, note, true); } },
    { "MDA E-Piano", [] { return std::make_unique<EPianoSynth>(); }, [](Synth&) { return 0; }, {},
      [](Synth& s, int note) { return SamplePlayerDetune(s, note, false); } },
    { "JX10 AM Synth", [] { return std::make_unique<JX10Synth>(); },
      [](Synth& s) { return 12 * (static_cast<int>(4.9f * static_cast<float>(s.GetParameter(22))) - 2); },
      {
          // Vibrato, a slow LFO on the pulse width or the filter, a second
          // oscillator a few cents off, or a glide into the note: the
          // half-second window sees a pitch that moves or beats.
          { "Mono Glide", 25.0 },
          { "Gangsta Whine", 25.0 },
          { "Low Pulses", 25.0 },
          { "Wobble Bass", 25.0 },
          { "Rubber Bass", 25.0 },
          { "Whistler", 25.0 },
          { "Synth Strings", 25.0 },
          { "Synth Strings 2", 25.0 },
          { "Brass Section", 25.0 },
          { "Ghost", 25.0 },
          // Vibrato of almost a semitone: no single peak.
          { "Squelchy Frog", -1.0 },
          // Filtered noise effects, meant to be unpitched.
          { "Helicopter", -1.0 },
          { "Arctic Wind", -1.0 },
      },
      {},
      // Attacks and filter sweeps within the first window of the
      // arpeggio move the peak by a few cents.
      8.0 },
};

double ToleranceFor(const Instrument& instrument, const juce::String& program)
{
    for (const Allowance& a : instrument.allowances)
        if (program == a.program)
            return a.cents;
    return instrument.usualCents;
}

// The arpeggio as frames: each note sounds for one step, the next starts as
// it ends; the last one rings out for another step.
Rendered PlayArpeggio(Synth& synth)
{
    auto frame = MakeFrame();
    int current = -1;
    return RenderProcessor(synth, kStepSamples * 5, 256, [&](int block) {
        const int step = block * 256 / kStepSamples;
        if (step != current)
        {
            current = step;
            frame->voiceCount = 0;
            if (step < 4)
                AddVoice(*frame, 1, kNotes[step], 100.0f);
        }
        else if (frame->voiceCount > 0)
            frame->voices[0].age = 2;
        return frame.get();
    });
}

TEST(SynthRender, EveryProgramPlaysAnArpeggioInTune)
{
    for (const Instrument& instrument : kInstruments)
    {
        auto synth = instrument.make();
        for (int program = 0; program < synth->GetNumPrograms(); ++program)
        {
            synth = instrument.make();
            synth->SetCurrentProgram(program);
            synth->Prepare(kRate, 256);
            const juce::String label = juce::String(instrument.name) + " / " + synth->GetProgramName(program);
            const Rendered out = PlayArpeggio(*synth);

            float peak = 0.0f;
            for (std::size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << label;
                peak = std::max({ peak, std::abs(out.left[i]), std::abs(out.right[i]) });
            }
            EXPECT_LE(peak, 1.0f) << label;
            // Not silent (the quietest, a filtered-noise effect, peaks near 0.009).
            EXPECT_GT(peak, 0.005f) << label;

            const double tolerance = ToleranceFor(instrument, synth->GetProgramName(program));
            if (tolerance < 0.0)
                continue;
            const int transpose = instrument.transpose(*synth);
            std::vector<float> mono(out.left.size());
            for (std::size_t i = 0; i < mono.size(); ++i)
                mono[i] = 0.5f * (out.left[i] + out.right[i]);
            for (int step = 0; step < 4; ++step)
            {
                // From 50 ms after the key to the end of its step.
                const std::size_t from = static_cast<std::size_t>(step * kStepSamples + kRate / 20);
                const std::size_t count = static_cast<std::size_t>(kStepSamples - kRate / 20);
                const double detune = instrument.detune ? instrument.detune(*synth, kNotes[step]) : 0.0;
                const double expected = NoteHz(kNotes[step] + transpose + detune / 100.0);
                double level = 0.0;
                const double found = PeakNear(mono, from, count, kRate, expected, 50.0, &level);
                const double rms = Rms(mono, from, count);
                if (std::getenv("SYNTH_RENDER_VERBOSE"))
                    std::printf("%-36s %3d %+7.2f cents, fundamental/rms %.3f, peak %.3f\n", label.toRawUTF8(),
                                kNotes[step], Cents(found, expected), level / rms, static_cast<double>(peak));
                const double allowed = expected < kLowRegisterHz ? std::max(tolerance, kLowRegisterCents) : tolerance;
                EXPECT_NEAR(Cents(found, expected), 0.0, allowed)
                    << label << ", note " << kNotes[step];
                // A sinusoid carrying all the energy reads level = rms * sqrt 2.
                EXPECT_GT(level, 0.1 * rms) << label << ", note " << kNotes[step];
            }
        }
    }
}
} // namespace
