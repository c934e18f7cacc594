/*
 * Checks MidiVelocityModule, which moves incoming notes onto its own output channels and reshapes
 * their levels. RecordingHost stands in for ModuleAPI and records knob drawings, text, parameter
 * selections and fitted sprites, so panel painting can be checked. The Dynamics fixture builds the
 * module with a product name, prepares it at 48000, writes knob values straight into controlValues
 * and runs one block per call, so the module's note-to-channel table carries over between calls in
 * a test. Other tests compare the level formula with a double-precision reference and cover the
 * pass-through of the splitter record, the panel controls and drag, the block length behind the
 * splitter, and allocation-free processing.
 */
#include "modules/midi/MidiVelocityModule.h"

#include "MidiTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/GravSplitterModule.h"
#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using miditest::AddVoice;
using miditest::MakeFrame;

// Records the knob drawings the module asks for.
class RecordingHost : public ModuleAPI
{
public:
    int NextUniqueId() override { return next++; }
    // The flag is stored as a float beside the value and range, so each knob compares as one
    // vector.
    void DrawKnobWidget(int, int flag, float value, float from, float to) override
    {
        knobs.push_back({ static_cast<float>(flag), value, from, to });
    }
    void DrawText(const char* text, int, int, float, float, float, float, float) override { texts.push_back(text); }
    void SelectOwnParameter(int index) override { selected.push_back(index); }
    void AddSpriteFitted(const Sprite& sprite, int layerId, float, float value) override
    {
        shown.push_back({ static_cast<float>(layerId), sprite.x, sprite.y, value });
    }

    int next = 1;
    std::vector<std::vector<float>> knobs;
    std::vector<juce::String> texts;
    std::vector<int> selected;
    std::vector<std::vector<float>> shown; // layer id, x, y, value
};

struct Dynamics
{
    // The product name decides IsNarrow, as tested below.
    explicit Dynamics(const juce::String& product = "Tonewire")
        : module(std::make_unique<MidiVelocityModule>(&host, product))
    {
        // Prepared once, before any Process call.
        module->Prepare(0, 48000);
    }

    // Runs one block with the given input.
    const CadenzFrame& Run(CadenzFrame& in) { return *module->Process(block, &in); }

    // Only slot 0 of the control is written; the drag test shows slots 1 and 2 hold separate
    // values.
    void Set(int control, float value) { module->controlValues[control][0].store(value); }

    RecordingHost host;
    AudioBlock block;
    std::unique_ptr<MidiVelocityModule> module;
};

// Lists output channels in voice order so a whole assignment compares in one check.
std::vector<int> Channels(const CadenzFrame& f)
{
    std::vector<int> channels;
    for (int i = 0; i < f.voiceCount; ++i)
        channels.push_back(f.voices[i].channel);
    return channels;
}

TEST(Dynamics, GivesEveryNoteTheLowestFreeChannelFromTwoToSeven)
{
    Dynamics d;
    auto in = MakeFrame();
    for (int n = 0; n < 7; ++n)
        AddVoice(*in, 1, 50 + n, 60.0f, 1);
    const CadenzFrame& out = d.Run(*in);
    // Seven notes take channels 2 to 7 in turn, and the seventh finds none free and gets 0.
    EXPECT_EQ(Channels(out), (std::vector<int> { 2, 3, 4, 5, 6, 7, 0 }));
    for (int i = 0; i < out.voiceCount; ++i)
        EXPECT_EQ(out.voices[i].age, 1) << "new notes show as new in their first block";

    // The note on channel 3 ends; the next new note takes channel 3.
    auto next = MakeFrame();
    for (int n = 0; n < 7; ++n)
        if (n != 1)
            AddVoice(*next, 1, 50 + n, 60.0f, 2);
    AddVoice(*next, 1, 70, 60.0f, 1);
    const CadenzFrame& out2 = d.Run(*next);
    // Surviving notes keep their channels. New note 70 takes 3, which was freed by note 51, and is
    // listed last.
    EXPECT_EQ(Channels(out2), (std::vector<int> { 2, 4, 5, 6, 7, 0, 3 }));
    // An ended note reports channel 0.
    EXPECT_EQ(d.module->NoteChannel(51), 0);
    EXPECT_EQ(d.module->NoteChannel(70), 3);
}

TEST(Dynamics, ANoteStruckTwiceKeepsBothChannelsToItself)
{
    Dynamics d;
    auto in = MakeFrame();
    AddVoice(*in, 1, 60, 60.0f, 1);
    AddVoice(*in, 1, 60, 50.0f, 1);
    // Two strikes of the same note on the same input channel get separate channels.
    EXPECT_EQ(Channels(d.Run(*in)), (std::vector<int> { 2, 3 }));

    // The first of the two still sounds on channel 2: a third note must not
    // share it.
    auto next = MakeFrame();
    AddVoice(*next, 1, 60, 60.0f, 2);
    AddVoice(*next, 1, 60, 50.0f, 2);
    AddVoice(*next, 1, 64, 50.0f, 1);
    EXPECT_EQ(Channels(d.Run(*next)), (std::vector<int> { 2, 3, 4 }));

    // When both inputs of 60 end, both own voices go.
    auto last = MakeFrame();
    AddVoice(*last, 1, 64, 50.0f, 3);
    // Only 64 is left, still on channel 4.
    EXPECT_EQ(Channels(d.Run(*last)), (std::vector<int> { 4 }));
}

TEST(Dynamics, ThirtyThreeNotesAddNoVoiceAndANoteRestartGetsANewChannel)
{
    Dynamics d;
    auto in = MakeFrame();
    for (int n = 0; n < 33; ++n)
        AddVoice(*in, 1, 40 + n, 60.0f, 1);
    // Thirty-three inputs give 32 voices: the output is capped at 32.
    EXPECT_EQ(d.Run(*in).voiceCount, 32);

    // A restart (age 1 again) ends the note and starts it anew.
    auto restart = MakeFrame();
    AddVoice(*restart, 1, 40, 60.0f, 1);
    const CadenzFrame& out = d.Run(*restart);
    ASSERT_EQ(out.voiceCount, 1);
    EXPECT_EQ(out.voices[0].age, 1);
    // Every other note ended in this block and the restart counts as new, so it takes the lowest
    // channel, 2.
    EXPECT_EQ(out.voices[0].channel, 2);
}

// The reshaping in double precision, straight from its description.
double Reshaped(double level, double gain, double tone, double compression, int note)
{
    // Tone 0..1 maps to t in -1..1, with 0.5 as neutral (t = 0, tilt 1).
    const double t = 2.0 * tone - 1.0;
    // x measures the note from 40 upward over 36 semitones, capped at 1 from note 76 and negative
    // below 40.
    const double x = std::min((note - 40) / 36.0, 1.0);
    // A negative t lowers high notes: tone 0 at note 76 gives 1 - 1 = 0. A positive t lowers low
    // notes: tone 1 at note 40 gives 1 + (0 - 1) = 0.
    double tilt = t < 0.0 ? 1.0 + t * x : 1.0 + t * (x - 1.0);
    // The clamp keeps tilt within 0..1; for example, tone 1 at note 28 gives 1 + (-1/3 - 1) =
    // -1/3, which becomes 0.
    tilt = std::clamp(tilt, 0.0, 1.0);
    // Levels under 1 count as 1; the level is divided by 100, then scaled by gain and tilt.
    const double b = std::max(level, 1.0) / 100.0 * gain * tilt;
    // Compression c raises b to 1/(1+c); for example, c = 1 with b = 0.25 gives √0.25 = 0.5, which
    // is 50.
    return 100.0 * std::pow(b, 1.0 / (1.0 + compression));
}

TEST(Dynamics, ReshapesLevelsWithGainToneAndCompression)
{
    struct Case
    {
        float gain, tone, compression;
        int note;
        float level;
        double expected; // < 0: use the reference
    };
    // With gain 0.5, tone 0.5 and no compression, 80 × 0.5 = 40, and 0.2 counts as 1, so 1 × 0.5 =
    // 0.5.
    const Case cases[] = {
        { 0.5f, 0.5f, 0.0f, 60, 80.0f, 40.0f },  // defaults halve every level
        { 0.5f, 0.5f, 0.0f, 60, 0.2f, 0.5f },    // levels below 1 count as 1
        { 0.0f, 0.5f, 0.7f, 60, 80.0f, 0.0f },   // no gain, no level
        { 1.0f, 0.5f, 1.0f, 60, 25.0f, 50.0f },  // 100 * 0.25^(1/2)
        { 1.0f, 0.0f, 0.0f, 76, 90.0f, 0.0f },   // full tilt down silences the top
        { 1.0f, 0.0f, 0.0f, 100, 90.0f, 0.0f },
        { 1.0f, 1.0f, 0.0f, 40, 90.0f, 0.0f },   // full tilt up silences the bottom
        { 1.0f, 1.0f, 0.0f, 28, 90.0f, 0.0f },
        { 1.0f, 0.2f, 0.0f, 58, 70.0f, -1.0 },
        { 0.8f, 0.9f, 0.3f, 64, 110.0f, -1.0 },
        { 0.6f, 0.65f, 0.9f, 35, 12.0f, -1.0 },
        { 0.9f, 0.3f, 0.5f, 90, 127.0f, -1.0 },
    };
    for (const Case& c : cases)
    {
        Dynamics d;
        d.Set(MidiVelocityModule::kGain, c.gain);
        d.Set(MidiVelocityModule::kTone, c.tone);
        d.Set(MidiVelocityModule::kCompression, c.compression);
        auto in = MakeFrame();
        // The input pitch sits 0.2 above the note and must pass through unchanged.
        AddVoice(*in, 1, c.note, c.level, 1, c.note + 0.2f);
        const CadenzFrame& out = d.Run(*in);
        ASSERT_EQ(out.voiceCount, 1);
        const double expected = c.expected >= 0.0 ? c.expected : Reshaped(c.level, c.gain, c.tone, c.compression, c.note);
        // The tolerance is relative (1e-4) above 1 and absolute below it.
        EXPECT_NEAR(out.voices[0].CurrentLevel(), expected, 1e-4 * std::max(1.0, expected))
            << "gain " << c.gain << " tone " << c.tone << " compression " << c.compression << " note " << c.note;
        EXPECT_FLOAT_EQ(out.voices[0].CurrentPitch(), c.note + 0.2f);
        // With one voice, GetOutputLevel reports the same reshaped level.
        EXPECT_NEAR(d.module->GetOutputLevel(), expected, 1e-4 * std::max(1.0, expected));
    }
}

TEST(Dynamics, FollowsOnlyTrackedVoicesAndHandsTheSplittersRecordOn)
{
    Dynamics d;
    // A note from another channel (MIDI input) gets an own voice that is
    // never advanced: it keeps its start history with age 0.
    auto in = MakeFrame();
    // The expected age 0 shows that this voice is carried as it came, not advanced block by block.
    AddVoice(*in, 4, 72, 90.0f, 1);
    in->polyPressure = 1;
    const CadenzFrame& out = d.Run(*in);
    ASSERT_EQ(out.voiceCount, 1);
    EXPECT_EQ(out.voices[0].age, 0);
    EXPECT_EQ(out.voices[0].CurrentLevel(), 90.0f);
    // polyPressure is cleared in the output even though the input set it.
    EXPECT_EQ(out.polyPressure, 0);
    // Without a record coming in, the frame still points at one: all zero.
    const auto* none = static_cast<const SplitterAnalysis*>(out.externalAnalysis);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->fundamental[0], 0.0f);
    EXPECT_EQ(none->residualRe[255], 0.0);

    // The splitter's record itself travels on, not a copy of it.
    auto record = std::make_unique<SplitterAnalysis>();
    auto with = MakeFrame();
    with->externalAnalysis = record.get();
    const CadenzFrame& out2 = d.Run(*with);
    // Pointer equality: the output carries the input's own record.
    EXPECT_EQ(out2.externalAnalysis, record.get());
    EXPECT_EQ(out2.voiceCount, 0) << "the input of 72 ended";
    with->externalAnalysis = nullptr;
    // Without an input record, the output points at the module's zeroed record again, the same
    // pointer as in the first block.
    EXPECT_EQ(d.Run(*with).externalAnalysis, none);
}

TEST(Dynamics, DecayTimeColourAndPanelFollowTheSettings)
{
    Dynamics d;
    FrameSettings settings;
    settings.Reset();
    d.module->FillFrameSettings(settings);
    EXPECT_EQ(settings.dynamicsScale, 0.0) << "COMPRESSION starts at 0";
    d.Set(MidiVelocityModule::kCompression, 0.5f);
    d.module->FillFrameSettings(settings);
    // Compression 0.5 gives 25000 and 0.1 gives about 1000; both match 100000 × c².
    EXPECT_EQ(settings.dynamicsScale, 25000.0);
    d.Set(MidiVelocityModule::kCompression, 0.1f);
    d.module->FillFrameSettings(settings);
    EXPECT_NEAR(settings.dynamicsScale, 1000.0, 1e-3);

    EXPECT_EQ(d.module->GetPanelColour(), 0xFF6680FFu);
    EXPECT_FALSE(d.module->IsNarrow());
    // The longer product name makes IsNarrow true, while the default name leaves it false.
    EXPECT_TRUE(Dynamics("Tonewire Ziza").module->IsNarrow());

    d.Set(MidiVelocityModule::kTone, 0.3f);
    d.module->ControlChanged(MidiVelocityModule::kTone, 0, 0.3f, 0.5f);
    d.module->ControlChanged(MidiVelocityModule::kCompression, 0, 0.1f, 0.0f);
    d.module->ControlChanged(MidiVelocityModule::kGain, 0, 0.5f, 0.5f);
    // Control 6 draws no knob, as the count of three shows.
    d.module->ControlChanged(6, 0, 0.5f, 0.5f);
    ASSERT_EQ(d.host.knobs.size(), 3u);
    // Tone is drawn from the last two arguments (0.3 to 0.5); compression is drawn over 0 to 1 and
    // gain over 0 to 0.5 whatever arguments are passed.
    EXPECT_EQ(d.host.knobs[0], (std::vector<float> { 0.0f, 0.3f, 0.3f, 0.5f }));
    EXPECT_EQ(d.host.knobs[1], (std::vector<float> { 0.0f, 0.1f, 0.0f, 1.0f }));
    EXPECT_EQ(d.host.knobs[2], (std::vector<float> { 0.0f, 0.5f, 0.0f, 0.5f }));

    // Null sprite, texture and mouse are accepted here; the labels are drawn in this fixed order.
    d.module->PaintPanel(nullptr, nullptr, nullptr);
    EXPECT_EQ(d.host.texts, (std::vector<juce::String> { "COMPRESSION", "ATTACK", "SUSTAIN", "TONE", "GAIN" }));
}

TEST(Dynamics, KnobsFollowADragFromTheirValueAtThePress)
{
    Dynamics d;
    Sprite panel;
    panel.w = 100.0f;
    panel.h = 100.0f;

    // GAIN sits at x 50..100, y 73..93 of the wide panel.
    MouseState mouse;
    mouse.x = 60;
    mouse.y = 80;
    // A press on a knob is taken (reset to 0) and selects parameter -1.
    mouse.pressed = 1;
    mouse.down = 1;
    d.module->PaintControls(&panel, nullptr, &mouse);
    EXPECT_EQ(mouse.pressed, 0) << "the press is taken";
    EXPECT_EQ(d.host.selected, (std::vector<int> { -1 }));
    // One sprite per labelled control; GAIN is the fifth.
    ASSERT_EQ(d.host.shown.size(), 5u);
    EXPECT_EQ(d.host.shown[4][0], static_cast<float>(d.module->layerIds[MidiVelocityModule::kGain]));
    EXPECT_EQ(d.host.shown[2][3], 0.0f) << "COMPRESSION shows the output level";

    mouse.dragging = 1;
    mouse.dragX = 9;
    mouse.dragY = 3; // up is negative: 9/60 - 3/60
    d.module->PaintControls(&panel, nullptr, &mouse);
    // 0.5 + 9/60 - 3/60 = 0.6 in slot 0; slot 2 follows it, while slot 1 stays 0.
    EXPECT_FLOAT_EQ(d.module->ControlValue(MidiVelocityModule::kGain, 0), 0.6f);
    EXPECT_EQ(d.module->ControlValue(MidiVelocityModule::kGain, 1), 0.0f);
    EXPECT_FLOAT_EQ(d.module->ControlValue(MidiVelocityModule::kGain, 2), 0.6f);

    // A drag of 600/60 = 10 is clamped at 1.
    mouse.dragX = 600;
    d.module->PaintControls(&panel, nullptr, &mouse);
    EXPECT_EQ(d.module->ControlValue(MidiVelocityModule::kGain, 0), 1.0f);

    // A consumed mouse moves nothing; TONE keeps its range around the middle.
    mouse.consumed = 1;
    mouse.dragX = -600;
    d.module->PaintControls(&panel, nullptr, &mouse);
    EXPECT_EQ(d.module->ControlValue(MidiVelocityModule::kGain, 0), 1.0f);

    MouseState tone;
    tone.x = 10;
    tone.y = 80;
    tone.pressed = 1;
    d.module->PaintControls(&panel, nullptr, &tone);
    tone.dragging = 1;
    tone.dragY = 12;
    d.module->PaintControls(&panel, nullptr, &tone);
    // Tone moves by y alone: 0.5 - 12/60 = 0.3. Slot 1 follows, but slot 2 keeps 0.5, unlike GAIN,
    // whose slot 2 moved.
    EXPECT_FLOAT_EQ(d.module->ControlValue(MidiVelocityModule::kTone, 0), 0.3f);
    EXPECT_FLOAT_EQ(d.module->ControlValue(MidiVelocityModule::kTone, 1), 0.3f);
    EXPECT_EQ(d.module->ControlValue(MidiVelocityModule::kTone, 2), 0.5f);
}

// In the output stage Dynamics follows the splitter, whose frame follows the
// player's. The block length Dynamics pushes its histories with has to come
// through the splitter's frame: with it, a voice that moves a semitone after
// settling shows as bent within a few blocks.
TEST(Dynamics, BehindTheSplitterPushesHistoriesWithTheBlockLength)
{
    RecordingHost host;
    auto splitter = std::make_unique<GravSplitterModule>(&host);
    splitter->Prepare(0, 48000);
    Dynamics d;

    auto player = MakeFrame();
    FrameVoice& tracked = AddVoice(*player, 1, 57, 80.0f, 1, 57.0f);
    AudioBlock block;
    // Blocks 1 to 11 push pitch 57 and blocks 12 to 15 push 58; block 0 uses the voice's starting
    // history.
    for (int b = 0; b < 16; ++b)
    {
        if (b > 0)
            FrameVoice::PushHistory(tracked, b < 12 ? 57.0f : 58.0f, 80.0f, miditest::kBlockMs);
        // Each block feeds the splitter 256 silent mono samples.
        block.format = AudioBlock::kMono;
        block.numSamples = 256;
        block.SetStoredCount(256);
        std::fill(block.Channel1(), block.Channel1() + 256, 0.0f);

        CadenzFrame* split = splitter->Process(block, player.get());
        ASSERT_NE(split, nullptr);
        // Checked in every block before Dynamics runs, since Dynamics reads this length from the
        // splitter's frame.
        ASSERT_EQ(split->historyBlockMs, miditest::kBlockMs) << "block " << b;
        const CadenzFrame& out = d.Run(*split);
        ASSERT_EQ(out.voiceCount, 1);
        // The output pitch follows the input at once; only the bent flag lags.
        EXPECT_EQ(out.voices[0].CurrentPitch(), b < 12 ? 57.0f : 58.0f) << "block " << b;
        if (b < 12)
        {
            // Not bent while the pitch holds steady.
            EXPECT_EQ(out.voices[0].bent, 0) << "block " << b;
        }
    }
    // After four blocks at 58 the voice shows as bent.
    EXPECT_EQ(d.module->GetOutputFrame().voices[0].bent, 1);
}

TEST(Dynamics, ProcessAllocatesNothing)
{
    Dynamics d;
    auto a = MakeFrame();
    // Forty notes are more than the 32-voice output holds.
    for (int n = 0; n < 40; ++n)
        AddVoice(*a, 1, 30 + n, 60.0f, 1);
    auto record = std::make_unique<SplitterAnalysis>();
    a->externalAnalysis = record.get();
    auto b = MakeFrame();
    // Only note 31 continues, so the second block releases every other voice without a splitter
    // record.
    AddVoice(*b, 1, 31, 60.0f, 2);

    testsupport::AllocationCounter counter;
    d.Run(*a);
    d.Run(*b);
    EXPECT_EQ(counter.Stop(), 0u);
}
} // namespace
