// The FM synthesiser processor: its programs, parameter texts and layouts,
// its 92-byte state, the indices it refuses, and the hand-over of parameter
// changes to the block.

#include "modules/dsp/DX10Synth.h"
#include "SynthTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{
using namespace synthtest;

// Expected names of the 22 factory programs in bank order; entry i is checked against
// GetProgramNames and also labels failures for program i.
const char* const kProgramNames[] = { "E.Piano Pad", "Bright E.Piano", "Jazz E.Piano", "Soft Chimes", "Chiff Organ",
                                      "Tinkle", "Space Pad", "Harp", "FM Guitar", "FM Trumpet", "Horn", "Reed 1",
                                      "Reed 2", "Violin", "Chunky Bass", "E.Bass", "Thick Bass", "Sine Bass",
                                      "Upright Bass 1", "Upright Bass 2", "Harmonics", "Scratch" };

// Returns a fresh block filled by GetState, so EXPECT_EQ on two results compares the whole stored
// state byte for byte; the refusal tests rely on this to show that nothing moved.
juce::MemoryBlock State(DX10Synth& synth)
{
    juce::MemoryBlock state;
    synth.GetState(state);
    return state;
}

TEST(DX10Synth, ANewSynthHoldsTheFactoryBankWithProgramZero)
{
    DX10Synth synth;
    EXPECT_EQ(synth.GetName(), "DX10 FM Synth");
    EXPECT_EQ(synth.GetVendorName(), "DX10 FM Synth");
    EXPECT_EQ(synth.GetNumInputChannels(), 0);
    EXPECT_EQ(synth.GetNumOutputChannels(), 2);
    // An assertion, because the loop below reads 22 entries of kProgramNames and must not run if
    // the count differs.
    ASSERT_EQ(synth.GetNumPrograms(), 22);
    EXPECT_EQ(synth.GetCurrentProgramName(), "E.Piano Pad");
    juce::StringArray names;
    synth.GetProgramNames(names);
    for (int i = 0; i < 22; ++i)
    {
        EXPECT_EQ(names[i], kProgramNames[i]);
        synth.SetCurrentProgram(i);
        EXPECT_EQ(synth.GetParameter(12), 0.5) << "FineTune of " << kProgramNames[i];
        for (int p = 0; p < 16; ++p)
        {
            EXPECT_GE(synth.GetParameter(p), 0.0) << kProgramNames[i] << " " << p;
            EXPECT_LE(synth.GetParameter(p), 1.0) << kProgramNames[i] << " " << p;
        }
    }
    // Indices outside 0..21 give the name "Default" instead of failing.
    EXPECT_EQ(synth.GetProgramName(-1), "Default");
    EXPECT_EQ(synth.GetProgramName(22), "Default");

    // The values of the telling programs, exactly as floats.
    synth.SetCurrentProgram(13);
    // Each expected value is a float literal widened to double, as the getter returns it. The
    // double 0.697 would not compare equal to the float 0.697f.
    const float violin[] = { 0.697f, 0.99f, 0.421f, 0.23f, 0.138f, 0.75f, 0.39f, 0.513f,
                             0.8f, 0.316f, 0.467f, 0.678f, 0.5f, 0.743f, 0.757f, 0.487f };
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(synth.GetParameter(p), static_cast<double>(violin[p])) << p;
}

TEST(DX10Synth, ParameterNamesAndTexts)
{
    DX10Synth synth;
    ASSERT_EQ(synth.GetNumParameters(), 16);
    // Every parameter name is exactly eight characters long.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(synth.GetParameterName(i).length(), 8) << i;
    EXPECT_EQ(synth.GetParameterName(15), "LFO Rate");
    // Out-of-range indices, above or below, give the name of index 15.
    EXPECT_EQ(synth.GetParameterName(40), "LFO Rate");
    EXPECT_EQ(synth.GetParameterName(-1), "LFO Rate");

    struct Case
    {
        int index;
        double value;
        const char* text;
    };
    // Index 11 prints a signed step with a trailing space (0.0 → -3, 0.5 → 0, 1.0 → 3). Index 15
    // follows 25 × v², so 0.5 gives 25 × 0.25 = 6.25 Hz.
    const Case cases[] = {
        { 0, 0.0, "0 %" },           { 1, 0.7, "70 %" },           { 3, 0.23, "2 ratio" },
        { 4, 0.184, "0.007 ratio" }, { 4, 0.6, "0.333 ratio" },     { 4, 0.95, "0.750 ratio" },
        { 11, 0.5, "0 " },           { 11, 0.0, "-3 " },            { 11, 1.0, "3 " },
        { 12, 0.5, "0 cents" },      { 12, 1.0, "100 cents" },      { 15, 0.5, "6.25 Hz" },
    };
    for (const Case& c : cases)
    {
        synth.SetParameter(c.index, c.value);
        EXPECT_EQ(synth.GetParameterText(c.index), c.text) << c.index << " at " << c.value;
    }
}

TEST(DX10Synth, LayoutsForThreeTwoAndOtherGroupCounts)
{
    DX10Synth synth;
    // Starts with 99 to show that GetParameterLayout appends rather than replacing; later calls
    // clear the vector first for the same reason.
    std::vector<int> layout { 99 };
    synth.GetParameterLayout(3, layout);
    EXPECT_EQ(layout, (std::vector<int> { 99, 0, 1, 2, -1, 3, 4, -2, 5, 6, 7, 8, 9, -1, 14, -2, 13, 10, 15, -1, 11, 12 }));

    layout.clear();
    synth.GetParameterLayout(2, layout);
    EXPECT_EQ(layout, (std::vector<int> { 0, 1, 2, -1, 3, 4, -1, 13, 10, 15, -2, 14, -1, 5, 6, 7, 8, 9, -1, 11, 12 }));

    const std::vector<int> other { 0, 1, 2, -1, 3, 4, -2, 5, 6, 7, 8, 9, -2, 14, -1, 13, 10, 15, -2, 11, 12 };
    // Group counts of 1, 7 and 0 all fall back to the same layout.
    for (int groups : { 1, 7, 0 })
    {
        layout.clear();
        synth.GetParameterLayout(groups, layout);
        EXPECT_EQ(layout, other) << groups;
    }
}

TEST(DX10Synth, StateRoundTripsAndWrongSizesAreIgnored)
{
    DX10Synth source;
    source.SetCurrentProgram(7);
    source.SetParameter(2, 0.125);
    const juce::MemoryBlock state = State(source);
    // 92 bytes: an int32 program index at offset 0, then 16 floats at offsets 4..67, then a
    // 24-byte name field at 68..91 (4 + 16 × 4 = 68, 68 + 24 = 92).
    ASSERT_EQ(state.getSize(), 92u);
    std::int32_t index;
    std::memcpy(&index, state.getData(), 4);
    EXPECT_EQ(index, 7);
    // Program 7 is "Harp" in kProgramNames, and the name is stored with its terminator.
    EXPECT_STREQ(static_cast<const char*>(state.getData()) + 68, "Harp");

    DX10Synth target;
    target.SetState(state.getData(), 92);
    EXPECT_EQ(target.GetCurrentProgramName(), "Harp");
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(target.GetParameter(p), source.GetParameter(p)) << p;
    // Writing the state and reading it back yields identical bytes.
    EXPECT_EQ(State(target), state);

    DX10Synth untouched;
    // Each size differs from 92 by at least one byte, and each is ignored. For 93, setSize(…,
    // true) zero-fills the extra byte.
    for (int size : { 91, 93, 0 })
    {
        juce::MemoryBlock other(state);
        other.setSize(static_cast<std::size_t>(size), true);
        untouched.SetState(other.getData(), size);
        EXPECT_EQ(untouched.GetCurrentProgramName(), "E.Piano Pad") << size;
        // Parameter 2 of program 0 keeps its factory value, which is compared as a widened float.
        EXPECT_EQ(untouched.GetParameter(2), static_cast<double>(0.4f)) << size;
    }
}

TEST(DX10Synth, IndicesOutsideTheBankChangeNothing)
{
    DX10Synth synth;
    const juce::MemoryBlock before = State(synth);
    synth.SetCurrentProgram(-1);
    synth.SetCurrentProgram(22);
    synth.SetParameter(-1, 0.3);
    synth.SetParameter(16, 0.3);
    EXPECT_EQ(State(synth), before);
    // Out-of-range reads give 0.0 and an empty text instead of failing.
    EXPECT_EQ(synth.GetParameter(16), 0.0);
    EXPECT_EQ(synth.GetParameterText(16), "");

    // A state naming a program outside the bank is refused whole.
    for (std::int32_t bad : { 22, -1, 1000 })
    {
        // Writes the bad index at offset 0 and 0.9f into the first parameter slot. If any part of
        // the state were accepted, the bytes would differ from the original state.
        juce::MemoryBlock state = State(synth);
        std::memcpy(state.getData(), &bad, 4);
        static_cast<float*>(state.getData())[1] = 0.9f;
        synth.SetState(state.getData(), 92);
        EXPECT_EQ(State(synth), before) << bad;
    }
}

TEST(DX10Synth, ProgramNamesAreCutToTheirField)
{
    DX10Synth synth;
    // GetEngine is const, so the bank is reached through a const_cast; this writes the name
    // directly, bypassing the processor.
    DX10::Bank& bank = const_cast<DX10&>(synth.GetEngine()).GetBank();
    bank.SetCurrentName("A name far longer than twenty-three characters");
    // Keeps 23 characters, the 24-byte field less its terminator.
    EXPECT_EQ(synth.GetCurrentProgramName(), "A name far longer than ");

    // A stored name that fills its field without a terminator is cut too.
    juce::MemoryBlock state = State(synth);
    // Fills all 24 name bytes with 'x', leaving no terminator, so the reader must stop at 23
    // characters on its own.
    std::memset(static_cast<char*>(state.getData()) + 68, 'x', 24);
    synth.SetState(state.getData(), 92);
    EXPECT_EQ(synth.GetCurrentProgramName(), juce::String::repeatedString("x", 23));

    // Latin-1 bytes read as their characters.
    std::memcpy(static_cast<char*>(state.getData()) + 68, "Caf\xe9", 5);
    synth.SetState(state.getData(), 92);
    EXPECT_EQ(synth.GetCurrentProgramName(), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
}

TEST(DX10Synth, ChangesReachTheEngineAtTheNextBlock)
{
    // The coefficients a block uses are derived once, at its start, from
    // one reading of each value; a change made meanwhile waits for the next.
    DX10Synth synth;
    // Prepared at 48000 Hz with 256-sample blocks.
    synth.Prepare(48000, 256);
    auto frame = MakeFrame();
    RenderProcessor(synth, 256, 256, [&](int) { return frame.get(); });
    const float decay = synth.GetEngine().GetCoefficients().decay;
    // The write lands between blocks; the engine's coefficients keep their old value until the
    // next block derives them again.
    synth.SetParameter(1, 0.99);
    EXPECT_EQ(synth.GetEngine().GetCoefficients().decay, decay);
    RenderProcessor(synth, 256, 256, [&](int) { return frame.get(); });
    // 0.99 is above 0.98, which the engine treats as sustaining, so decay becomes exactly 1.0.
    EXPECT_EQ(synth.GetEngine().GetCoefficients().decay, 1.0f);

    synth.SetCurrentProgram(14);
    // A one-sample block is enough for the program change to reach the coefficients.
    RenderProcessor(synth, 1, 1, [&](int) { return frame.get(); });
    EXPECT_EQ(synth.GetEngine().GetCoefficients().tune,
              static_cast<float>(8.175798915644 / 48000.0 * std::pow(2.0, 2 - 2)));
}

TEST(DX10Synth, ParameterWritesFromAnotherThreadWhilePlaying)
{
    DX10Synth synth;
    synth.Prepare(44100, 256);
    auto frame = MakeFrame();
    AddVoice(*frame, 1, 52, 100.0f);
    std::atomic<bool> done { false };
    // Cycles through all 16 indices with values 0.00..1.00 and changes program on every 50th
    // write, while the main thread renders audio.
    std::thread panel([&] {
        for (int i = 0; !done.load(); ++i)
        {
            synth.SetParameter(i % 16, (i % 101) / 100.0);
            if (i % 50 == 0)
                synth.SetCurrentProgram((i / 50) % 22);
        }
    });
    const Rendered out = RenderProcessor(synth, 44100, 256, [&](int b) {
        // Age 1 only on the first block, so the note starts once and is then held for the whole
        // second.
        frame->voices[0].age = b == 0 ? 1 : 2;
        return frame.get();
    });
    done = true;
    panel.join();
    for (float s : out.left)
        ASSERT_TRUE(std::isfinite(s));
}

TEST(DX10Synth, BlocksTurnFrameVoicesIntoNotesWithoutAllocating)
{
    DX10Synth synth;
    synth.Prepare(44100, 256);
    auto frame = MakeFrame();
    AddVoice(*frame, 1, 60, 90.0f);
    AddVoice(*frame, 1, 64, 90.0f);
    AudioBlock block;

    // Whatever the input format, each block returns null, allocates nothing, and leaves stereo
    // output with identical channels.
    auto run = [&](int format) {
        block.format = format;
        block.numSamples = 256;
        testsupport::AllocationCounter counter;
        EXPECT_EQ(synth.Process(block, frame.get()), nullptr);
        EXPECT_EQ(counter.Stop(), 0u);
        EXPECT_EQ(block.format, AudioBlock::kStereo);
        EXPECT_EQ(std::memcmp(block.Channel1(), block.Channel2(), 256 * sizeof(float)), 0);
    };

    run(AudioBlock::kMono);
    // Process sets bit 0 of the frame's flags.
    EXPECT_EQ(frame->flags & 1u, 1u);
    const DX10& engine = synth.GetEngine();
    EXPECT_EQ(engine.GetVoice(0).note, 60);
    EXPECT_EQ(engine.GetVoice(1).note, 64);

    // Voice 64 ends; voice 60 restarts: a note-off for both, a new 60.
    frame->voiceCount = 1;
    frame->voices[0].age = 1;
    run(AudioBlock::kEightLane);
    EXPECT_EQ(engine.GetVoice(1).multiplier, engine.GetCoefficients().release);
    EXPECT_EQ(engine.GetVoice(0).multiplier, engine.GetCoefficients().release);
    // The new note 60 takes voice 2, since voices 0 and 1 are both releasing.
    EXPECT_EQ(engine.GetVoice(2).note, 60);
    EXPECT_EQ(engine.GetVoice(2).multiplier, engine.GetCoefficients().decay);

    // Every block sets the flag, even without voices; a null frame plays on.
    frame->voiceCount = 0;
    frame->flags = 0;
    run(AudioBlock::kStereo);
    EXPECT_EQ(frame->flags & 1u, 1u);
    block.numSamples = 256;
    // With no frame, the block still renders and returns null.
    EXPECT_EQ(synth.Process(block, nullptr), nullptr);
}
} // namespace
