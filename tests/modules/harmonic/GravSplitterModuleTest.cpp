#include "modules/harmonic/GravSplitterModule.h"

#include "HarmonicTestHelpers.h"
#include "Graphics/MouseState.h"
#include "Graphics/Texture.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "dsp/HilbertTransformer.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 256;
constexpr float kBlockMs = static_cast<float>(kBlock * 1000.0 / kRate);

double NoteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A tracked frame holding the given notes, each `age` blocks old, with
// steady pitch and level histories.
void SetVoices(CadenzFrame& frame, const std::vector<int>& notes, int age)
{
    frame.Reset();
    frame.blockMs = kBlockMs;
    frame.historyBlockMs = kBlockMs;
    frame.voiceCount = static_cast<std::int32_t>(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        FrameVoice& v = frame.voices[i];
        ResetVoice(v);
        v.age = age;
        v.channel = 1;
        v.note = notes[i];
        v.string = static_cast<std::int32_t>(i);
        for (int h = 0; h < kVoiceHistoryLength; ++h)
        {
            v.pitchHistory[h] = static_cast<float>(notes[i]);
            v.levelHistory[h] = 60.0f;
        }
    }
}

struct Tone
{
    int note;
    std::vector<double> amplitudes; // harmonics 1, 2, ...
};

float Sample(const std::vector<Tone>& tones, long i)
{
    double x = 0.0;
    for (const Tone& t : tones)
        for (std::size_t h = 0; h < t.amplitudes.size(); ++h)
            x += t.amplitudes[h] * std::sin(2.0 * std::numbers::pi * NoteHz(t.note) * (h + 1.0) * i / kRate + 0.2 * h);
    return static_cast<float>(x);
}

struct Splitter
{
    harmonic_test::PanelHost host;
    std::unique_ptr<GravSplitterModule> module = std::make_unique<GravSplitterModule>(&host);
    std::unique_ptr<CadenzFrame> input = std::make_unique<CadenzFrame>();
    AudioBlock block;

    Splitter() { module->Prepare(0, static_cast<int>(kRate)); }

    // Runs one block of the tones with the given voices; returns the frame.
    CadenzFrame* Run(const std::vector<Tone>& tones, const std::vector<int>& notes, int age, long start)
    {
        SetVoices(*input, notes, age);
        block.format = AudioBlock::kMono;
        block.numSamples = kBlock;
        block.SetStoredCount(kBlock);
        for (int i = 0; i < kBlock; ++i)
            block.Channel1()[i] = Sample(tones, start + i);
        return module->Process(block, input.get());
    }
};
} // namespace

// With no voices the block leaves as the imaginary part of the analytic
// signal, and every voice slot of the record is empty.
TEST(GravSplitterModule, WithoutVoicesPassesTheAnalyticSignalsImaginaryPart)
{
    Splitter s;
    auto reference = init_hilbert(kBlock);
    const std::vector<Tone> tones = { { 57, { 0.5, 0.2 } } };
    std::vector<double> x(kBlock);
    std::vector<double> re(kBlock);
    std::vector<double> im(kBlock);
    for (int b = 0; b < 4; ++b)
    {
        const CadenzFrame* out = s.Run(tones, {}, 1, b * kBlock);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->externalAnalysis, &s.module->Analysis());
        for (int i = 0; i < kBlock; ++i)
            x[static_cast<std::size_t>(i)] = Sample(tones, b * kBlock + i);
        analytic(reference.get(), x.data(), re.data(), im.data());
        for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ(s.block.Channel1()[i], static_cast<float>(im[static_cast<std::size_t>(i)])) << i;
    }
    for (int v = 0; v < SplitterAnalysis::kVoices; ++v)
        EXPECT_EQ(s.module->Analysis().fundamental[v], 0.0f);
}

// The gain at `hz` of a harmonic's band pass tuned to `centre` (the
// trapezoidal state-variable band pass, damping about 1/20): the analogue
// k s / (s² + k s + 1) at the prewarped frequency.
double BandPassGain(double hz, double centre)
{
    const double k = 0.05011872336269909;
    const double w = std::tan(std::numbers::pi * hz / kRate) / std::tan(std::numbers::pi * centre / kRate);
    return k * w / std::sqrt((1.0 - w * w) * (1.0 - w * w) + k * k * w * w);
}

// Two strings sounding together: each voice's renderer publishes its own
// harmonics (half their amplitude, as parts of the analytic signal), with
// only what its narrow band passes of the other string, and the residual
// passed on keeps little of either.
TEST(GravSplitterModule, SplitsTwoStringsIntoTheirHarmonicsAndPassesTheResidual)
{
    Splitter s;
    const std::vector<Tone> tones = { { 45, { 0.3, 0.15, 0.1 } }, { 49, { 0.25, 0.12, 0.08 } } };
    const std::vector<int> notes = { 45, 49 };
    const int blocks = 60;
    const int keep = 32; // blocks measured, after the filters settle
    std::vector<float> input;
    std::vector<float> residual;
    std::vector<float> harmonics[2][3];
    for (int b = 0; b < blocks; ++b)
    {
        s.Run(tones, notes, b + 1, static_cast<long>(b) * kBlock);
        if (b < blocks - keep)
            continue;
        for (int i = 0; i < kBlock; ++i)
            input.push_back(Sample(tones, static_cast<long>(b) * kBlock + i));
        residual.insert(residual.end(), s.block.Channel1(), s.block.Channel1() + kBlock);
        for (int v = 0; v < 2; ++v)
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < kBlock; ++i)
                    harmonics[v][k].push_back(static_cast<float>(s.module->Analysis().harmonicIm[v][k][i]));
    }
    EXPECT_EQ(s.host.failures, 0);

    const SplitterAnalysis& a = s.module->Analysis();
    for (int v = 0; v < 2; ++v)
    {
        SCOPED_TRACE(v);
        const double f0 = NoteHz(notes[static_cast<std::size_t>(v)]);
        EXPECT_NEAR(a.fundamental[v], f0 / kRate, 1e-7);
        EXPECT_EQ(a.age[v], blocks);
        EXPECT_EQ(a.voices[v].note, notes[static_cast<std::size_t>(v)]);
        for (int k = 0; k < 3; ++k)
        {
            const double hz = f0 * (k + 1);
            const double expected = 0.5 * tones[static_cast<std::size_t>(v)].amplitudes[static_cast<std::size_t>(k)];
            EXPECT_NEAR(harmonic_test::Amplitude(harmonics[v][k], hz, kRate), expected, 0.1 * expected)
                << "harmonic " << k + 1;
            // The residual keeps under a tenth of the harmonic.
            EXPECT_LT(harmonic_test::Amplitude(residual, hz, kRate), 0.1 * expected) << "harmonic " << k + 1;
            EXPECT_NEAR(harmonic_test::Amplitude(input, hz, kRate), 2.0 * expected, 0.02 * expected);
        }
        // The other string's fundamental, four semitones away, leaks into the
        // first harmonic only as far as the band pass lets it.
        const int other = 1 - v;
        const double otherHz = NoteHz(notes[static_cast<std::size_t>(other)]);
        const double leak = 0.5 * tones[static_cast<std::size_t>(other)].amplitudes[0] * BandPassGain(otherHz, f0);
        EXPECT_NEAR(harmonic_test::Amplitude(harmonics[v][0], otherHz, kRate), leak, 0.15 * leak);
        // Sustain gain after the first 50 ms: settled between 1 and 10.
        EXPECT_GE(a.sustainGain[v][kBlock - 1], 1.0);
        EXPECT_LE(a.sustainGain[v][kBlock - 1], 10.0);
    }
    EXPECT_EQ(a.fundamental[2], 0.0f);
}

TEST(GravSplitterModule, ProcessingAllocatesNothing)
{
    Splitter s;
    const std::vector<Tone> tones = { { 45, { 0.3 } } };
    const std::vector<int> one = { 45 };
    const std::vector<int> none;
    s.Run(tones, one, 1, 0);
    testsupport::AllocationCounter counter;
    for (int b = 1; b < 5; ++b)
        s.Run(tones, one, b + 1, b * kBlock);
    s.Run(tones, none, 1, 5 * kBlock);
    EXPECT_EQ(counter.Stop(), 0u);
}

// The renderer choice: the first finished of the seven, else the released
// renderer with the largest marker (the earliest of equal ones), else none
// with an assertion report. The eighth renderer is never handed out.
TEST(GravSplitterModule, AllocatesFreeRenderersFirstThenTheLongestReleased)
{
    Splitter s;
    GravSplitterModule& m = *s.module;
    EXPECT_EQ(m.AllocateVoiceRenderer(), &m.Renderer(0));

    const int marks[7] = { 0, 3, 5, 5, 0, 2, 0 };
    for (int i = 0; i < 7; ++i)
    {
        m.Renderer(i).finished = 0;
        m.Renderer(i).releaseMark = marks[i];
    }
    EXPECT_EQ(m.AllocateVoiceRenderer(), &m.Renderer(2));
    m.Renderer(5).finished = 1;
    EXPECT_EQ(m.AllocateVoiceRenderer(), &m.Renderer(5));

    for (int i = 0; i < 7; ++i)
    {
        m.Renderer(i).finished = 0;
        m.Renderer(i).releaseMark = 0;
    }
    EXPECT_EQ(m.AllocateVoiceRenderer(), nullptr);
    EXPECT_EQ(s.host.failures, 1);
    EXPECT_TRUE(m.Renderer(7).IsFinished());
}

// Through the voice driver: an eighth voice waits without a renderer; once
// a held voice ends, the next block gives the waiting voice that voice's
// released renderer. A released voice's fundamental snaps to its note; its
// slot clears once the gain has died away.
TEST(GravSplitterModule, AnEighthVoiceWaitsForAReleasedRenderer)
{
    Splitter s;
    const std::vector<Tone> silence;
    std::vector<int> notes = { 40, 45, 50, 55, 59, 64, 69, 72 };
    s.Run(silence, notes, 1, 0);
    EXPECT_GT(s.host.failures, 0) << "the eighth voice found no renderer";
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(s.module->Renderer(i).voice.note, notes[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(s.module->Renderer(7).IsFinished());

    // Voice 45 ends; a block later its renderer is released and is handed to
    // the waiting note 72.
    notes.erase(notes.begin() + 1);
    s.Run(silence, notes, 2, kBlock);
    EXPECT_EQ(s.module->Renderer(1).voice.note, 45);
    EXPECT_GE(s.module->Renderer(1).releaseMark, 1);
    EXPECT_FLOAT_EQ(s.module->Analysis().fundamental[1], static_cast<float>(NoteHz(45) / kRate));
    s.Run(silence, notes, 3, 2 * kBlock);
    EXPECT_EQ(s.module->Renderer(1).voice.note, 72);
    EXPECT_EQ(s.module->Renderer(1).releaseMark, 0);

    // Everything ends: about 300 ms later every slot is free again.
    for (int b = 0; b < 60; ++b)
        s.Run(silence, {}, 1, (3 + b) * kBlock);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_TRUE(s.module->Renderer(i).IsFinished()) << i;
        EXPECT_EQ(s.module->Analysis().fundamental[i], 0.0f) << i;
    }
}

// ----- Octave divider -----

// A ramp comes out at half its slope once the queued silence has passed and
// before the queue is long enough to be cut: the input read at half speed.
TEST(OctaveDivider, ReadsARampAtHalfSpeed)
{
    OctaveDivider divider;
    std::vector<float> y;
    for (int n = 0; n < 780; ++n)
        y.push_back(divider.Next(0.001f * static_cast<float>(n)));
    EXPECT_EQ(y[100], 0.0f); // still the queued silence
    for (int n = 500; n + 1 < 780; ++n)
        ASSERT_NEAR(y[static_cast<std::size_t>(n) + 1] - y[static_cast<std::size_t>(n)], 0.0005f, 1e-6f) << n;
    EXPECT_GT(y.back(), 0.1f);
}

// A steady tone comes out one octave lower at its full level, also across
// the cuts that keep the queue short, whether or not whole periods fit.
TEST(OctaveDivider, DropsASteadyToneByAnOctave)
{
    const double rate = 44100.0;
    for (const double hz : { 441.0, 330.0, 196.0 })
    {
        OctaveDivider divider;
        std::vector<float> tail;
        int longest = 0;
        for (int n = 0; n < 3 * 44100; ++n)
        {
            const float y = divider.Next(static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * n / rate)));
            longest = std::max(longest, divider.QueuedSamples());
            if (n >= 3 * 44100 - 16384)
                tail.push_back(y);
        }
        EXPECT_LE(longest, OctaveDivider::kSpliceAt + 1) << hz;
        EXPECT_NEAR(harmonic_test::PeakFrequency(tail, 50.0, 1000.0, 2.0, rate), hz / 2.0, 0.5) << hz;
        EXPECT_NEAR(harmonic_test::Amplitude(tail, hz / 2.0, rate), 0.5, 0.05) << hz;
        EXPECT_LT(harmonic_test::Amplitude(tail, hz, rate), 0.05) << hz;
    }
}

// A run of input that nothing matches (non-finite samples) cannot grow the
// queue past its buffer, and once it has passed the output is finite again.
TEST(OctaveDivider, NonFiniteInputNeitherOverrunsNorLasts)
{
    OctaveDivider divider;
    int longest = 0;
    for (int n = 0; n < 10000; ++n)
    {
        divider.Next(std::numeric_limits<float>::quiet_NaN());
        longest = std::max(longest, divider.QueuedSamples());
    }
    EXPECT_LE(longest, OctaveDivider::kCapacity);
    float y = 0.0f;
    for (int n = 0; n < 20000; ++n)
    {
        y = divider.Next(static_cast<float>(0.5 * std::sin(0.05 * n)));
        longest = std::max(longest, divider.QueuedSamples());
    }
    EXPECT_LE(longest, OctaveDivider::kCapacity);
    EXPECT_TRUE(std::isfinite(y));
}

// With the switch on, the block gets the residual through the divider: the
// same as dividing what the module gives with the switch off. Nothing is
// allocated on the way.
TEST(GravSplitterModule, OctaveSwitchSendsTheResidualThroughTheDivider)
{
    Splitter off;
    Splitter on;
    EXPECT_FALSE(on.module->OctaveDown()); // the switch starts at 0.5: off
    on.module->controlValues[GravSplitterModule::kOctaveSwitch][0].store(0.51f);
    EXPECT_TRUE(on.module->OctaveDown());
    OctaveDivider reference;
    const std::vector<Tone> tones = { { 45, { 0.3, 0.1 } }, { 64, { 0.2 } } };
    const std::vector<int> notes = { 45 };
    on.Run(tones, notes, 1, 0); // first block outside the count
    off.Run(tones, notes, 1, 0);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ(on.block.Channel1()[i], reference.Next(off.block.Channel1()[i])) << i;

    testsupport::AllocationCounter counter;
    for (int b = 1; b < 12; ++b)
    {
        on.Run(tones, notes, b + 1, b * kBlock);
        off.Run(tones, notes, b + 1, b * kBlock);
        for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ(on.block.Channel1()[i], reference.Next(off.block.Channel1()[i])) << b << ", " << i;
    }
    EXPECT_EQ(counter.Stop(), 0u);
}

// ----- Panel -----

namespace
{
struct Record
{
    std::uint8_t op;
    std::vector<float> fields; // the f32 fields after the opcode, for shapes
    std::uint32_t colour = 0;
    std::string text;
};

std::uint32_t U32At(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float F32At(const std::uint8_t* p)
{
    const std::uint32_t bits = U32At(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Decodes the colour, rounded-rectangle and text records of a list.
std::vector<Record> Decode(const DrawList& list)
{
    std::vector<Record> records;
    const std::uint8_t* d = list.Data();
    for (int at = 0; at < list.Used(); at += DrawList::RecordLength(d, at, list.Used()))
    {
        Record r;
        r.op = d[at];
        if (r.op == DrawOp::Colour)
            r.colour = U32At(d + at + 1);
        else if (r.op == DrawOp::RoundedRect)
            for (int k = 0; k < 6; ++k)
                r.fields.push_back(F32At(d + at + 1 + 4 * k));
        else if (r.op == DrawOp::Text)
        {
            for (int k = 0; k < 4; ++k)
                r.fields.push_back(F32At(d + at + 1 + 4 * k));
            r.fields.push_back(d[at + 17]); // layout
            r.fields.push_back(d[at + 18]); // font
            r.text = reinterpret_cast<const char*>(d + at + 19);
        }
        records.push_back(r);
    }
    return records;
}

void ExpectRoundedRect(const Record& r, std::vector<float> expected)
{
    ASSERT_EQ(r.op, DrawOp::RoundedRect);
    EXPECT_EQ(r.fields, expected);
}
} // namespace

// The static panel: the two displays as relief and as frames, then the five
// labels, in the label grey.
TEST(GravSplitterModule, PaintsTheStaticPanel)
{
    Splitter s;
    Texture texture;
    s.module->PaintPanel(nullptr, &texture, nullptr);

    const std::vector<Record> relief = Decode(texture.relief);
    ASSERT_EQ(relief.size(), 3u);
    EXPECT_EQ(relief[0].op, DrawOp::Colour);
    EXPECT_EQ(relief[0].colour, 0xFFE6E6E6u);
    ExpectRoundedRect(relief[1], { 0.07f, 0.15f, 0.4f, 0.3f, 0.05f, 0.0f });
    ExpectRoundedRect(relief[2], { 0.53f, 0.15f, 0.4f, 0.17f, 0.1f, 0.0f });

    const std::vector<Record> brightness = Decode(texture.brightness);
    ASSERT_EQ(brightness.size(), 9u);
    EXPECT_EQ(brightness[0].colour, 0xFF505050u);
    ExpectRoundedRect(brightness[1], relief[1].fields);
    ExpectRoundedRect(brightness[2], relief[2].fields);
    EXPECT_EQ(brightness[3].op, DrawOp::Colour);
    EXPECT_EQ(brightness[3].colour, 0xFFA0A0A0u);
    const struct
    {
        const char* text;
        std::vector<float> fields; // box, layout, font
    } labels[] = {
        { "Tonal", { 0.07f, 0.15f, 0.4f, 0.07f, 1, 0 } },
        { "Transient", { 0.53f, 0.15f, 0.4f, 0.07f, 1, 0 } },
        { "Drop octave", { 0.35f, 0.52f, 0.3f, 0.07f, 1, 0 } },
        { "Detune", { 0.0f, 0.85f, 0.5f, 0.07f, 1, 0 } },
        { "Artificial Sustain", { 0.5f, 0.85f, 0.5f, 0.07f, 1, 0 } },
    };
    for (std::size_t i = 0; i < std::size(labels); ++i)
    {
        const Record& r = brightness[4 + i];
        ASSERT_EQ(r.op, DrawOp::Text) << i;
        EXPECT_EQ(r.text, labels[i].text);
        EXPECT_EQ(r.fields, labels[i].fields) << labels[i].text;
        EXPECT_TRUE(texture.brightness.ContainsText(labels[i].text));
    }
    EXPECT_TRUE(texture.meter.IsEmpty());
}

// The live panel after a block with one sounding voice: the residual meter
// newest first, one waveform preview lifted by the voice's string, and knob
// 0's layer over the drag area.
TEST(GravSplitterModule, PaintsTheMeterAndAPreviewPerSoundingVoice)
{
    Splitter s;
    const std::vector<Tone> tones = { { 45, { 0.3 } } };
    for (int b = 0; b < 4; ++b)
        s.Run(tones, { 45 }, b + 1, b * kBlock); // 4 x 256 samples: the ring is back at 0
    Sprite panel = MakeAreaSprite(0.0f, 0.0f, 300.0f, 400.0f);
    s.module->PaintControls(&panel, nullptr, nullptr);

    const std::vector<Sprite> plots = s.host.Plots();
    ASSERT_EQ(plots.size(), 2u);
    const Sprite& meter = plots[0];
    EXPECT_EQ(meter.count, 64);
    EXPECT_FLOAT_EQ(meter.scale, 0.01f);
    EXPECT_FLOAT_EQ(meter.x, 0.55f * 300.0f);
    EXPECT_FLOAT_EQ(meter.h, 0.17f * 400.0f);
    for (int k = 0; k < 64; ++k)
    {
        const float r = s.block.Channel1()[kBlock - 1 - k];
        EXPECT_FLOAT_EQ(meter.data[k], std::clamp(3.0f * r, -1.0f, 1.0f) * 0.5f + 0.5f) << k;
    }
    // Each plot is drawn in the rectangle of the sprite before it.
    const auto before = std::find_if(s.host.sprites.begin(), s.host.sprites.end(),
                                     [&](const Sprite& x) { return x.data == meter.data; });
    ASSERT_NE(before, s.host.sprites.begin());
    EXPECT_EQ((before - 1)->kind, 0);
    EXPECT_FLOAT_EQ((before - 1)->y, meter.y);

    const Sprite& preview = plots[1];
    EXPECT_EQ(preview.count, 64);
    EXPECT_FLOAT_EQ(preview.x, 0.09f * 300.0f);
    EXPECT_FLOAT_EQ(preview.data[0], 0.8f); // string 0: 0.3 + 0.1 x 5, where every sine is 0
    bool moves = false;
    for (int x = 0; x < 64; ++x)
    {
        EXPECT_GE(preview.data[x], 0.0f);
        EXPECT_LE(preview.data[x], 1.0f);
        moves = moves || preview.data[x] != preview.data[0];
    }
    EXPECT_TRUE(moves);

    ASSERT_EQ(s.host.layers.size(), 1u);
    EXPECT_EQ(s.host.layers[0].count, s.module->layerIds[GravSplitterModule::kKnob0]);
    EXPECT_FLOAT_EQ(s.host.layers[0].y, 0.65f * 400.0f);
}

// Knob 0 follows a drag that starts with a press inside its area, from its
// value at the press, clamped, with its range reset; holding or dragging
// without a press there, or a press another view took, does nothing.
TEST(GravSplitterModule, DragsKnobZeroFromAPressInsideItsArea)
{
    Splitter s;
    Sprite panel = MakeAreaSprite(0.0f, 0.0f, 300.0f, 400.0f); // drag area x 150..300, y 260..340
    std::atomic<float>(&knob)[3] = s.module->controlValues[GravSplitterModule::kKnob0];
    knob[0].store(0.5f);
    knob[1].store(0.2f);
    knob[2].store(0.3f);
    auto frame = [&](MouseState m) { s.module->PaintControls(&panel, nullptr, &m); };
    auto press = [](int x, int y) {
        MouseState m;
        m.x = x;
        m.y = y;
        m.down = 1;
        m.pressed = 1;
        return m;
    };
    auto drag = [](int dx, int dy) {
        MouseState m;
        m.x = 200;
        m.y = 300;
        m.down = 1;
        m.dragging = 1;
        m.dragX = dx;
        m.dragY = dy;
        return m;
    };

    frame(press(100, 300)); // outside
    frame(drag(30, 0));
    MouseState taken = press(200, 300);
    taken.consumed = 1;
    frame(taken);
    frame(drag(30, 0));
    EXPECT_EQ(knob[0].load(), 0.5f);
    EXPECT_TRUE(s.host.selected.empty());

    frame(press(200, 300));
    EXPECT_EQ(s.host.selected, std::vector<int> { -1 });
    EXPECT_EQ(knob[0].load(), 0.5f);
    frame(drag(6, -6)); // up and right: +12 / 60
    EXPECT_FLOAT_EQ(knob[0].load(), 0.7f);
    EXPECT_EQ(knob[1].load(), 0.0f);
    EXPECT_EQ(knob[2].load(), 1.0f);
    frame(drag(-60, 0));
    EXPECT_EQ(knob[0].load(), 0.0f);
    frame(drag(60, -10));
    EXPECT_EQ(knob[0].load(), 1.0f);

    frame(MouseState {}); // released
    frame(drag(-30, 0));
    EXPECT_EQ(knob[0].load(), 1.0f);
}

// A changed control is redrawn: the knobs with their value and range, the
// octave switch as its glyph in its state.
TEST(GravSplitterModule, RedrawsAChangedKnobOrTheSwitch)
{
    Splitter s;
    s.module->controlValues[1][0].store(0.25f);
    s.module->controlValues[1][1].store(0.1f);
    s.module->controlValues[1][2].store(0.9f);
    s.module->ControlChanged(1, 0, 0.25f, 0.0f);
    s.module->ControlChanged(2, 0, 0.5f, -1.0f);
    s.module->controlValues[2][0].store(1.0f);
    s.module->ControlChanged(2, 0, 1.0f, 0.5f);
    s.module->ControlChanged(3, 0, 0.5f, -1.0f); // no such control
    ASSERT_EQ(s.host.widgets.size(), 3u);
    const auto& knob = s.host.widgets[0];
    EXPECT_EQ(knob.kind, 0);
    EXPECT_EQ(knob.value, 0.25f);
    EXPECT_EQ(knob.low, 0.1f);
    EXPECT_EQ(knob.high, 0.9f);
    EXPECT_EQ(s.host.widgets[1].kind, 1);
    EXPECT_EQ(s.host.widgets[1].a, 68);
    EXPECT_EQ(s.host.widgets[1].b, 0);
    EXPECT_EQ(s.host.widgets[2].b, 1);
}

// The envelope and sustain gain that the instruments read, pinned to their
// recurrences: during the first 50 ms of a voice the envelope is the mean
// magnitude m of harmonics 1 to 3 and the gain exactly 1; from then on
// e = (e' - m) c + m with c falling 60 dB in the frame's envelope time
// (1000 ms here) and s = 0.99 s' + 0.01 min(max(e / max(m, 1e-5), 1), 10).
TEST(GravSplitterModule, EnvelopeAndSustainGainFollowTheirRecurrences)
{
    Splitter s;
    const double c = std::exp(-6.907755278982137 / (0.001 * kRate * 1000.0));
    double e = 0.0, g = 0.0;
    for (int b = 0; b < 30; ++b)
    {
        // A string dying away fast (time constant 60 ms), so the slow
        // envelope stays above the magnitude and the gain climbs.
        std::vector<Tone> tones = { { 45, { 0.3, 0.15, 0.1 } } };
        const double fade = std::exp(-b * kBlock / kRate / 0.06);
        for (double& a : tones[0].amplitudes)
            a *= fade;
        s.Run(tones, { 45 }, b + 1, static_cast<long>(b) * kBlock);
        ASSERT_EQ(s.input->settings.dynamicsScale, 1000.0);
        const SplitterAnalysis& a = s.module->Analysis();
        const bool settled = (b + 1) * static_cast<double>(kBlockMs) >= 50.0;
        EXPECT_EQ(settled, b + 1 >= 9);
        for (int j = 0; j < kBlock; ++j)
        {
            double m = 0.0;
            for (int k = 0; k < 3; ++k)
                m += std::hypot(a.harmonicRe[0][k][j], a.harmonicIm[0][k][j]);
            m /= 3.0;
            if (settled)
            {
                e = (e - m) * c + m;
                g = 0.99 * g + 0.01 * std::clamp(e / std::max(m, 1e-5), 1.0, 10.0);
            }
            else
            {
                e = m;
                g = 1.0;
            }
            ASSERT_NEAR(a.envelope[0][j], e, 1e-12 * std::max(e, 1.0)) << b << " " << j;
            ASSERT_NEAR(a.sustainGain[0][j], g, 1e-12) << b << " " << j;
        }
    }
    // After 30 blocks the gain has left 1 clearly, on its way up.
    EXPECT_GT(g, 1.2);
    EXPECT_LT(g, 10.0);
}
