/*
 * White-box tests of the defaults that the Effect, CadenzActor and FrameStateProcessor bases
 * supply, run through minimal subclasses that fill in only what the bases require. FakeEffect
 * keeps its parameter values and names in plain vectors and counts Prepare calls. This lets each
 * test check what the base helpers derive from those values: the parameter layout, panel width,
 * name lists, checksum, plugin description and lazy preparation. Every test builds its own
 * processor, so no state or call order is shared between tests. Reference counting is checked
 * through a subclass whose destructor sets a flag owned by the caller.
 */
#include "engine/frame/AudioBlock.h"
#include "engine/CadenzActor.h"
#include "engine/Effect.h"
#include "engine/FrameStateProcessor.h"
#include "engine/Synth.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace
{
// The smallest complete effect: parameters are a plain list of values and
// names; Prepare is counted.
class FakeEffect : public Effect
{
public:
    // Both lists default to empty, which gives an effect with no parameters. The names list may be
    // shorter than the values list; GetParameterName then returns an empty string for the missing
    // names, and the names test expects the base to report those as "Unnamed".
    explicit FakeEffect(std::vector<double> values = {}, std::vector<juce::String> names = {},
                        const juce::String& name = "Transposer", const juce::String& description = "Transposer")
        : Effect(name, description), values(std::move(values)), names(std::move(names))
    {
    }

    // Two programs, the second with an empty name, so the program-list test can check that empty
    // names are passed on unchanged.
    int GetNumPrograms() override { return 2; }
    juce::String GetProgramName(int index) override { return index == 0 ? "First" : ""; }
    void SetCurrentProgram(int) override {}
    // The parameter count is the length of values alone; names may be shorter.
    int GetNumParameters() override { return static_cast<int>(values.size()); }
    juce::String GetParameterName(int i) override
    {
        return i < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(i)] : juce::String();
    }
    // No bounds check: callers must keep the index between 0 and GetNumParameters() - 1.
    double GetParameter(int i) override { return values[static_cast<std::size_t>(i)]; }
    void SetParameter(int i, double v) override { values[static_cast<std::size_t>(i)] = v; }
    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}

    // Does its own set-up without calling the base, as many processors will.
    void Prepare(int sampleRate, int blockSize) override
    {
        // Records each call and its arguments so the lazy-preparation test can tell whether
        // PrepareIfNeeded really ran Prepare and with which settings.
        ++prepareCalls;
        lastRate = sampleRate;
        lastBlock = blockSize;
    }

    std::vector<double> values;
    std::vector<juce::String> names;
    int prepareCalls = 0;
    int lastRate = 0;
    int lastBlock = 0;
};

// Builds an effect with the given number of zero-valued parameters and returns only what the base
// writes for it; the vector starts empty, so the result is the layout alone.
std::vector<int> Layout(int parameters, int columns)
{
    FakeEffect effect(std::vector<double>(static_cast<std::size_t>(parameters), 0.0));
    std::vector<int> layout;
    effect.GetParameterLayout(columns, layout);
    return layout;
}

TEST(ProcessorInterfaces, ParameterLayoutFillsColumnsTopToBottom)
{
    struct Case
    {
        int parameters, columns;
        std::vector<int> expected;
    };
    // Reading the expected vectors: a non-negative entry is a parameter index, -1 separates
    // entries inside a column, and -2 starts the next column. Rows per column are the parameter
    // count divided by the columns, rounded up; for example, 7 in 3 gives 3 rows, so the columns
    // hold 0-2, 3-5 and 6. Columns left empty appear as bare -1 entries.
    const Case cases[] = {
        { 7, 3, { 0, -1, 1, -1, 2, -2, 3, -1, 4, -1, 5, -2, 6 } },
        { 0, 3, { -1, -1, -1 } },              // nothing to show: three empty columns
        { 3, 3, { 0, -2, 1, -2, 2 } },         // one row: every entry a new column
        { 2, 3, { 0, -2, 1, -1 } },            // one column left empty
        { 6, 3, { 0, -1, 1, -2, 2, -1, 3, -2, 4, -1, 5 } },
        { 3, 0, { 0, -1, 1, -1, 2 } },         // no columns asked for: one column, not a division by zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(Layout(c.parameters, c.columns), c.expected) << c.parameters << " in " << c.columns;

    // The leading 99 shows that the layout is written after the existing contents rather than
    // clearing them first.
    std::vector<int> appended { 99 };
    FakeEffect two({ 0.0, 0.0 });
    two.GetParameterLayout(2, appended);
    EXPECT_EQ(appended, (std::vector<int> { 99, 0, -2, 1 })) << "the layout is appended, not replaced";
}

TEST(ProcessorInterfaces, PanelWidthIsOneUnitPerNParametersRoundedUp)
{
    struct Case
    {
        int parameters, n, expected;
    };
    // The width is the parameter count divided by n, rounded up: 7 over 3 gives 3, and 6 over 3
    // gives 2. When the count is zero the expected width is n itself (6), and when n is zero it is
    // 0.
    const Case cases[] = {
        { 0, 6, 6 }, { 7, 3, 3 }, { 6, 3, 2 }, { 1, 4, 1 }, { 9, 1, 9 },
        { 5, 0, 0 }, // no unit size: the caller's width, no division by zero
    };
    for (const auto& c : cases)
    {
        FakeEffect effect(std::vector<double>(static_cast<std::size_t>(c.parameters), 0.0));
        EXPECT_EQ(effect.GetPanelWidth(c.n), c.expected) << c.parameters << " parameters, n " << c.n;
    }
}

TEST(ProcessorInterfaces, NamesTextsAndChecksumComeFromTheParameters)
{
    FakeEffect effect({ 0.25, 1.0 / 3.0, 0.5 }, { "Gain", "", "Mix" });

    juce::StringArray names;
    effect.GetParameterNames(names);
    // The empty second name comes back as "Unnamed", while the other names pass through.
    EXPECT_EQ(names, juce::StringArray({ "Gain", "Unnamed", "Mix" }));

    juce::StringArray programs;
    effect.GetProgramNames(programs);
    EXPECT_EQ(programs, juce::StringArray({ "First", "" })) << "empty program names stay empty";

    // The checksum is 1 plus the sum of every parameter value, so an effect with no parameters
    // gives exactly 1.
    EXPECT_DOUBLE_EQ(effect.GetParameterChecksum(), 1.0 + 0.25 + 1.0 / 3.0 + 0.5);
    // The text is expected with six significant digits and no trailing zeros: a third reads
    // "0.333333" and a half reads "0.5".
    EXPECT_EQ(effect.GetParameterText(1), "0.333333");
    EXPECT_EQ(effect.GetParameterText(2), "0.5");

    FakeEffect empty;
    EXPECT_DOUBLE_EQ(empty.GetParameterChecksum(), 1.0);
    juce::StringArray none;
    empty.GetParameterNames(none);
    EXPECT_TRUE(none.isEmpty());
}

TEST(ProcessorInterfaces, EffectDescribesItselfAsABuiltInEffect)
{
    FakeEffect effect({}, {}, "Microphone", "Direct throughput");

    juce::PluginDescription d;
    // A known info-update time, so the test can prove that FillInPluginDescription leaves this
    // field alone.
    const juce::Time infoUpdate(123456789);
    d.lastInfoUpdateTime = infoUpdate;
    // These are set to the opposite of what the description should end up with, which proves the
    // fields are overwritten rather than left as found.
    d.isInstrument = true;
    d.hasSharedContainer = true;
    effect.FillInPluginDescription(d);

    EXPECT_EQ(d.name, "Microphone");
    EXPECT_EQ(d.descriptiveName, "Direct throughput");
    EXPECT_EQ(d.pluginFormatName, "Built-in");
    EXPECT_EQ(d.category, "Effects");
    EXPECT_EQ(d.manufacturerName, "Velmora");
    EXPECT_EQ(d.version, "1.0");
    EXPECT_EQ(d.fileOrIdentifier, "Microphone");
    EXPECT_EQ(d.uniqueId, 4);
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
    EXPECT_FALSE(d.hasSharedContainer);
    EXPECT_EQ(d.lastInfoUpdateTime, infoUpdate) << "the info-update time is left as it was";

    // 1 February 2015, 01:01:00 local time, through the C library.
    std::tm t {};
    t.tm_year = 115;
    t.tm_mon = 1;
    t.tm_mday = 1;
    t.tm_hour = 1;
    t.tm_min = 1;
    // A value of -1 lets mktime decide whether daylight saving applies, so the expected instant
    // matches local time in any zone.
    t.tm_isdst = -1;
    // mktime returns whole seconds since the epoch, which are scaled by 1000 to compare with the
    // milliseconds that juce::Time holds.
    EXPECT_EQ(d.lastFileModTime.toMilliseconds(), static_cast<juce::int64>(std::mktime(&t)) * 1000);

    // The tag and channel counts are also read through the effect's own getters, and they must
    // agree with the description.
    EXPECT_EQ(effect.GetTag(), 20);
    EXPECT_EQ(effect.GetNumInputChannels(), 2);
    EXPECT_EQ(effect.GetNumOutputChannels(), 2);
}

TEST(ProcessorInterfaces, PreparesLazilyOnceUntilReleased)
{
    FakeEffect effect;
    EXPECT_FALSE(effect.IsPrepared());

    // Only the call that actually prepares returns true. Later calls return false and keep the
    // first rate and block size even when given different ones, until ReleaseResources runs.
    EXPECT_TRUE(effect.PrepareIfNeeded(48000, 256));
    EXPECT_FALSE(effect.PrepareIfNeeded(48000, 256));
    EXPECT_FALSE(effect.PrepareIfNeeded(44100, 128));
    EXPECT_EQ(effect.prepareCalls, 1);
    EXPECT_EQ(effect.lastRate, 48000);
    EXPECT_EQ(effect.lastBlock, 256);
    EXPECT_TRUE(effect.IsPrepared()) << "marked prepared although its Prepare skipped the base";

    // Release clears the prepared state, so the next call prepares again and takes the new
    // arguments.
    effect.ReleaseResources();
    EXPECT_FALSE(effect.IsPrepared());
    EXPECT_TRUE(effect.PrepareIfNeeded(44100, 128));
    EXPECT_FALSE(effect.PrepareIfNeeded(44100, 128));
    EXPECT_EQ(effect.prepareCalls, 2);
    EXPECT_EQ(effect.lastRate, 44100);
}

TEST(ProcessorInterfaces, SlotDefaultsPassTheFrameOnAndKeepNoModulation)
{
    FakeEffect effect({ 0.1 });
    auto frame = std::make_unique<CadenzFrame>();
    AudioBlock block;
    // The default Process returns nullptr for a frame-passing effect instead of producing a new
    // frame.
    EXPECT_EQ(effect.Process(block, frame.get()), nullptr);

    ModulationAssignment set;
    set.source = 4;
    // SetModulation is refused by default and stores nothing, so GetModulation below returns the
    // defaults even though source 4 was passed in.
    EXPECT_FALSE(effect.SetModulation(0, set));
    const ModulationAssignment m = effect.GetModulation(0);
    EXPECT_EQ(m.source, 0);
    EXPECT_EQ(m.rate, 0.5f);
    EXPECT_EQ(m.amount, 0.5f);
    EXPECT_EQ(m.scale, 1.0f);
    EXPECT_EQ(m.controller, 0);
    EXPECT_EQ(m.external, nullptr);

    // The sentinel values -1 and true show that GetParameterRange writes every out-parameter.
    double lo = -1, hi = -1, step = -1;
    bool isInteger = true;
    effect.GetParameterRange(0, lo, hi, step, isInteger);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 1.0);
    EXPECT_EQ(step, 0.01);
    EXPECT_FALSE(isInteger);
    EXPECT_EQ(effect.GetCurrentProgramName(), "Default");
    EXPECT_FLOAT_EQ(effect.GetPanelFactor(), 0.2f);
    EXPECT_EQ(effect.GetControlPosition(3).x, 0.5f);
    EXPECT_EQ(effect.GetControlPosition(3).y, 0.5f);
}

// The destructor writes through a reference to a flag owned by the caller, so deletion can be seen
// after the object is gone; the flag must outlive the effect.
class CountedEffect : public FakeEffect
{
public:
    explicit CountedEffect(bool& deleted) : deleted(deleted) {}
    ~CountedEffect() override { deleted = true; }
    bool& deleted;
};

TEST(ProcessorInterfaces, LastReferenceDeletesThroughTheBase)
{
    bool deleted = false;
    {
        // Two smart-pointer types share one intrusive count: slot holds the object as
        // VSTHostProcessor::Ptr and other as Processor2::Ptr, which brings the count to 2.
        VSTHostProcessor::Ptr slot(new CountedEffect(deleted));
        Processor2::Ptr other(slot.get());
        EXPECT_EQ(slot->getReferenceCount(), 2);
        // Dropping slot leaves one reference, so the object must still exist. Leaving the scope
        // drops other, and deleting through the base must still reach CountedEffect's destructor.
        slot = nullptr;
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

// An empty subclass, which shows that CadenzActor can be instantiated without any overrides.
class FakeActor : public CadenzActor
{
};

class FakeMachine : public FrameStateProcessor
{
public:
    // The tag 13 passed to the base is read back below through GetTag.
    FakeMachine() : FrameStateProcessor(13) {}
    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int) override { return {}; }
    void SetCurrentProgram(int) override {}
    int GetNumParameters() override { return 0; }
    juce::String GetParameterName(int) override { return {}; }
    double GetParameter(int) override { return 0.0; }
    void SetParameter(int, double) override {}
    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}
    void FillInPluginDescription(juce::PluginDescription&) override {}
};

TEST(ProcessorInterfaces, ActorsAndMachinesAnswerTheirFixedValues)
{
    FakeActor actor;
    EXPECT_EQ(actor.GetName(), "actor");
    EXPECT_EQ(actor.GetNumPrograms(), 1);
    EXPECT_EQ(actor.GetProgramName(0), "default");
    EXPECT_EQ(actor.GetNumParameters(), 0);
    EXPECT_EQ(actor.Slot38(), 1.0f);
    juce::AudioBuffer<float> in(2, 16), out(2, 16);
    juce::MidiBuffer midi;
    // A default actor processes nothing, and both block calls return -1.
    EXPECT_EQ(actor.ProcessEngineBlock(in, out, midi, nullptr, -1), -1);
    EXPECT_EQ(actor.ProcessPlayerBlock(in, out, midi, nullptr, 0, 48000, -1), -1);

    FakeMachine machine;
    EXPECT_EQ(machine.GetName(), "?");
    EXPECT_EQ(machine.GetTag(), 13);
    EXPECT_EQ(machine.GetNumInputChannels(), 0);
    EXPECT_EQ(machine.GetNumOutputChannels(), 0);
}
} // namespace
