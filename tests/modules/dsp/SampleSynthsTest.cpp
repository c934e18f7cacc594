// The piano, electric-piano and analogue synthesiser processors: their
// programs, texts and layouts, their saved states and the indices they
// refuse, and the block path from frame voices to two identical-format
// channels without allocating.

#include "modules/dsp/EPianoSynth.h"
#include "modules/dsp/JX10Synth.h"
#include "modules/dsp/PianoSynth.h"
#include "SynthTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <functional>
#include <memory>

namespace
{
using namespace synthtest;

// Returns a copy of the synth's saved state.
juce::MemoryBlock State(Synth& synth)
{
    juce::MemoryBlock state;
    synth.GetState(state);
    return state;
}

// One row of expectations per processor: identity, bank sizes, saved-state size and the first
// program names.
struct Processor
{
    const char* name;
    const char* description;
    std::function<std::unique_ptr<Synth>()> make;
    int programs;
    int parameters;
    // The state is a 4-byte program index, 4 bytes per parameter, then the program name. For the
    // piano, 76 = 4 + 4 × 12 + 24.
    int stateBytes;
    std::vector<const char*> programNames; // the first ones
};

const Processor kProcessors[] = {
    { "MDA Piano", "Piano", [] { return std::make_unique<PianoSynth>(); }, 8, 12, 76,
      { "Bright", "Plain", "Compressed", "Dance", "Concert", "Dark", "School", "Broken" } },
    { "MDA E-Piano", "E-Piano/Rhodes", [] { return std::make_unique<EPianoSynth>(); }, 5, 12, 76,
      { "Plain", "Bright", "Mellow", "Autopan", "Tremolo" } },
    { "JX10 AM Synth", "JX10 AM Synth", [] { return std::make_unique<JX10Synth>(); }, 45, 24, 124,
      { "Solid Backing", "Velocity Backing", "Rubber Backing" } },
};

TEST(SampleSynths, ProgramsStatesAndRefusedIndices)
{
    for (const Processor& p : kProcessors)
    {
        auto synth = p.make();
        // Each synth takes no input channels and produces two output channels.
        EXPECT_EQ(synth->GetName(), p.name);
        EXPECT_EQ(synth->GetDescription(), p.description);
        EXPECT_EQ(synth->GetNumInputChannels(), 0);
        EXPECT_EQ(synth->GetNumOutputChannels(), 2);
        ASSERT_EQ(synth->GetNumPrograms(), p.programs) << p.name;
        ASSERT_EQ(synth->GetNumParameters(), p.parameters) << p.name;
        for (std::size_t i = 0; i < p.programNames.size(); ++i)
            EXPECT_EQ(synth->GetProgramName(static_cast<int>(i)), p.programNames[i]) << p.name;
        EXPECT_EQ(synth->GetCurrentProgramName(), p.programNames[0]);
        // Program indices outside the bank, on either side, are named "Default".
        EXPECT_EQ(synth->GetProgramName(-1), "Default");
        EXPECT_EQ(synth->GetProgramName(p.programs), "Default");

        // The state: the current index, its values and its name.
        const int program = p.programs - 2;
        synth->SetCurrentProgram(program);
        // 0.125 is exact in binary, so it must come back unchanged after the round trip.
        synth->SetParameter(1, 0.125);
        const juce::MemoryBlock state = State(*synth);
        ASSERT_EQ(static_cast<int>(state.getSize()), p.stateBytes) << p.name;
        std::int32_t index;
        std::memcpy(&index, state.getData(), 4);
        EXPECT_EQ(index, program);
        // The name starts right after the parameter values, at byte 52 for the piano (4 + 4 × 12).
        EXPECT_EQ(juce::String(static_cast<const char*>(state.getData()) + 4 + 4 * p.parameters),
                  synth->GetProgramName(program));

        auto target = p.make();
        target->SetState(state.getData(), p.stateBytes);
        // The restored synth must save the very same bytes.
        EXPECT_EQ(State(*target), state) << p.name;
        EXPECT_EQ(target->GetParameter(1), 0.125);

        // Sizes one off, program and parameter indices outside the bank and
        // a state naming a program outside it change nothing.
        auto untouched = p.make();
        // A snapshot taken before any of the calls that must be ignored.
        const juce::MemoryBlock fresh = State(*untouched);
        for (int size : { p.stateBytes - 1, p.stateBytes + 1 })
        {
            juce::MemoryBlock other(state);
            // Passing true zero-fills the byte added in the longer case.
            other.setSize(static_cast<std::size_t>(size), true);
            untouched->SetState(other.getData(), size);
        }
        untouched->SetCurrentProgram(-1);
        untouched->SetCurrentProgram(p.programs);
        untouched->SetParameter(-1, 0.3);
        untouched->SetParameter(p.parameters, 0.3);
        // A state whose program index is one past the end, or -1, must be refused as a whole.
        for (std::int32_t bad : { p.programs, -1 })
        {
            juce::MemoryBlock other(state);
            std::memcpy(other.getData(), &bad, 4);
            untouched->SetState(other.getData(), p.stateBytes);
        }
        EXPECT_EQ(State(*untouched), fresh) << p.name;
        // One past the last parameter has empty text.
        EXPECT_EQ(untouched->GetParameterText(p.parameters), "");
    }
}

TEST(SampleSynths, BlocksPlayFrameVoicesIntoTwoChannelsWithoutAllocating)
{
    for (const Processor& p : kProcessors)
    {
        auto synth = p.make();
        synth->Prepare(44100, 256);
        auto frame = MakeFrame();
        AddVoice(*frame, 1, 60, 90.0f);
        AddVoice(*frame, 2, 64, 90.0f);
        AudioBlock block;
        float level = 0.0f;
        // Whatever the incoming block format, the block must come out as stereo.
        for (int format : { AudioBlock::kMono, AudioBlock::kEightLane, AudioBlock::kStereo })
        {
            // The flags are cleared before each block, so bit 0 shows this block set it.
            frame->flags = 0;
            block.format = format;
            block.numSamples = 256;
            testsupport::AllocationCounter counter;
            EXPECT_EQ(synth->Process(block, frame.get()), nullptr);
            EXPECT_EQ(counter.Stop(), 0u) << p.name;
            EXPECT_EQ(frame->flags & 1u, 1u) << p.name;
            EXPECT_EQ(block.format, AudioBlock::kStereo);
            for (int i = 0; i < 256; ++i)
            {
                ASSERT_TRUE(std::isfinite(block.Channel1()[i]) && std::isfinite(block.Channel2()[i]));
                level = std::max(level, std::abs(block.Channel1()[i]));
            }
            // The first block sees the voices as AddVoice left them; later blocks see age 2.
            frame->voices[0].age = frame->voices[1].age = 2;
        }
        // The loudest left sample over all three blocks shows the voices were heard.
        EXPECT_GT(level, 0.001f) << p.name;

        // A block without voices sets the flag too; a null frame plays on.
        frame->voiceCount = 0;
        frame->flags = 0;
        block.numSamples = 256;
        synth->Process(block, frame.get());
        EXPECT_EQ(frame->flags & 1u, 1u) << p.name;
        block.numSamples = 256;
        // A null frame must not stop the block, and the result is still null.
        EXPECT_EQ(synth->Process(block, nullptr), nullptr);
    }
}

TEST(SampleSynths, ParameterAndProgramWritesFromAnotherThreadWhilePlaying)
{
    // Panels write while the audio thread plays: every block derives its
    // coefficients from one reading of each value, and the sound stays finite.
    for (const Processor& p : kProcessors)
    {
        auto synth = p.make();
        synth->Prepare(44100, 256);
        auto frame = MakeFrame();
        AddVoice(*frame, 1, 48, 100.0f);
        AddVoice(*frame, 2, 67, 100.0f);
        std::atomic<bool> done { false };
        // Cycles through every parameter index with values from 0 to 1 in steps of 0.01. Every 50
        // writes it also changes the program, wrapping through the bank. For example, for the
        // piano i = 150 writes 0.49 to parameter 6 and selects program 3.
        std::thread panel([&] {
            for (int i = 0; !done.load(); ++i)
            {
                synth->SetParameter(i % p.parameters, (i % 101) / 100.0);
                if (i % 50 == 0)
                    synth->SetCurrentProgram((i / 50) % p.programs);
            }
        });
        // Renders 22050 samples in 256-sample blocks. The voices are at age 1 in block 0 and at
        // age 2 afterwards.
        const Rendered out = RenderProcessor(*synth, 22050, 256, [&](int b) {
            frame->voices[0].age = frame->voices[1].age = b == 0 ? 1 : 2;
            return frame.get();
        });
        // The panel thread stops only after rendering, so every block raced the writes.
        done = true;
        panel.join();
        for (std::size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << p.name;
    }
}

TEST(SampleSynths, PianoAndElectricPianoTextsAndLayouts)
{
    PianoSynth piano;
    EXPECT_EQ(piano.GetParameterName(11), "Stretch Tuning");
    struct Case
    {
        Synth* synth;
        int index;
        double value;
        const char* text;
    };
    EPianoSynth epiano;
    // Each case sets a value and checks the text shown for it. For example, the piano's parameter
    // 9 at its midpoint reads "+0.0 cents".
    const Case cases[] = {
        { &piano, 9, 0.5, "+0.0 cents" }, { &piano, 2, 0.25, "-25.0 %" },   { &piano, 4, 0.8, "20 %" },
        { &piano, 8, 0.0, "32 voices" },  { &piano, 10, 1.0, "50.0 cents" }, { &piano, 7, 0.5, "100 %" },
        { &epiano, 5, 0.65, "4.19 Hz" },  { &epiano, 4, 0.5, "Pan 0 %" },    { &epiano, 4, 0.75, "Trem 50 %" },
        { &epiano, 8, 1.0, "32 voices" }, { &epiano, 11, 0.5, "50.0 %" },    { &epiano, 2, 0.0, "-50 %" },
    };
    for (const Case& c : cases)
    {
        c.synth->SetParameter(c.index, c.value);
        EXPECT_EQ(c.synth->GetParameterText(c.index), c.text) << c.synth->GetName() << " " << c.index;
    }
    EXPECT_EQ(epiano.GetParameterName(11), "Overdrive");

    std::vector<int> layout;
    piano.GetParameterLayout(3, layout);
    // Parameter indices in display order, with -1 and -2 entries between them.
    EXPECT_EQ(layout, (std::vector<int> { 0, 1, -1, 2, 3, -2, 4, 5, -1, 6, 7, -2, 8, -1, 9, 10, 11 }));
    layout.clear();
    piano.GetParameterLayout(2, layout);
    // The two-group layout for the piano leaves out parameter 8.
    EXPECT_EQ(layout, (std::vector<int> { 0, 1, -1, 2, 3, -1, 4, 5, -2, 6, -1, 7, -1, 9, 10, 11 }));

    const std::vector<int> other { 0, 1, -1, 6, 7, -2, 2, 3, -1, 4, 5, -2, 9, 10, -1, 11, -1, 8 };
    // The electric piano gives one layout for 3, 0 and 7 groups alike.
    for (int groups : { 3, 0, 7 })
    {
        layout.clear();
        epiano.GetParameterLayout(groups, layout);
        EXPECT_EQ(layout, other) << groups;
    }
    layout.clear();
    epiano.GetParameterLayout(2, layout);
    // With two groups the electric piano also leaves out parameter 8.
    EXPECT_EQ(layout, (std::vector<int> { 0, 1, -1, 2, 3, -1, 4, -1, 5, -2, 6, -1, 7, -1, 9, 10, -1, 11 }));
}

TEST(SampleSynths, AnalogueSynthTextsAndLayouts)
{
    JX10Synth synth;
    // JX10 texts are padded to fixed widths, so they are compared with their spaces.
    EXPECT_EQ(synth.GetParameterText(3), "POLY      ");
    EXPECT_EQ(synth.GetParameterText(22), "0  ");
    // Index 23, the last parameter, and the out-of-range 24 and -1 all give the same name.
    for (int index : { 23, 24, -1 })
        EXPECT_EQ(synth.GetParameterName(index), "Tuning  ") << index;
    struct Case
    {
        int index;
        double value;
        const char* text;
    };
    const Case cases[] = {
        { 10, 0.04, "   OFF   % " }, { 10, 0.75, "50 % " },      { 3, 0.8, "M-LEGATO  " },
        { 3, 1.0, "M-GLIDE   " },      { 0, 0.5, "  75:25 % " },  { 20, 0.25, "PWM  50 % " },
        { 20, 0.75, "     50 % " },   { 22, 0.0, "-2  " },        { 1, 0.26, "-12 semi " },
    };
    for (const Case& c : cases)
    {
        synth.SetParameter(c.index, c.value);
        EXPECT_EQ(synth.GetParameterText(c.index), c.text) << c.index << " at " << c.value;
    }

    std::vector<int> three, four;
    synth.GetParameterLayout(3, three);
    synth.GetParameterLayout(4, four);
    // Three and four groups give the same layout.
    EXPECT_EQ(three, four);
    EXPECT_EQ(three, (std::vector<int> { 0, 1, 2, -1, 6, 7, 8, 9, 10, -2, 15, 16, 17, 18, -1, 11, 12, 13, 14, -2, 3, 4, 5,
                                         -1, 19, 20, 21, 22, 23 }));
    // One and six groups give an empty layout.
    for (int groups : { 1, 6 })
    {
        std::vector<int> none;
        synth.GetParameterLayout(groups, none);
        EXPECT_TRUE(none.empty()) << groups;
    }
}
} // namespace
