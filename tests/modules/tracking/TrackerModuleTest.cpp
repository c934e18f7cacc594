// The guitar tracker modules and their processors: block limits and block
// duration, folding to mono, the bend mode, the shown voices, the noise gate,
// the polyphonic switch, preparation, the panel and the absence of
// allocations in a block.

#include "tests/modules/tracking/TrackerTestSupport.h"

#include "modules/tracking/Tonewire2Module.h"
#include "modules/tracking/Tonewire3Module.h"
#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarRecognitionProcessor7.h"
#include "tests/support/AllocationCounter.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <random>

using trackertest::FakeRecogniser;

namespace
{
// A host that records the note range the processor reports to it. After preparation the test
// expects 38 to 102.
class NoteRangeHost : public ModuleAPI
{
public:
    void SetNoteRange(int low, int high) override
    {
        lowNote = low;
        highNote = high;
    }
    int lowNote = 0, highNote = 0;
};

// Declaration order matters here. The host must exist before the processor takes its address, and
// module is bound to the processor only after the processor has been built.
struct Tracker2
{
    NoteRangeHost mother;
    Tonewire2Processor processor { &mother, 1 };
    Tonewire2Module& module = processor.GetTracker();
    std::unique_ptr<CadenzFrame> in = std::make_unique<CadenzFrame>();
    AudioBlock block;

    Tracker2() { in->Reset(); }

    // Prepared, then the fake put in place of the recogniser Prepare made.
    FakeRecogniser& Fake(int rate = 44100)
    {
        // Preparing comes first because a preparation installs a fresh recogniser (see
        // PolyphonicSwitchReplacesTheRecogniser). Preparing after the swap would drop the fake.
        processor.Prepare(rate, 256);
        auto fake = std::make_unique<FakeRecogniser>();
        // The reference is taken before the move, since fake is empty afterwards. It stays valid
        // only while the module still holds this recogniser.
        FakeRecogniser& ref = *fake;
        module.ReplaceRecogniser(std::move(fake));
        return ref;
    }

    CadenzFrame* Run(int samples, float value = 0.0f)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = samples;
        // Every slot up to kMaxSamples is filled, not just the first `samples`. This way no value
        // from an earlier Run is left behind.
        for (int i = 0; i < AudioBlock::kMaxSamples; ++i)
            block.Channel1()[i] = value;
        return processor.Process(block, in.get());
    }
};

bool IsPolyphonicRecogniser(GuitarTrackerModule& m)
{
    bool poly = false;
    // Stays false if the lambda is never called, for instance when there is no recogniser yet.
    m.WithRecogniser([&](RecognitionProcessor& r) { poly = dynamic_cast<GuitarRecognitionProcessor7*>(&r) != nullptr; });
    return poly;
}

bool IsMonophonicRecogniser(GuitarTrackerModule& m)
{
    bool mono = false;
    m.WithRecogniser(
        [&](RecognitionProcessor& r) { mono = dynamic_cast<GuitarMonoRecognitionProcessor*>(&r) != nullptr; });
    return mono;
}
} // namespace

TEST(GuitarTracker, ProcessorsDescribeAGuitarTracker)
{
    // The same checks run for both processors. Only the expected name differs.
    for (int which = 2; which <= 3; ++which)
    {
        std::unique_ptr<ModuleHostProcessor> p;
        if (which == 2)
            p = std::make_unique<Tonewire2Processor>(nullptr, 1);
        else
            p = std::make_unique<Tonewire3Processor>(nullptr, 1);
        const juce::String name = which == 2 ? "Tonewire 2" : "Tonewire 3";
        EXPECT_EQ(p->GetName(), name);
        EXPECT_EQ(p->GetModuleKind(), CadenzModule::kGuitarTracker);
        EXPECT_EQ(p->GetNumParameters(), 0);
        EXPECT_EQ(p->GetPanelWidth(6), 2);
        EXPECT_FALSE(p->IsNarrow());
        EXPECT_FALSE(p->IsInstrument());
        juce::PluginDescription d;
        p->FillInPluginDescription(d);
        EXPECT_EQ(d.fileOrIdentifier, name);
        // Nothing is tracked before the first preparation.
        AudioBlock block;
        block.format = AudioBlock::kMono;
        block.numSamples = 64;
        auto in = std::make_unique<CadenzFrame>();
        in->Reset();
        // Without a Prepare there is nothing to track, so Process returns null instead of a frame.
        EXPECT_EQ(p->Process(block, in.get()), nullptr);
    }
}

TEST(GuitarTracker, BlockLimitsAndDuration)
{
    Tracker2 t;
    FakeRecogniser& fake = t.Fake(48000);
    // Preparing reports the playable note range to the host through SetNoteRange.
    EXPECT_EQ(t.mother.lowNote, 38);
    EXPECT_EQ(t.mother.highNote, 102);

    const CadenzFrame* frame = t.Run(256, 0.5f);
    ASSERT_EQ(frame, &t.module.GetFrame());
    EXPECT_EQ(fake.lastCount, 256);
    // 256 samples at 48000 Hz is 256 / 48000 s, about 5.3333 ms. The exact float comparison pins
    // down how the duration is computed.
    EXPECT_EQ(frame->blockMs, 5.3333335f);
    EXPECT_EQ(frame->historyBlockMs, 5.3333335f);

    // 257 samples: nothing happens at all.
    fake.voiceLevels = { 50.0f };
    // 257 samples is over the limit. Process returns null without calling the recogniser (calls
    // stays 1), and the frame keeps its old duration. The shown voices are not refreshed even
    // though voiceLevels is now set.
    EXPECT_EQ(t.Run(257), nullptr);
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(t.module.GetFrame().blockMs, 5.3333335f);
    EXPECT_EQ(t.module.GetShownVoiceCount(), 0);

    // 0 samples: tracked with count 0, duration 0, shown state refreshed.
    ASSERT_EQ(t.Run(0), frame);
    EXPECT_EQ(fake.calls, 2);
    EXPECT_EQ(fake.lastCount, 0);
    EXPECT_EQ(frame->blockMs, 0.0f);
    EXPECT_EQ(frame->historyBlockMs, 0.0f);
    // The shown count now comes from the fake's single 50-level voice.
    EXPECT_EQ(t.module.GetShownVoiceCount(), 1);
}

TEST(GuitarTracker, BlocksAreFoldedToMono)
{
    Tracker2 t;
    FakeRecogniser& fake = t.Fake();
    AudioBlock& b = t.block;
    constexpr int n = 5;

    b.format = AudioBlock::kStereo;
    b.numSamples = n;
    for (int i = 0; i < n; ++i)
    {
        b.Channel1()[i] = 0.5f;
        b.Channel2()[i] = 0.25f;
    }
    t.processor.Process(b, t.in.get());
    // Channels 0.5 and 0.25 give 0.75.
    EXPECT_EQ(fake.received, std::vector<float>(n, 0.75f)); // the sum, not the mean

    // In the eight-lane format each sample has four lanes in each of two runs. The folded value is
    // the sum of all eight. For sample 0 that is 1.25 + 0.375 = 1.625, and sample 1 adds 4 × 1 to
    // give 5.625.
    b.format = AudioBlock::kEightLane;
    std::vector<float> expected;
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int lane = 0; lane < 4; ++lane)
        {
            b.LaneRun1()[4 * i + lane] = 0.125f * static_cast<float>(lane + 1);
            b.LaneRun2()[4 * i + lane] = static_cast<float>(i) + 0.0625f * static_cast<float>(lane);
            sum += 0.125f * static_cast<float>(lane + 1) + static_cast<float>(i) + 0.0625f * static_cast<float>(lane);
        }
        expected.push_back(sum);
    }
    t.processor.Process(b, t.in.get());
    ASSERT_EQ(fake.received.size(), expected.size());
    // FLOAT_EQ is used because the tracker may add the lanes in a different order.
    for (int i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(fake.received[i], expected[i]);

    b.format = AudioBlock::kNoAudio;
    t.processor.Process(b, t.in.get());
    // With no audio the recogniser still gets numSamples values, all zero.
    EXPECT_EQ(fake.received, std::vector<float>(n, 0.0f));

    b.format = AudioBlock::kMono;
    for (int i = 0; i < n; ++i)
        b.Channel1()[i] = static_cast<float>(i) - 2.0f;
    t.processor.Process(b, t.in.get());
    // Mono passes straight through, negatives included.
    EXPECT_EQ(fake.received, (std::vector<float> { -2, -1, 0, 1, 2 }));
}

TEST(GuitarTracker, BendModeFollowsTheBlocksBendRangeOnlyOnTonewire2)
{
    Tracker2 t;
    FakeRecogniser& fake = t.Fake();
    for (int range : { 0, 12, 12, 5, 0 })
    {
        t.in->settings.pitchBendRange = range;
        t.Run(64);
    }
    using B = FakeRecogniser::Bend;
    // Range 0 gives mode 0 with range 0. Any other range gives mode 2 with the block's range. A
    // call is made on every block, even when the range repeats.
    EXPECT_EQ(fake.bendCalls, (std::vector<B> { { 0, 0 }, { 2, 12 }, { 2, 12 }, { 2, 5 }, { 0, 0 } }));

    // Tonewire 3: bends over 12 semitones from the preparation on, whatever
    // the block asks.
    Tonewire3Processor three(nullptr, 1);
    three.Prepare(44100, 256);
    auto in = std::make_unique<CadenzFrame>();
    in->Reset();
    in->settings.pitchBendRange = 0;
    AudioBlock block;
    block.format = AudioBlock::kMono;
    block.numSamples = 256;
    std::fill(block.Channel1(), block.Channel1() + 256, 0.0f);
    // Four blocks, each asking for range 0.
    for (int i = 0; i < 4; ++i)
        three.Process(block, in.get());
    int mode = -1, range = -1;
    ASSERT_TRUE(three.GetTracker().WithRecogniser([&](RecognitionProcessor& r) {
        mode = r.pitchBendMode;
        range = r.pitchBendRange;
    }));
    // Mode 2 over 12 semitones, even though every block asked for 0.
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(range, 12);
}

TEST(GuitarTracker, ShownVoicesAreTheFirstSixWithLevelsOfAtLeastOne)
{
    Tracker2 t;
    FakeRecogniser& fake = t.Fake();
    // Eight voices, and the first one's level is below one.
    fake.voiceLevels = { 0.3f, 50.0f, 60.0f, 70.0f, 80.0f, 90.0f, 100.0f, 110.0f };
    t.Run(128);
    // The count covers all eight voices, not just the six shown.
    EXPECT_EQ(t.module.GetShownVoiceCount(), 8);
    // A level of 0.3 is shown raised to 1.
    EXPECT_EQ(t.module.GetShownLevel(0), 1.0f);
    EXPECT_EQ(t.module.GetShownLevel(5), 90.0f);
    EXPECT_EQ(t.module.GetShownPitch(0), 40.25f);
    EXPECT_EQ(t.module.GetShownPitch(5), 45.25f);
    // Only the first six levels are summed: 1 + 50 + 60 + 70 + 80 + 90 = 351. The 100 and 110 are
    // left out.
    EXPECT_EQ(t.module.GetShownLevelSum(), 1.0f + 50 + 60 + 70 + 80 + 90);

    fake.voiceLevels = { 20.0f, 30.0f };
    t.Run(128);
    EXPECT_EQ(t.module.GetShownVoiceCount(), 2);
    // With two voices, 20 + 30 = 50.
    EXPECT_EQ(t.module.GetShownLevelSum(), 50.0f);
}

TEST(GuitarTracker, NoiseGateFollowsTheParameterAndStartsAtItsDefault)
{
    Tonewire3Processor three(nullptr, 1);
    three.SetParameter(3, 0.4); // before preparation: nothing to set
    // Before preparation the gate reads 0, and the SetParameter call above left no trace.
    EXPECT_EQ(three.GetTracker().GetNoiseGate(), 0.0f);
    three.Prepare(44100, 256);
    EXPECT_FLOAT_EQ(three.GetTracker().GetNoiseGate(), 0.15f);
    // The processor reports zero parameters, but SetParameter still reaches the gate.
    three.SetParameter(3, 0.4); // any index sets the gate
    EXPECT_FLOAT_EQ(three.GetTracker().GetNoiseGate(), 0.4f);

    // A new preparation starts afresh, with the default gate.
    three.Prepare(48000, 256);
    EXPECT_FLOAT_EQ(three.GetTracker().GetNoiseGate(), 0.15f);
    EXPECT_EQ(three.GetTracker().GetSampleRate(), 48000);
}

TEST(GuitarTracker, PolyphonicSwitchReplacesTheRecogniser)
{
    Tracker2 t;
    t.processor.Prepare(44100, 256);
    EXPECT_TRUE(t.module.IsPolyphonic());
    EXPECT_TRUE(IsPolyphonicRecogniser(t.module));

    // This knob value does not survive the switch. The new recogniser starts at the 0.15 default.
    t.processor.SetParameter(0, 0.7);
    t.module.TogglePolyphonic();
    EXPECT_FALSE(t.module.IsPolyphonic());
    EXPECT_TRUE(IsMonophonicRecogniser(t.module));
    EXPECT_FLOAT_EQ(t.module.GetNoiseGate(), 0.15f); // whatever the knob showed
    EXPECT_EQ(t.module.RetiredRecogniserCount(), 0); // no block ran: freed at once

    // Tracking goes on with the new recogniser on the same frame.
    EXPECT_EQ(t.Run(256, 0.01f), &t.module.GetFrame());

    // A new preparation tracks polyphonically again; the switch still shows off.
    t.processor.Prepare(44100, 256);
    EXPECT_FALSE(t.module.IsPolyphonic());
    EXPECT_TRUE(IsPolyphonicRecogniser(t.module));
    t.module.TogglePolyphonic();
    EXPECT_TRUE(t.module.IsPolyphonic());
    EXPECT_TRUE(IsPolyphonicRecogniser(t.module));
    EXPECT_FLOAT_EQ(t.module.GetNoiseGate(), 0.15f);
}

TEST(GuitarTracker, PanelShowsLabelsKnobAndSwitch)
{
    SpriteColourState colour;
    const ScopedSpriteColour scope(colour);
    Tracker2 t;
    // The gate is set on the fake so that ControlValue(0) can be checked against 0.6 below.
    t.Fake().gate.store(0.6f);
    Texture panelTexture;
    const Sprite panel = MakeAreaSprite(0, 0, 100, 400);

    t.processor.PaintPanel(&panel, &panelTexture, nullptr);
    EXPECT_TRUE(panelTexture.brightness.ContainsText("POLYPHONIC"));
    EXPECT_TRUE(panelTexture.brightness.ContainsText("NOISE GATE"));
    EXPECT_GT(panelTexture.relief.Used(), 0); // the emblem's relief

    t.processor.PaintControls(&panel, &panelTexture, nullptr);
    SecretModuleAPI& api = t.processor.GetHostAPI();
    const auto& sprites = api.GetSprites();
    // Switch first, then knob: one sprite per control.
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[0].texture, api.GetTexture(t.module.layerIds[1])); // the switch, on
    EXPECT_EQ(sprites[0].value, 1.0f);
    EXPECT_EQ(sprites[1].texture, api.GetTexture(t.module.layerIds[0])); // the knob, with the meter
    // The knob sprite carries the recogniser's meter (0.375 from the fake), not the gate.
    EXPECT_EQ(sprites[1].value, 0.375f);
    // The knob's area starts at 0.68 × 400 = 272 and is 0.25 × 400 = 100 high. A 100-wide square
    // is centred in it with offset (100 − 100) / 2 = 0, so y is 272.
    EXPECT_FLOAT_EQ(sprites[1].y, 0.68f * 400.0f + (0.25f * 400.0f - 100.0f) * 0.5f); // square, centred
    EXPECT_FLOAT_EQ(t.module.ControlValue(0), 0.6f);
    // Both controls were redrawn into their own layers after the panel paint.
    EXPECT_GT(api.GetTexture(t.module.layerIds[0])->meter.Used(), 0);
    EXPECT_GT(api.GetTexture(t.module.layerIds[1])->brightness.Used(), 0);

    // Tonewire 3 has no switch.
    Tonewire3Processor three(nullptr, 1);
    Texture threeTexture;
    three.PaintPanel(&panel, &threeTexture, nullptr);
    EXPECT_FALSE(threeTexture.brightness.ContainsText("POLYPHONIC"));
    EXPECT_TRUE(threeTexture.brightness.ContainsText("NOISE GATE"));
}

TEST(GuitarTracker, PanelKnobDragsTheGateAndTheSwitchClickSwapsTheRecogniser)
{
    Tracker2 t;
    t.processor.Prepare(44100, 256);
    const Sprite panel = MakeAreaSprite(0, 0, 100, 400); // knob (0, 272, 100, 100), switch (2.5, 220, 40, 68)

    MouseState mouse;
    mouse.x = 50;
    mouse.y = 300;
    mouse.down = 1;
    mouse.pressed = 1;
    // The press at (50, 300) falls inside the knob. The knob claims it by clearing pressed.
    t.processor.PaintControls(&panel, nullptr, &mouse);
    EXPECT_EQ(mouse.pressed, 0); // the knob took the press
    mouse.dragging = 1;
    mouse.dragX = 30;
    // Dragging starts from the 0.15 default: 0.15 + (30 + 6) / 60 = 0.75.
    mouse.dragY = -6; // up and to the right: (30 + 6) / 60
    t.processor.PaintControls(&panel, nullptr, &mouse);
    EXPECT_FLOAT_EQ(t.module.GetNoiseGate(), 0.75f);
    EXPECT_FLOAT_EQ(t.module.ControlValue(0), 0.75f);
    // 0.15 + (300 + 6) / 60 is far above 1, so the gate is clamped to 1.
    mouse.dragX = 300; // held at the top
    t.processor.PaintControls(&panel, nullptr, &mouse);
    EXPECT_FLOAT_EQ(t.module.GetNoiseGate(), 1.0f);

    // A click on the switch: monophonic, with the default gate.
    MouseState click;
    click.x = 20;
    click.y = 250;
    click.clicked = 1;
    // The point (20, 250) lies inside the switch at (2.5, 220, 40, 68). The click is marked as
    // consumed and toggles the switch.
    t.processor.PaintControls(&panel, nullptr, &click);
    EXPECT_EQ(click.consumed, 1);
    EXPECT_FALSE(t.module.IsPolyphonic());
    EXPECT_TRUE(IsMonophonicRecogniser(t.module));
    EXPECT_FLOAT_EQ(t.module.GetNoiseGate(), 0.15f);

    // A click elsewhere, or one another control used already, changes nothing.
    click.consumed = 0;
    // y 150 is above the switch, so nothing happens.
    click.y = 150;
    t.processor.PaintControls(&panel, nullptr, &click);
    click.y = 250;
    // A click already consumed by another control is ignored.
    click.consumed = 1;
    t.processor.PaintControls(&panel, nullptr, &click);
    EXPECT_FALSE(t.module.IsPolyphonic());
}

TEST(GuitarTracker, TrackingABlockAllocatesNothing)
{
    Tracker2 t;
    t.processor.Prepare(44100, 256);
    // A fixed seed makes every run feed the same noise.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    auto fill = [&](int start) {
        for (int i = 0; i < 256; ++i)
            t.block.Channel1()[i] = 0.4f * std::sin(0.0257f * static_cast<float>(start + i)) + noise(random);
    };
    t.block.format = AudioBlock::kMono;
    t.block.numSamples = 256;
    // The warm-up blocks run before counting starts, so that allocations made by the analysis
    // start-up are not counted.
    for (int b = 0; b < 40; ++b) // past the analysis start-up
    {
        fill(256 * b);
        t.processor.Process(t.block, t.in.get());
    }
    // The range is set before counting so that the first counted block also carries out the switch
    // to bend mode 2.
    t.in->settings.pitchBendRange = 2;
    testsupport::AllocationCounter counter;
    for (int b = 40; b < 120; ++b)
    {
        fill(256 * b);
        t.processor.Process(t.block, t.in.get());
    }
    // Stop returns how many allocations were made while counting.
    EXPECT_EQ(counter.Stop(), 0u);
}
