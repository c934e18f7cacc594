/*
 * Checks the MIDI message ring on one thread through WriteMidiFifo, ReadMidiFifo and
 * PushMidiDropOldest. It covers the 199-message limit, partial batch writes, drop-oldest pushes,
 * read and write indices that wrap at 200, byte-exact round trips of short and system-exclusive
 * messages, and no heap allocation for short messages. Messages are compared as Describe strings,
 * so a mismatch prints every byte and the exact time stamp. A seeded random run checks thousands
 * of operations against a std::deque model, comparing the stored count and both indices after each
 * step.
 */
#include "engine/MidiMessageFifo.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// A 3-byte message that carries n in its bytes and its time stamp (a double:
// a fourth int would become a fourth message byte).
juce::MidiMessage Numbered(int n)
{
    // The status nibble takes 4 bits and each data byte 7, so every n below 2^18 gets distinct
    // bytes; e.g. n = 1000 gives 0x98, 62, 0.
    return juce::MidiMessage(0x90 | (n & 0x0F), (n >> 4) & 0x7F, (n >> 11) & 0x7F, static_cast<double>(n));
}

// Every byte, the byte count and the exact time stamp, so that one comparison
// checks a whole message and a failure prints it.
std::string Describe(const juce::MidiMessage& m)
{
    std::string text;
    char byte[8];
    for (int i = 0; i < m.getRawDataSize(); ++i)
    {
        std::snprintf(byte, sizeof(byte), "%02X ", m.getRawData()[i]);
        text += byte;
    }
    char stamp[48];
    // %.17g prints enough digits to tell any two doubles apart, so stamps that differ only in late
    // digits still compare unequal.
    std::snprintf(stamp, sizeof(stamp), "(%d bytes) @%.17g", m.getRawDataSize(), m.getTimeStamp());
    return text + stamp;
}

// Needs a length of at least 2 so that front() and back() are distinct bytes for F0 and F7;
// interior bytes are masked to 7 bits so none reads as a status byte, and they vary with seed and
// position.
juce::MidiMessage SysEx(int length, std::uint8_t seed, double timeStamp)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    for (int i = 1; i < length - 1; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((seed + 13 * i) & 0x7F);
    return juce::MidiMessage(bytes.data(), length, timeStamp);
}

void WriteNumbered(MidiMessageFifo& fifo, int first, int count)
{
    for (int n = first; n < first + count; ++n)
    {
        const auto m = Numbered(n);
        // A failed fatal assertion returns only from this helper; the calling test goes on with
        // fewer messages stored, and its own checks then fail.
        ASSERT_EQ(WriteMidiFifo(fifo, &m, 1), 1) << "message " << n;
    }
}

// Reads one message at a time until a read returns 0.
std::vector<std::string> ReadAll(MidiMessageFifo& fifo)
{
    std::vector<std::string> read;
    juce::MidiMessage m;
    // Each read goes into the same m, so a read that left part of an earlier message in place
    // would show in Describe.
    while (ReadMidiFifo(fifo, &m, 1) == 1)
        read.push_back(Describe(m));
    return read;
}

std::vector<std::string> DescribeNumbered(int first, int last)
{
    std::vector<std::string> expected;
    for (int n = first; n <= last; ++n)
        expected.push_back(Describe(Numbered(n)));
    return expected;
}
} // namespace

TEST(MidiMessageFifo, NewRingIsEmptyAndAReadLeavesTheOutputUntouched)
{
    MidiMessageFifo fifo;
    EXPECT_EQ(fifo.GetNumStored(), 0);

    // out starts as a known message, so reads that return 0 for counts of 1 and 5 can be seen to
    // have written nothing.
    juce::MidiMessage out = Numbered(42);
    EXPECT_EQ(ReadMidiFifo(fifo, &out, 1), 0);
    EXPECT_EQ(ReadMidiFifo(fifo, &out, 5), 0);
    EXPECT_EQ(Describe(out), Describe(Numbered(42)));
}

// The indices run modulo 200 (see MatchesAReferenceQueue), yet at most 199 messages are held.
TEST(MidiMessageFifo, HoldsAtMost199Messages)
{
    {
        MidiMessageFifo fifo;
        WriteNumbered(fifo, 0, 199);
        EXPECT_EQ(fifo.GetNumStored(), 199);
        const auto extra = Numbered(199);
        EXPECT_EQ(WriteMidiFifo(fifo, &extra, 1), 0);
        EXPECT_EQ(ReadAll(fifo), DescribeNumbered(0, 198));
    }

    // A batch stores as many as fit, in order.
    struct Case
    {
        int stored;
        int count;
        int expected;
    };
    // Each case stores `stored` messages, then offers `count` more; expected is min(count, 199 -
    // stored), e.g. 150 stored and 100 offered stores 49, and a zero or negative count stores
    // none.
    const Case cases[] = {{0, 250, 199}, {150, 100, 49}, {198, 5, 1}, {199, 1, 0}, {10, 0, 0}, {10, -3, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("stored " + std::to_string(c.stored) + ", count " + std::to_string(c.count));
        MidiMessageFifo fifo;
        WriteNumbered(fifo, 0, c.stored);
        std::vector<juce::MidiMessage> batch;
        // std::max keeps the vector size non-negative for the -3 case, whose empty batch still
        // passes count -3 to WriteMidiFifo.
        for (int i = 0; i < std::max(c.count, 0); ++i)
            batch.push_back(Numbered(c.stored + i));
        EXPECT_EQ(WriteMidiFifo(fifo, batch.data(), c.count), c.expected);
        EXPECT_EQ(fifo.GetNumStored(), c.stored + c.expected);

        // A read of more than is stored moves what there is.
        std::vector<juce::MidiMessage> out(250);
        // The read asks for 250, more than the ring can hold, so the return value alone shows how
        // many were stored.
        ASSERT_EQ(ReadMidiFifo(fifo, out.data(), 250), c.stored + c.expected);
        for (int i = 0; i < c.stored + c.expected; ++i)
            EXPECT_EQ(Describe(out[static_cast<std::size_t>(i)]), Describe(Numbered(i)));
        EXPECT_EQ(fifo.GetNumStored(), 0);
    }
}

TEST(MidiMessageFifo, DropOldestKeepsTheNewestInOrder)
{
    MidiMessageFifo fifo;
    WriteNumbered(fifo, 0, 199);
    // The ring is full, so this push drops message 0 and the count stays at 199.
    PushMidiDropOldest(fifo, Numbered(199));
    EXPECT_EQ(fifo.GetNumStored(), 199);
    EXPECT_EQ(ReadAll(fifo), DescribeNumbered(1, 199));

    // Below the limit a push only appends; far past it, the last 199 remain.
    for (int n = 0; n < 5; ++n)
        PushMidiDropOldest(fifo, Numbered(n));
    EXPECT_EQ(ReadAll(fifo), DescribeNumbered(0, 4));
    for (int n = 0; n < 1000; ++n)
        PushMidiDropOldest(fifo, Numbered(n));
    // Of 1000 pushes into the emptied ring, the first 199 fill it and each of the other 801 drops
    // the oldest, leaving 801 to 999.
    EXPECT_EQ(ReadAll(fifo), DescribeNumbered(801, 999));
}

TEST(MidiMessageFifo, WrapsAroundAtTheEndOfTheSlotArray)
{
    MidiMessageFifo fifo;
    // Writing and reading 198 empties the ring with both indices two places before the end, so the
    // next three-message batch must wrap.
    WriteNumbered(fifo, 0, 198);
    EXPECT_EQ(ReadAll(fifo).size(), 198u);
    ASSERT_EQ(fifo.GetWriteIndex(), 198);
    ASSERT_EQ(fifo.GetReadIndex(), 198);

    const juce::MidiMessage batch[] = {Numbered(1000), Numbered(1001), Numbered(1002)};
    EXPECT_EQ(WriteMidiFifo(fifo, batch, 3), 3);
    EXPECT_EQ(fifo.GetWriteIndex(), 1); // slots 198, 199 and 0
    EXPECT_EQ(fifo.GetNumStored(), 3);
    EXPECT_EQ(ReadAll(fifo), DescribeNumbered(1000, 1002));
    EXPECT_EQ(fifo.GetReadIndex(), 1);
}

TEST(MidiMessageFifo, ShortAndSystemExclusiveMessagesRoundTripByteForByte)
{
    const juce::MidiMessage note(0x93, 64, 100, 12.5);
    const juce::MidiMessage sysex = SysEx(20, 7, 3.25);
    ASSERT_EQ(sysex.getRawDataSize(), 20);

    // Twice round the ring, so that every slot goes from a held system-exclusive
    // copy back to a short message and the other way.
    MidiMessageFifo fifo;
    for (int i = 0; i < 2 * MidiMessageFifo::kCapacity; ++i)
    {
        // Each write is read straight back, so the ring never holds more than one message, and any
        // slot that keeps stale bytes from its previous kind shows in the compare.
        const juce::MidiMessage& in = i % 3 == 1 ? note : sysex;
        ASSERT_EQ(WriteMidiFifo(fifo, &in, 1), 1);
        juce::MidiMessage out;
        ASSERT_EQ(ReadMidiFifo(fifo, &out, 1), 1);
        ASSERT_EQ(Describe(out), Describe(in)) << "round trip " << i;
    }
}

// Random writes, reads and drop-oldest pushes of short and system-exclusive
// messages against a plain queue with the same 199-message limit.
TEST(MidiMessageFifo, MatchesAReferenceQueue)
{
    // A fixed seed replays the same operations on every run, so the step number in a failure
    // message reproduces it.
    std::mt19937 random(20240611);
    auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

    MidiMessageFifo fifo;
    std::deque<juce::MidiMessage> model;
    std::uint64_t written = 0;
    std::uint64_t removed = 0;
    int next = 0;
    // About one message in five is system-exclusive, 9 to 48 bytes long, with a stamp of n + 0.5;
    // n keeps rising, so the messages differ from one another.
    auto make = [&]() {
        const int n = next++;
        return uniform(0, 4) == 0 ? SysEx(uniform(9, 48), static_cast<std::uint8_t>(n), n + 0.5) : Numbered(n);
    };

    for (int step = 0; step < 20000; ++step)
    {
        const int action = uniform(0, 9);
        if (action < 4) // batch write
        {
            std::vector<juce::MidiMessage> batch;
            for (int i = uniform(0, 12); i > 0; --i)
                batch.push_back(make());
            // A batch stores only as many as the free room, 199 minus what the model holds, so the
            // model takes the same prefix.
            const int expected = std::min(static_cast<int>(batch.size()), 199 - static_cast<int>(model.size()));
            ASSERT_EQ(WriteMidiFifo(fifo, batch.data(), static_cast<int>(batch.size())), expected);
            model.insert(model.end(), batch.begin(), batch.begin() + expected);
            written += static_cast<std::uint64_t>(expected);
        }
        else if (action < 7) // drop-oldest push
        {
            const auto m = make();
            PushMidiDropOldest(fifo, m);
            // A drop-oldest push into a full ring also advances the read position, so the dropped
            // message counts as removed.
            if (model.size() == 199)
            {
                model.pop_front();
                ++removed;
            }
            model.push_back(m);
            ++written;
        }
        else // batch read
        {
            const int count = uniform(0, 30);
            std::vector<juce::MidiMessage> out(static_cast<std::size_t>(count));
            const int expected = std::min(count, static_cast<int>(model.size()));
            ASSERT_EQ(ReadMidiFifo(fifo, out.data(), count), expected);
            for (int i = 0; i < expected; ++i)
            {
                ASSERT_EQ(Describe(out[static_cast<std::size_t>(i)]), Describe(model.front())) << "step " << step;
                model.pop_front();
            }
            removed += static_cast<std::uint64_t>(expected);
        }
        ASSERT_EQ(fifo.GetNumStored(), static_cast<int>(model.size())) << "step " << step;
        // written counts every message that entered and removed every one read or dropped; both
        // indices run modulo 200, e.g. 450 written gives a write index of 50.
        ASSERT_EQ(fifo.GetWriteIndex(), static_cast<int>(written % 200)) << "step " << step;
        ASSERT_EQ(fifo.GetReadIndex(), static_cast<int>(removed % 200)) << "step " << step;
    }
    // More than 2000 messages written means the indices went round the 200 positions at least ten
    // times.
    EXPECT_GT(written, 10u * 200u); // many times round the ring
}

TEST(MidiMessageFifo, ShortMessagesAllocateNothing)
{
    // The ring and both vectors are built before the counter starts, so only the write, read and
    // push calls are counted.
    auto fifo = std::make_unique<MidiMessageFifo>();
    std::vector<juce::MidiMessage> in;
    for (int n = 0; n < 400; ++n)
        in.push_back(Numbered(n));
    std::vector<juce::MidiMessage> out(200);

    testsupport::AllocationCounter counter;
    WriteMidiFifo(*fifo, in.data(), 150);
    ReadMidiFifo(*fifo, out.data(), 100);
    for (const auto& m : in)
        PushMidiDropOldest(*fifo, m);
    // 50 messages remain after the first write and read; 400 drop-oldest pushes then leave the
    // last 199 of in, so this read returns 199 and out[198] holds in.back().
    const int read = ReadMidiFifo(*fifo, out.data(), 200);
    EXPECT_EQ(counter.Stop(), 0u);

    EXPECT_EQ(read, 199);
    EXPECT_EQ(Describe(out[198]), Describe(in.back()));
}
