// The Grav Expressor: its parameters, texts and programs, the editor
// description, the meters, the voice path on a played note, notes up to the
// top of the range, two instances that share nothing, and the panel drags.

#include "modules/dsp/GravExpressor.h"

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int kRate = 44100;

struct Expressor
{
    GravExpressorProcessor processor { nullptr, 20 };
    GravExpressorEffect& effect = processor.GetEffect();
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();
    AudioBlock block;

    Expressor()
    {
        frame->Reset();
        frame->blockMs = 256.0f * 1000.0f / kRate;
    }

    // One block of `signal(sampleIndex)`; returns the output's peak.
    template <typename Signal>
    float Run(int blockIndex, Signal signal)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = 256;
        block.SetStoredCount(256);
        for (int i = 0; i < 256; ++i)
            block.Channel1()[i] = signal(blockIndex * 256 + i);
        EXPECT_EQ(processor.Process(block, frame.get()), nullptr);
        float peak = 0.0f;
        for (int i = 0; i < 256; ++i)
        {
            EXPECT_TRUE(std::isfinite(block.Channel1()[i]));
            peak = std::max(peak, std::abs(block.Channel1()[i]));
        }
        return peak;
    }

    void Play(int note)
    {
        FrameVoice& voice = frame->voices[0];
        frame->voiceCount = 1;
        voice.channel = 1;
        voice.note = note;
        voice.age = 1;
        for (float& p : voice.pitchHistory)
            p = static_cast<float>(note);
        for (float& l : voice.levelHistory)
            l = 80.0f;
    }
};

double Tone(int note, int n)
{
    const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    double x = 0.0;
    for (int h = 1; h <= 4; ++h)
        x += 0.2 / h * std::sin(2.0 * 3.14159265358979 * f * h * n / kRate);
    return x;
}

TEST(GravExpressor, ParameterTextsProgramsAndTheBoundTable)
{
    Expressor e;
    struct Case
    {
        int index;
        double value;
        const char* text;
    };
    const Case cases[] = {
        { 0, 0.6, "20% longer" }, { 0, 0.4, "20% shorter" }, { 1, 0.5, "50% pluck" }, { 1, 0.8, "80% sustain" },
        { 2, 0.3, "40% expand" }, { 4, 1.0, "12800Hz" },     { 13, 0.5, "-40 dB" },    { 14, 0.5, "-50dB" },
        { 7, 0.25, "25%" },
    };
    for (const auto& c : cases)
    {
        e.effect.SetParameterValue(c.index, c.value);
        EXPECT_EQ(e.effect.GetParameterText(c.index), c.text) << c.index << " at " << c.value;
    }
    e.effect.SetParameterValue(3, 1.7);
    EXPECT_EQ(e.effect.GetParameterValue(3), 1.0);
    e.effect.SetParameterValue(3, -0.2);
    EXPECT_EQ(e.effect.GetParameterValue(3), 0.0);
    EXPECT_EQ(e.effect.GetParameterValue(20), 0.0);

    // Program 0 keeps the values; program 1 is the defaults; 15 its row.
    e.effect.SetParameterValue(0, 0.9);
    e.effect.SetCurrentProgram(0);
    EXPECT_EQ(e.effect.GetParameterValue(0), 0.9);
    e.effect.SetCurrentProgram(1);
    const double defaults[15] = { 0.5, 0.5, 0.5, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5, 0.5 };
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(e.effect.GetParameterValue(i), defaults[i]) << i;
    e.effect.SetCurrentProgram(15);
    EXPECT_EQ(e.effect.GetParameterValue(3), 0.15);
    EXPECT_STREQ(GravExpressorScript::GetProgramName(15), "rock organ/guitar");
    EXPECT_EQ(GravExpressorScript::GetProgramName(16), nullptr);
    EXPECT_EQ(GravExpressorScript::GetParameterName(15), nullptr);

    // The creator bound exactly the 13 entries; the processor's own table is empty.
    int bound = 0;
    for (auto entry : e.effect.GetTable().entries)
        bound += entry != nullptr ? 1 : 0;
    EXPECT_EQ(bound, 13);
    EXPECT_EQ(e.processor.GetNumParameters(), 0);
    EXPECT_EQ(e.processor.GetName(), "Grav Expressor");
    EXPECT_EQ(e.processor.GetPanelWidth(0), 6);

    EditorDescription description {};
    GravExpressorScript::CreateEditor(0, &description);
    EXPECT_EQ(description.used, 359);
    EXPECT_EQ(description.bytes[0], 22);
    EXPECT_EQ(description.bytes[42], 21);
    EXPECT_EQ(description.bytes[43], 64);

    EXPECT_EQ(GravExpressorScript::FastPow(0.3, 0.0), 0.9710078239440918);
}

TEST(GravExpressor, TwoInstancesShareNothing)
{
    Expressor a;
    a.effect.SetParameterValue(0, 0.9);
    Expressor b; // its construction leaves the first one's parameters alone
    EXPECT_EQ(a.effect.GetParameterValue(0), 0.9);
    EXPECT_EQ(b.effect.GetParameterValue(0), 0.5);
    b.effect.SetParameterValue(5, 0.0);
    EXPECT_EQ(a.effect.GetParameterValue(5), 1.0);

    // Meters follow each instance's own audio.
    a.processor.Prepare(kRate, 256);
    b.processor.Prepare(kRate, 256);
    for (int n = 0; n < 30; ++n)
    {
        a.Run(n, [](int i) { return static_cast<float>(0.3 * std::sin(0.05 * i)); });
        b.Run(n, [](int) { return 0.0f; });
    }
    EXPECT_GT(a.effect.GetParameterValue(99), 0.0);
    EXPECT_LE(a.effect.GetParameterValue(99), 0.99);
    EXPECT_EQ(b.effect.GetParameterValue(99), 0.0);
}

TEST(GravExpressor, MetersReadZeroUntilTheirFirstPeriod)
{
    Expressor e;
    e.processor.Prepare(kRate, 256);
    for (int n = 0; n < 17; ++n) // 4352 samples
        e.Run(n, [](int i) { return static_cast<float>(0.5 * std::sin(0.3 * i)); });
    EXPECT_EQ(e.effect.GetParameterValue(98), 0.0);
    e.Run(17, [](int i) { return static_cast<float>(0.5 * std::sin(0.3 * i)); });
    EXPECT_GT(e.effect.GetParameterValue(98), 0.0);
}

TEST(GravExpressor, APlayedNoteGoesThroughItsHarmonicsAndSilencedHarmonicsAreQuieter)
{
    const auto playedPeak = [](double harmonicLevel, int note) {
        Expressor e;
        for (int h = 5; h <= 12; ++h)
            e.effect.SetParameterValue(h, harmonicLevel);
        e.effect.SetParameterValue(14, 0.0); // the gate opens above -100 dB
        e.processor.Prepare(kRate, 256);
        e.Play(note);
        float peak = 0.0f;
        for (int n = 0; n < 40; ++n)
        {
            // After the fade-in (10 ms) and the followers have settled.
            const float got = e.Run(n, [note](int i) { return static_cast<float>(Tone(note, i)); });
            if (n >= 20)
                peak = std::max(peak, got);
            ++e.frame->voices[0].age;
        }
        EXPECT_EQ(e.effect.GetVoiceFrame().voiceCount, 1);
        EXPECT_GT(e.effect.GetParameterValue(100), 0.0); // the first harmonic's meter
        return peak;
    };
    const float full = playedPeak(1.0, 57);
    const float silenced = playedPeak(0.0, 57);
    EXPECT_GT(full, 0.0f);
    EXPECT_LT(silenced, 0.05f * full); // the voice takes its harmonics out of the signal
    // Harmonics and note filters above half the rate stay finite.
    EXPECT_GT(playedPeak(1.0, 127), -1.0f);
}

// The peak of each block of note `note` played for 40 blocks over the input
// `signal`, with the parameters `settings` sets (the gate open).
template <typename Settings, typename Signal>
std::vector<float> PlayedPeaks(int note, Settings settings, Signal signal)
{
    Expressor e;
    e.effect.SetParameterValue(14, 0.0);
    settings(e.effect);
    e.processor.Prepare(kRate, 256);
    e.Play(note);
    std::vector<float> peaks;
    for (int n = 0; n < 40; ++n)
    {
        peaks.push_back(e.Run(n, signal));
        ++e.frame->voices[0].age;
    }
    return peaks;
}

float PeakFrom(const std::vector<float>& peaks, std::size_t first)
{
    return *std::max_element(peaks.begin() + static_cast<long>(first), peaks.end());
}

// Fader h sets the level of harmonic h alone: a tone at one of the lower
// harmonics of the played note passes with its own fader up and the others
// down, and not the other way round.
TEST(GravExpressor, EachHarmonicFaderSetsItsOwnHarmonic)
{
    const double f = 440.0 * std::pow(2.0, (57 - 69) / 12.0);
    for (int h : { 1, 2, 4 })
    {
        SCOPED_TRACE(h);
        const auto tone = [f, h](int i) { return static_cast<float>(0.3 * std::sin(2.0 * 3.14159265358979 * f * h * i / kRate)); };
        const auto only = [h](double own, double others) {
            return [h, own, others](GravExpressorEffect& effect) {
                for (int fader = 1; fader <= 8; ++fader)
                    effect.SetParameterValue(4 + fader, fader == h ? own : others);
            };
        };
        const float up = PeakFrom(PlayedPeaks(57, only(1.0, 0.0), tone), 20);
        const float down = PeakFrom(PlayedPeaks(57, only(0.0, 1.0), tone), 20);
        EXPECT_GT(up, 0.01f);
        EXPECT_LT(down, 0.2f * up);
    }
}

// Sustain: above its centre a dying note is held up towards its onset level,
// below it the note dies faster, at the centre it keeps the input's decay.
TEST(GravExpressor, TheSustainKnobHoldsUpOrHastensADyingNote)
{
    const auto dying = [](int i) { return static_cast<float>(std::exp(-i / (0.05 * kRate)) * Tone(57, i)); };
    const auto lateOverEarly = [&](double sustain) {
        const auto peaks =
            PlayedPeaks(57, [sustain](GravExpressorEffect& effect) { effect.SetParameterValue(0, sustain); }, dying);
        return peaks[30] / PeakFrom(peaks, 4);
    };
    const double centre = lateOverEarly(0.5);
    EXPECT_GT(lateOverEarly(1.0), 3.0 * centre);
    EXPECT_LT(lateOverEarly(0.0), 0.7 * centre);
}

// A drag on the panel moves the parameter under the pointer, in this
// instance only: up and right raise it by 1/60 per pixel, down lowers it.
TEST(GravExpressor, PanelDragsMoveTheirParameters)
{
    Sprite panel;
    panel.w = 600.0f;
    panel.h = 100.0f;
    struct Case
    {
        const char* control;
        int index;
        int x, y;      // the press, inside the control
        int dragY;     // pixels, up is negative
        double moved;
    };
    // "Attack" is kept square in x 0..120, y 40..65 of the panel's left
    // 40 %; the first harmonic's fader fills x 240..277.5, y 20..90.
    const Case cases[] = { { "Attack knob", 1, 60, 52, -12, 0.2 }, { "harmonic 1 fader", 5, 258, 50, 30, -0.5 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.control);
        Expressor a;
        Expressor b;
        const double before = a.effect.GetParameterValue(c.index);
        const double wanted = before + c.moved;
        MouseState press;
        press.x = c.x;
        press.y = c.y;
        press.down = 1;
        press.pressed = 1;
        a.processor.PaintControls(&panel, nullptr, &press);
        EXPECT_EQ(press.pressed, 0); // the control took the press
        EXPECT_EQ(a.effect.GetParameterValue(c.index), before);
        MouseState drag = press;
        drag.dragging = 1;
        drag.dragY = c.dragY;
        a.processor.PaintControls(&panel, nullptr, &drag);
        EXPECT_NEAR(a.effect.GetParameterValue(c.index), wanted, 1e-6);
        EXPECT_EQ(b.effect.GetParameterValue(c.index), before);

        // The release (a click at the press point) keeps the value; frames
        // without the button change nothing.
        MouseState release;
        release.x = c.x;
        release.y = c.y;
        release.clicked = 1;
        a.processor.PaintControls(&panel, nullptr, &release);
        MouseState hover;
        hover.x = c.x;
        hover.y = c.y;
        a.processor.PaintControls(&panel, nullptr, &hover);
        EXPECT_NEAR(a.effect.GetParameterValue(c.index), wanted, 1e-6);
    }
}
} // namespace
