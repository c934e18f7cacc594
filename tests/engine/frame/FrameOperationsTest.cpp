/*
 * Checks the frame operations that turn block durations into history lengths and maintain voice
 * histories. HistoryBlocks maps a span in milliseconds to a count of blocks. PushHistory writes a
 * voice's pitch and level rings and derives its onset pitch and bent flag from those counts.
 * InsertNoteIntoFrame admits, replaces or steals voices, and CollectReleasedNotes lists held notes
 * that have ended. UpdateFrom copies a tracker's input frame into an output frame once per block
 * and moves ended voices into a VoiceBank; the fixture drives it block by block with
 * NextInputBlock.
 */
#include "FrameTestHelpers.h"

#include "tests/support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testframes::AddVoice;
using testframes::MakeFrame;
using testframes::Pairs;

TEST(HistoryBlocks, RoundsAndRefusesImpossibleDurations)
{
    struct Case
    {
        float span, blockMs;
        int expected;
    };
    // The result is span over blockMs rounded to the nearest whole number, never below one. So
    // 50/5.805 = 8.61 gives 9, 20/5.805 = 3.44 gives 3, 50/0.7256 = 68.9 gives 69, and 50/150 =
    // 0.33 still gives 1. Zero, negative and NaN durations, and one so small that the quotient is
    // huge, all give kMaxHistoryBlocks.
    const Case cases[] = {
        { 50.0f, 5.0f, 10 },      { 20.0f, 5.0f, 4 },
        { 50.0f, 5.805f, 9 },     { 20.0f, 5.805f, 3 },   // 256 samples at 44.1 kHz
        { 50.0f, 0.7256f, 69 },                           // 32 samples at 44.1 kHz
        { 50.0f, 100.0f, 1 },     { 50.0f, 150.0f, 1 },   // longer than the span: one block, never zero
        { 50.0f, 0.0f, kMaxHistoryBlocks }, { 50.0f, -3.0f, kMaxHistoryBlocks },
        { 50.0f, NAN, kMaxHistoryBlocks },  { 50.0f, 1e-30f, kMaxHistoryBlocks },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryBlocks(c.span, c.blockMs), c.expected) << c.span << " / " << c.blockMs;
}

TEST(PushHistory, OnsetPitchSettlesOverFiftyMillisecondsThenFreezes)
{
    auto frame = MakeFrame();
    FrameVoice& v = AddVoice(*frame, 1, 60);
    // At 5 ms per block the onset is the mean of the 10 newest pitches. The
    // new voice's ring holds 60 in entries 1..16; push 61 four times.
    for (int i = 0; i < 4; ++i)
        FrameVoice::PushHistory(v, 61.0f, 90.0f, 5.0f);
    // N is HistoryBlocks(50, 5) = 10, and the newest ten entries are four 61s and six 60s, so the
    // onset is 604/10 = 60.4 while age goes from 1 to 5.
    EXPECT_FLOAT_EQ(v.onsetPitch, (6 * 60.0f + 4 * 61.0f) / 10.0f);
    EXPECT_EQ(v.age, 5);
    EXPECT_EQ(v.CurrentPitch(), 61.0f);
    EXPECT_EQ(v.CurrentLevel(), 90.0f);
    EXPECT_EQ(v.pitchIndex, 0); // 16 + 4 wraps to 0

    // After these six pushes age is 11 and the ten newest pitches are all 61.
    for (int i = 0; i < 6; ++i)
        FrameVoice::PushHistory(v, 61.0f, 90.0f, 5.0f);
    EXPECT_FLOAT_EQ(v.onsetPitch, 61.0f); // age 10 was still settling
    EXPECT_EQ(v.bent, 0);

    for (int i = 0; i < 3; ++i)
        FrameVoice::PushHistory(v, 62.0f, 90.0f, 5.0f);
    EXPECT_FLOAT_EQ(v.onsetPitch, 61.0f) << "frozen once the voice is older than N";
}

TEST(PushHistory, BendNeedsTheLastTwentyMillisecondsToLeaveTheOnset)
{
    auto frame = MakeFrame();
    FrameVoice& v = AddVoice(*frame, 1, 60);
    for (int i = 0; i < 10; ++i)
        FrameVoice::PushHistory(v, 60.0f, 90.0f, 5.0f);
    // By age 11 the onset is frozen at 60, so each later bend check compares the mean of the
    // newest four pitches against a fixed 60.
    ASSERT_EQ(v.age, 11);

    // M = 4: one block at 61.2 moves the mean of the last 4 by 0.3: not bent.
    FrameVoice::PushHistory(v, 61.2f, 90.0f, 5.0f);
    EXPECT_EQ(v.bent, 0);
    // A second one moves it by 0.6: bent, and it stays bent.
    FrameVoice::PushHistory(v, 61.2f, 90.0f, 5.0f);
    EXPECT_EQ(v.bent, 1);
    // The bent flag latches: six blocks back at 60 return the newest mean to the onset, but the
    // flag is not cleared.
    for (int i = 0; i < 6; ++i)
        FrameVoice::PushHistory(v, 60.0f, 90.0f, 5.0f);
    EXPECT_EQ(v.bent, 1);

    // Below note 46 a voice never becomes bent this way.
    FrameVoice& low = AddVoice(*frame, 1, 45);
    for (int i = 0; i < 30; ++i)
        FrameVoice::PushHistory(low, 47.0f, 90.0f, 5.0f);
    EXPECT_EQ(low.bent, 0);
}

TEST(PushHistory, ShortBlocksWalkTheRingMoreThanOnce)
{
    auto frame = MakeFrame();
    FrameVoice& v = AddVoice(*frame, 1, 60);
    for (int i = 0; i < 20; ++i)
        v.pitchHistory[i] = static_cast<float>(i); // a ring we can sum by hand
    v.pitchIndex = 19;
    FrameVoice::PushHistory(v, 100.0f, 90.0f, 0.7256f); // N = 69, newest now at index 0

    // The ring's 20 entries hold 0 to 19 and the push lands at index 0. The reference sum walks
    // back from there one entry at a time, 69 times: three full turns of the ring plus nine
    // entries, so entries are counted more than once.
    float sum = 0.0f;
    for (int k = 0, i = 0; k < 69; ++k, i = (i + 19) % 20)
        sum += v.pitchHistory[i];
    EXPECT_FLOAT_EQ(v.onsetPitch, sum / 69.0f);
}

TEST(PushHistory, ImpossibleBlockDurationsStayFinite)
{
    // Zero, -1 and NaN make N equal to kMaxHistoryBlocks, while 150 and 1e9 make it one block. In
    // every case the onset must stay a finite number and age must still rise by one per push, from
    // 1 to 6.
    for (float blockMs : { 0.0f, -1.0f, NAN, 150.0f, 1e9f })
    {
        SCOPED_TRACE(blockMs);
        auto frame = MakeFrame();
        FrameVoice& v = AddVoice(*frame, 1, 60);
        for (int i = 0; i < 5; ++i)
            FrameVoice::PushHistory(v, 60.5f, 80.0f, blockMs);
        EXPECT_TRUE(std::isfinite(v.onsetPitch));
        EXPECT_EQ(v.age, 6);
    }
}

TEST(InsertNoteIntoFrame, NewVoiceRecord)
{
    auto frame = MakeFrame();
    // The call returns 1 when a voice is added and 0 when it is refused; a fourth argument of 1
    // allows replacing or stealing a voice, and 0 forbids it.
    ASSERT_EQ(InsertNoteIntoFrame(*frame, 2, 64, 0, 77.0f), 1);
    const FrameVoice& v = frame->voices[0];
    EXPECT_EQ(v.age, 1);
    EXPECT_EQ(v.channel, 2);
    EXPECT_EQ(v.note, 64);
    EXPECT_EQ(v.onsetPitch, 64.0f);
    EXPECT_EQ(v.CurrentPitch(), 64.0f);
    EXPECT_EQ(v.CurrentLevel(), 77.0f);
    // All three ring indices start at 16 and pitch entries 1 to 16 hold the note, so entries 0 and
    // 17 are still zero.
    EXPECT_EQ(v.pitchIndex, 16);
    EXPECT_EQ(v.levelIndex, 16);
    EXPECT_EQ(v.scoreIndex, 16);
    EXPECT_EQ(v.pitchHistory[0], 0.0f);
    EXPECT_EQ(v.pitchHistory[17], 0.0f);
    EXPECT_EQ(v.renderer, nullptr);
}

TEST(InsertNoteIntoFrame, RefusesBadVelocitiesAndDuplicates)
{
    auto frame = MakeFrame();
    // Velocity must be a positive number: zero, negative and NaN are refused even when replacement
    // is allowed, and no voice is added.
    EXPECT_EQ(InsertNoteIntoFrame(*frame, 1, 60, 1, 0.0f), 0);
    EXPECT_EQ(InsertNoteIntoFrame(*frame, 1, 60, 1, -3.0f), 0);
    EXPECT_EQ(InsertNoteIntoFrame(*frame, 1, 60, 1, NAN), 0);
    EXPECT_EQ(frame->voiceCount, 0);

    AddVoice(*frame, 1, 60, 50.0f, 7);
    AddVoice(*frame, 1, 62);
    EXPECT_EQ(InsertNoteIntoFrame(*frame, 1, 60, 0, 90.0f), 0);
    EXPECT_EQ(InsertNoteIntoFrame(*frame, 0, 60, 0, 90.0f), 0) << "channel 0 matches any channel";
    EXPECT_EQ(InsertNoteIntoFrame(*frame, 3, 60, 0, 90.0f), 1) << "another channel is another voice";
    EXPECT_EQ(frame->voiceCount, 3);

    // With replacement the old voice goes and a fresh one is appended last.
    EXPECT_EQ(InsertNoteIntoFrame(*frame, 1, 60, 1, 90.0f), 1);
    ASSERT_EQ(frame->voiceCount, 3);
    // Removal keeps the order of the other voices: note 62 moves from index 1 to 0, the channel 3
    // voice moves to 1, and the new voice lands at 2.
    EXPECT_EQ(frame->voices[0].note, 62);
    EXPECT_EQ(frame->voices[2].note, 60);
    EXPECT_EQ(frame->voices[2].channel, 1);
    EXPECT_EQ(frame->voices[2].age, 1);
    EXPECT_EQ(frame->voices[2].CurrentLevel(), 90.0f);
}

TEST(InsertNoteIntoFrame, FullFrameStealsTheQuietestForItsAge)
{
    auto frame = MakeFrame();
    // Voice i holds note 30 + i, which is how the later lookups name the victims: voice 12 is note
    // 42, and voices 5 and 9 are notes 35 and 39.
    for (int i = 0; i < kFrameNoteVoiceLimit; ++i)
        AddVoice(*frame, 1, 30 + i, 100.0f, 10); // ratio 10 each
    frame->voices[5].age = 40;                    // ratio 2.5
    frame->voices[9].age = 40;                    // ratio 2.5, later: the first of equals goes
    frame->voices[12].levelHistory[frame->voices[12].levelIndex] = 0.2f; // counts as 1: ratio 0.1
    frame->voices[12].age = 10;

    EXPECT_EQ(InsertNoteIntoFrame(*frame, 1, 100, 0, 90.0f), 0) << "full without replacement";

    ASSERT_EQ(InsertNoteIntoFrame(*frame, 1, 100, 1, 90.0f), 1);
    EXPECT_EQ(frame->voiceCount, kFrameNoteVoiceLimit);
    EXPECT_EQ(FindVoice(*frame, 0, 42), -1) << "voice 12 (note 42) was the victim";
    EXPECT_EQ(frame->voices[kFrameNoteVoiceLimit - 1].note, 100);

    // The new note 100 has ratio 90, so the next victim comes from the two age-40 voices, and the
    // earlier of them is removed.
    ASSERT_EQ(InsertNoteIntoFrame(*frame, 1, 101, 1, 90.0f), 1);
    EXPECT_EQ(FindVoice(*frame, 0, 35), -1) << "then the first of the two old voices";
    EXPECT_GE(FindVoice(*frame, 0, 39), 0);

    // A note sounding on another channel is its own victim.
    ASSERT_EQ(InsertNoteIntoFrame(*frame, 2, 50, 1, 90.0f), 1);
    EXPECT_EQ(frame->voiceCount, kFrameNoteVoiceLimit);
    // When a full frame gets a note already sounding on another channel, that voice is removed
    // instead of the quietest one, so the count holds and note 50 moves to channel 2.
    EXPECT_EQ(FindVoice(*frame, 1, 50), -1);
    EXPECT_GE(FindVoice(*frame, 2, 50), 0);
}

TEST(CollectReleasedNotes, EndedAndReStruckNotesAreReleased)
{
    auto frame = MakeFrame();
    NotePairList released {};
    // An empty frame has no voice for any held pair, so all three come back released.
    CollectReleasedNotes(*frame, Pairs({ { 1, 60 }, { 1, 62 }, { 0, 64 } }), released);
    EXPECT_EQ(released.count, 3) << "an empty frame releases everything held";

    AddVoice(*frame, 1, 60, 90.0f, 5); // still sounding
    AddVoice(*frame, 1, 62, 90.0f, 1); // struck again this block
    AddVoice(*frame, 5, 64, 90.0f, 3); // held with channel 0: any channel counts
    released.count = 0;
    // A pair is released if no voice sounds it (65) or if its voice has age 1 and was struck again
    // this block (62). Note 60 at age 5 stays held, and so does 64, matched on channel 5 through
    // channel 0.
    CollectReleasedNotes(*frame, Pairs({ { 1, 60 }, { 1, 62 }, { 0, 64 }, { 1, 65 } }), released);
    ASSERT_EQ(released.count, 2);
    EXPECT_EQ(released.pairs[0].note, 62);
    EXPECT_EQ(released.pairs[1].note, 65);

    // Appends without clearing, and stops at 64.
    NotePairList many {};
    for (int i = 0; i < 64; ++i)
        many.Append(1, i);
    // released already holds 2, and many adds channel 1 notes 0 to 63, most of which have no
    // voice, so the list fills to its cap of 64 and the rest are dropped.
    CollectReleasedNotes(*frame, many, released);
    EXPECT_EQ(released.count, 64);
}

class UpdateFromTest : public ::testing::Test
{
protected:
    // The input stands for a tracker working in 5 ms blocks; the output starts at 0 ms so that
    // copying blockMs into it is visible.
    std::unique_ptr<CadenzFrame> input = MakeFrame(5.0f);
    std::unique_ptr<CadenzFrame> output = MakeFrame(0.0f);
    std::unique_ptr<VoiceBank> bank = std::make_unique<VoiceBank>();

    void SetUp() override { InitVoiceBank(*bank); }

    // Ages every input voice by a block, as a tracker would.
    void NextInputBlock()
    {
        // Pushing each voice's newest pitch and level again only advances its age and ring
        // indices.
        for (int i = 0; i < input->voiceCount; ++i)
            FrameVoice::PushHistory(input->voices[i], input->voices[i].CurrentPitch(),
                                    input->voices[i].CurrentLevel(), 5.0f);
    }
};

TEST_F(UpdateFromTest, FollowsNewContinuingAndEndedVoices)
{
    FrameVoice& a = AddVoice(*input, 1, 60, 80.0f);
    a.string = 2;
    a.brightness = 0.4f;
    AddVoice(*input, 1, 64, 0.5f);
    input->flags = 4;
    input->eventCount = 1;
    input->events[0].Set(juce::MidiMessage::controllerEvent(1, 1, 5));

    output->UpdateFrom(*input, nullptr);
    // On the first update each input voice enters the output at age 1 with its string and
    // brightness. Flags, events and both block durations are copied, and heldNotes lists both
    // sounding notes.
    ASSERT_EQ(output->voiceCount, 2);
    EXPECT_EQ(output->voices[0].age, 1);
    EXPECT_EQ(output->voices[0].string, 2);
    EXPECT_EQ(output->voices[0].brightness, 0.4f);
    EXPECT_EQ(output->voices[1].CurrentLevel(), 1.0f) << "levels below 1 are pushed as 1";
    EXPECT_EQ(output->flags, 4u);
    EXPECT_EQ(output->eventCount, 1);
    EXPECT_EQ(output->blockMs, 5.0f);
    EXPECT_EQ(output->historyBlockMs, 5.0f);
    EXPECT_EQ(output->heldNotes.count, 2);

    // Next block: 60 bends up, 64 ends.
    NextInputBlock();
    // The newest pitch is written in place, so the output's newest pitch must come from the input
    // rather than from its own last value.
    input->voices[0].pitchHistory[input->voices[0].pitchIndex] = 60.4f;
    // Dropping voiceCount to 1 ends note 64, and clearing bank->count makes bank->voices[0] the
    // voice that ended in this block.
    input->voiceCount = 1;
    bank->count = 0;
    output->UpdateFrom(*input, bank.get());

    ASSERT_EQ(output->voiceCount, 1);
    EXPECT_EQ(output->voices[0].age, 2);
    EXPECT_EQ(output->voices[0].CurrentPitch(), 60.4f);
    ASSERT_EQ(bank->count, 1);
    EXPECT_EQ(bank->voices[0].note, 64);
    EXPECT_EQ(bank->voices[0].age, 2) << "bank entries age with the block they ended in";
    EXPECT_EQ(output->heldNotes.count, 1);
}

TEST_F(UpdateFromTest, ReStruckNoteEndsTheOldVoiceAndStartsANewOne)
{
    AddVoice(*input, 1, 60);
    output->UpdateFrom(*input, nullptr);
    NextInputBlock();
    output->UpdateFrom(*input, nullptr);
    ASSERT_EQ(output->voices[0].age, 2);

    // Setting age back to 1 on the input side marks a new strike. The old output voice goes to the
    // bank and a fresh one starts at age 1, so voiceCount stays at 1.
    input->voices[0].age = 1; // the tracker saw the note struck again
    bank->count = 0;
    output->UpdateFrom(*input, bank.get());
    EXPECT_EQ(bank->count, 1);
    ASSERT_EQ(output->voiceCount, 1);
    EXPECT_EQ(output->voices[0].age, 1);
}

TEST_F(UpdateFromTest, VoicesTheOwnerAddedItselfAreLeftAlone)
{
    AddVoice(*input, 1, 60);
    // Note 72 has no input voice; after two updates it keeps its age and ring index, so UpdateFrom
    // neither ends nor ages it.
    AddVoice(*output, 1, 72, 90.0f, 7);
    const FrameVoice before = output->voices[0];

    output->UpdateFrom(*input, nullptr);
    NextInputBlock();
    output->UpdateFrom(*input, nullptr);

    ASSERT_EQ(output->voiceCount, 2);
    EXPECT_EQ(output->voices[0].note, 72);
    EXPECT_EQ(output->voices[0].age, before.age);
    EXPECT_EQ(output->voices[0].pitchIndex, before.pitchIndex);
}

TEST_F(UpdateFromTest, AllocatesNothingAndSurvivesABadBlockDuration)
{
    for (int i = 0; i < 6; ++i)
        AddVoice(*input, 1, 40 + 5 * i);
    // The counter records heap allocations until Stop. The loop covers a normal duration, zero,
    // NaN and 250 ms with six voices and a bank, and none of these updates may allocate.
    testsupport::AllocationCounter counter;
    for (float blockMs : { 5.0f, 0.0f, NAN, 250.0f })
    {
        input->blockMs = blockMs;
        output->UpdateFrom(*input, bank.get());
        NextInputBlock();
    }
    EXPECT_EQ(counter.Stop(), 0u);
    for (int i = 0; i < output->voiceCount; ++i)
        EXPECT_TRUE(std::isfinite(output->voices[i].onsetPitch));
}
} // namespace
