/*
 * Tests RenderVoices, the per-block driver that matches the voices in a tracker's input frame
 * against renderers taken from a module's pool. FakePool hands out renderers by a fixed policy and
 * counts AssertTrue failures, and FakeRenderer records each StartVoice and Release call. Each test
 * builds an input frame and an output frame, then repeats a cycle: change the voices if needed,
 * Age the input by one block, call pool.Block, and inspect the renderers, their voice copies, the
 * output frame and the scratch bank. Block clears each renderer's active flag before the driver
 * runs, so afterwards the flag shows only what the driver set in that block.
 */
#include "engine/RenderVoices.h"

#include "tests/engine/frame/FrameTestHelpers.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using testframes::AddVoice;
using testframes::MakeFrame;

// One recorded StartVoice call. The note is copied out instead of keeping the voice pointer.
struct StartCall
{
    VoiceRendererPool* module;
    int note;
    int sampleRate;
    float blockMs;
};

class FakeRenderer : public VoiceRenderer
{
public:
    // Clears finished and releaseMark on each start, so a reused renderer looks busy again and
    // carries no stale mark; the pool's allocation policy reads both fields.
    void StartVoice(VoiceRendererPool* module, const FrameVoice* v, int sampleRate, float blockMs) override
    {
        starts.push_back({ module, v->note, sampleRate, blockMs });
        finished = 0;
        releaseMark = 0;
    }
    void Release() override
    {
        ++releases;
        // Counts the call, then runs the base Release, which the tests expect to set releaseMark
        // to the voice's age on the first release only.
        VoiceRenderer::Release();
    }

    std::vector<StartCall> starts;
    int releases = 0;
};

// A module's fixed pool with the usual policy: the first finished renderer,
// else the one with the largest positive release mark, else none.
class FakePool : public VoiceRendererPool
{
public:
    // Reserving room for 16 start records up front keeps vector growth out of the AllocatesNothing
    // count.
    explicit FakePool(int size)
        : renderers(static_cast<std::size_t>(size))
    {
        for (auto& r : renderers)
            r.starts.reserve(16);
    }

    VoiceRenderer* AllocateVoiceRenderer() override
    {
        for (auto& r : renderers)
            if (r.IsFinished())
                return &r;
        // No renderer is finished, so the pool takes the released renderer with the largest mark;
        // for example, marks 0, 3 and 5 pick the one marked 5. A renderer that was never released
        // has mark 0 and is never taken, so when every renderer is busy this returns null.
        FakeRenderer* best = nullptr;
        for (auto& r : renderers)
            if (r.releaseMark > 0 && (best == nullptr || r.releaseMark > best->releaseMark))
                best = &r;
        return best;
    }
    // Counts failed checks instead of stopping, so tests can assert how many breaches were
    // reported while the driver carries on.
    void AssertTrue(bool condition) override { failures += condition ? 0 : 1; }

    // What a module does around the driver each block.
    CadenzFrame& Block(const CadenzFrame& input, CadenzFrame& output)
    {
        for (auto& r : renderers)
            r.active = 0;
        // The sample rate is fixed at 48000, and the same scratch bank is passed every block.
        return RenderVoices(*this, input, output, 48000, scratch);
    }

    std::vector<FakeRenderer> renderers;
    // After a block, this holds the voices that ended in that block along with their renderers, as
    // ReleasesAnEndedVoiceExactlyOnce checks.
    VoiceBank scratch;
    int failures = 0;
};

// The next block of a tracker's frame: every voice one block older.
void Age(CadenzFrame& input)
{
    // Pushes each voice's current pitch again with the frame's block duration. The pitch therefore
    // holds while each voice grows one block older; without this step the driver would see the
    // same block repeated.
    for (int i = 0; i < input.voiceCount; ++i)
        FrameVoice::PushHistory(input.voices[i], input.voices[i].CurrentPitch(), 90.0f, input.blockMs);
}

void RemoveNote(CadenzFrame& input, int note)
{
    // Searches from index 0; the assertion stops the helper if the note is absent.
    const int i = FindVoice(input, 0, note);
    ASSERT_GE(i, 0);
    // Shifts the later voices down by one, which keeps the frame contiguous and in order.
    for (int k = i; k + 1 < input.voiceCount; ++k)
        input.voices[k] = input.voices[k + 1];
    --input.voiceCount;
}

TEST(RenderVoices, StartsNewVoicesAndRefreshesTheirCopiesEveryBlock)
{
    FakePool pool(2);
    auto input = MakeFrame(5.0f);
    auto output = MakeFrame();
    AddVoice(*input, 1, 60);

    // The driver returns the output frame it was given, filled with this block's voices.
    CadenzFrame& result = pool.Block(*input, *output);
    EXPECT_EQ(&result, output.get());
    ASSERT_EQ(output->voiceCount, 1);
    FakeRenderer& r = pool.renderers[0];
    ASSERT_EQ(r.starts.size(), 1u);
    EXPECT_EQ(r.starts[0].module, &pool);
    EXPECT_EQ(r.starts[0].note, 60);
    EXPECT_EQ(r.starts[0].sampleRate, 48000);
    EXPECT_EQ(r.starts[0].blockMs, 5.0f);
    EXPECT_EQ(output->voices[0].renderer, &r);
    EXPECT_EQ(r.voice.renderer, &r) << "the copy points back at its renderer";
    EXPECT_EQ(r.voice.note, 60);
    EXPECT_EQ(r.voice.age, 1);
    EXPECT_EQ(r.active, 1);

    // Writes the bend into the current history slot; Age then pushes it on as the current pitch,
    // so the copy should read 60.5 after the next block.
    input->voices[0].pitchHistory[input->voices[0].pitchIndex] = 60.5f; // bends before the block ages it
    Age(*input);
    pool.Block(*input, *output);
    // The voice was already matched, so the next block refreshes the copy (age 2) without starting
    // the renderer again.
    EXPECT_EQ(r.starts.size(), 1u) << "started once";
    EXPECT_EQ(r.voice.age, 2);
    EXPECT_EQ(r.voice.CurrentPitch(), 60.5f);
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(r.releases, 0);
    EXPECT_EQ(pool.failures, 0);
    EXPECT_EQ(pool.renderers[1].starts.size(), 0u);
}

TEST(RenderVoices, ReleasesAnEndedVoiceExactlyOnce)
{
    FakePool pool(2);
    auto input = MakeFrame();
    auto output = MakeFrame();
    AddVoice(*input, 1, 60);
    AddVoice(*input, 1, 64);
    pool.Block(*input, *output);
    for (int block = 0; block < 3; ++block)
    {
        Age(*input);
        pool.Block(*input, *output);
    }
    FakeRenderer& ended = pool.renderers[0];
    // The age at the voice's last block, which its release mark must equal once it ends.
    const int ageAtEnd = ended.voice.age;

    RemoveNote(*input, 60);
    Age(*input);
    pool.Block(*input, *output);
    EXPECT_EQ(ended.releases, 1);
    EXPECT_EQ(ended.active, 0) << "no copy for an ended voice";
    EXPECT_EQ(ended.voice.age, ageAtEnd);
    EXPECT_EQ(ended.releaseMark, ageAtEnd);
    EXPECT_EQ(pool.renderers[1].active, 1);
    // The ended voice is the only entry left in scratch after the block in which it ended.
    ASSERT_EQ(pool.scratch.count, 1);
    EXPECT_EQ(pool.scratch.voices[0].renderer, &ended);

    // Three more blocks without the note must not release it again, and must not touch the
    // renderer of the note still held.
    for (int block = 0; block < 3; ++block)
    {
        Age(*input);
        pool.Block(*input, *output);
    }
    EXPECT_EQ(ended.releases, 1);
    EXPECT_EQ(pool.renderers[1].releases, 0);
    EXPECT_EQ(pool.failures, 0);

    ended.Release();
    EXPECT_EQ(ended.releaseMark, ageAtEnd) << "a second release keeps the first mark";
}

TEST(RenderVoices, NoteStruckAgainReleasesTheOldRendererAndStartsANewOne)
{
    FakePool pool(2);
    auto input = MakeFrame();
    auto output = MakeFrame();
    AddVoice(*input, 1, 60);
    pool.Block(*input, *output);
    Age(*input);
    pool.Block(*input, *output);

    // The tracker replaced the voice with a new one of the same note.
    input->voiceCount = 0;
    AddVoice(*input, 1, 60);
    // The new voice of the same note has age 1, so it is not matched with the old one. The old
    // renderer is released, and the new voice starts on the unused second renderer.
    pool.Block(*input, *output);

    EXPECT_EQ(pool.renderers[0].releases, 1);
    ASSERT_EQ(pool.renderers[1].starts.size(), 1u);
    EXPECT_EQ(pool.renderers[1].voice.age, 1);
    EXPECT_EQ(output->voices[0].renderer, &pool.renderers[1]);
    EXPECT_EQ(pool.failures, 0);
}

TEST(RenderVoices, RendererFinishedUnderAHeldNoteIsNotReleasedOnceReused)
{
    FakePool pool(1);
    auto input = MakeFrame();
    auto output = MakeFrame();
    AddVoice(*input, 1, 60);
    pool.Block(*input, *output);
    FakeRenderer& r = pool.renderers[0];
    r.finished = 1; // its sound ran out while the note was still held

    input->voiceCount = 0;
    AddVoice(*input, 1, 60); // struck again: the pool hands out the same renderer
    pool.Block(*input, *output);
    // The pool hands the same renderer to the new voice, so it is started twice. Releasing it for
    // the replaced voice is then skipped and only reported.
    EXPECT_EQ(r.starts.size(), 2u);
    EXPECT_EQ(r.releases, 0) << "releasing it would cut the note just started on it";
    EXPECT_EQ(r.releaseMark, 0);
    EXPECT_EQ(r.voice.age, 1);
    EXPECT_EQ(pool.failures, 1) << "the reuse is reported";

    // Handed to another note while the first still sounds: the older voice
    // no longer reaches it; the newer one's copy, end and release do.
    r.finished = 1;
    Age(*input);
    AddVoice(*input, 1, 67);
    // Note 67 arrives while 60 still holds r. Because r reports finished, the pool hands it to 67,
    // and from then on 60's voice no longer reaches it.
    pool.Block(*input, *output);
    Age(*input);
    pool.Block(*input, *output);
    EXPECT_EQ(r.voice.note, 67);
    RemoveNote(*input, 67);
    Age(*input);
    pool.Block(*input, *output);
    EXPECT_EQ(r.releases, 1) << "the note it plays ended";
    EXPECT_EQ(r.voice.note, 67) << "the older voice does not copy itself in";
    EXPECT_EQ(r.active, 0);
    Age(*input);
    pool.Block(*input, *output);
    // Ending note 60 after r has moved on must neither release r nor mark it active.
    RemoveNote(*input, 60);
    Age(*input);
    pool.Block(*input, *output);
    EXPECT_EQ(r.releases, 1) << "the older voice's end is not its business";
    EXPECT_EQ(r.active, 0);
}

TEST(RenderVoices, VoicesLeftWithoutARendererAreRetriedWhenOneFrees)
{
    FakePool pool(1);
    auto input = MakeFrame();
    auto output = MakeFrame();
    AddVoice(*input, 1, 60);
    AddVoice(*input, 1, 64);
    pool.Block(*input, *output);
    FakeRenderer& r = pool.renderers[0];
    EXPECT_EQ(output->voices[0].renderer, &r);
    // With a single renderer, the second voice is left without one and the shortage is counted as
    // a failure.
    EXPECT_EQ(output->voices[1].renderer, nullptr);
    EXPECT_EQ(pool.failures, 1) << "the shortage is reported";

    Age(*input);
    pool.Block(*input, *output);
    EXPECT_EQ(output->voices[1].renderer, nullptr) << "still no free renderer";

    // Note 60 ends: its renderer releases, and the module steals it for the
    // waiting voice in the next block.
    RemoveNote(*input, 60);
    Age(*input);
    pool.Block(*input, *output);
    EXPECT_EQ(r.releases, 1);
    // The mark is now positive, which makes r eligible for the pool's steal rule in the next
    // block.
    EXPECT_GT(r.releaseMark, 0);

    Age(*input);
    const int failuresBefore = pool.failures;
    // In this block the waiting voice 64 is retried and gets r.
    pool.Block(*input, *output);
    ASSERT_EQ(output->voiceCount, 1);
    EXPECT_EQ(output->voices[0].renderer, &r);
    ASSERT_EQ(r.starts.size(), 2u);
    EXPECT_EQ(r.starts[1].note, 64);
    EXPECT_EQ(r.voice.note, 64);
    // The late start keeps the voice's real age rather than resetting it to 1.
    EXPECT_GT(r.voice.age, 1);
    EXPECT_EQ(pool.failures, failuresBefore + 1) << "a late start is reported, and still made";
}

TEST(RenderVoices, ReportsBrokenInvariantsAndGoesOn)
{
    FakePool pool(2);
    // A frame with zero block duration breaks an invariant. It is reported once, and the voice is
    // still started.
    auto input = MakeFrame(0.0f);
    auto output = MakeFrame();
    AddVoice(*input, 1, 60);
    pool.Block(*input, *output);
    EXPECT_EQ(pool.failures, 1) << "no block duration";
    EXPECT_EQ(pool.renderers[0].starts.size(), 1u);

    // An ended voice without a renderer.
    input->blockMs = 5.0f;
    // The previous block's voices are read from the output frame, so clearing the renderer there
    // and then dropping every input voice yields an ended voice with no renderer. That case is
    // reported, and nothing is released.
    output->voices[0].renderer = nullptr;
    input->voiceCount = 0;
    pool.Block(*input, *output);
    EXPECT_EQ(pool.failures, 2);
    EXPECT_EQ(pool.renderers[0].releases, 0);
}

TEST(RenderVoices, AllocatesNothing)
{
    FakePool pool(4);
    auto input = MakeFrame();
    auto output = MakeFrame();
    AddVoice(*input, 1, 60);
    AddVoice(*input, 2, 62);

    // Counts heap allocations from here until Stop, covering starts, refreshes, ends and the form
    // without scratch.
    testsupport::AllocationCounter counter;
    pool.Block(*input, *output);
    Age(*input);
    // Keeps one voice, drops the other and adds a new one, so the counted blocks cover a start, a
    // refresh and an end together.
    input->voiceCount = 1;
    AddVoice(*input, 3, 64);
    pool.Block(*input, *output);
    RenderVoices(pool, *input, *output, 48000); // the stack-scratch form
    EXPECT_EQ(counter.Stop(), 0u);
}
} // namespace
