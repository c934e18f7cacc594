// One writer thread and one reader thread on one ring. Every message carries
// its sequence number in its time stamp and, redundantly, in its bytes, so a
// message torn between two writes (or read from storage being rewritten) is
// caught. Every seventh message is a system-exclusive message long enough to
// be held as a heap copy. No timing is asserted; both tests end when the
// writer is done and the reader has emptied the ring.

#include "engine/MidiMessageFifo.h"
#include "tests/support/WorkWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
juce::MidiMessage Encode(int seq)
{
    if (seq % 7 == 3)
    {
        const int length = 9 + seq % 24;
        std::uint8_t bytes[40];
        bytes[0] = 0xF0;
        bytes[1] = static_cast<std::uint8_t>(seq & 0x7F);
        bytes[2] = static_cast<std::uint8_t>((seq >> 7) & 0x7F);
        bytes[3] = static_cast<std::uint8_t>((seq >> 14) & 0x7F);
        for (int i = 4; i < length - 1; ++i)
            bytes[i] = static_cast<std::uint8_t>((seq * 31 + i) & 0x7F);
        bytes[length - 1] = 0xF7;
        return juce::MidiMessage(bytes, length, static_cast<double>(seq));
    }
    // The time stamp must be a double: a fourth int would become a fourth byte.
    return juce::MidiMessage(0x90 | (seq & 0x0F), (seq >> 4) & 0x7F, (seq >> 11) & 0x7F,
                             static_cast<double>(seq));
}

// The sequence number of an intact message, -1 for anything else.
int Decode(const juce::MidiMessage& m)
{
    const double stamp = m.getTimeStamp();
    const int seq = static_cast<int>(stamp);
    if (stamp < 0 || seq != stamp)
        return -1;
    const auto expected = Encode(seq);
    const bool intact = m.getRawDataSize() == expected.getRawDataSize()
                        && std::memcmp(m.getRawData(), expected.getRawData(),
                                       static_cast<std::size_t>(m.getRawDataSize())) == 0;
    return intact ? seq : -1;
}

struct ReaderLog
{
    int received = 0;
    int last = -1;
    int corrupt = 0;
    int outOfOrder = 0; // duplicates and reordering

    void Check(const juce::MidiMessage& m, bool mustBeNext)
    {
        ++received;
        const int seq = Decode(m);
        if (seq < 0)
            ++corrupt;
        else if (mustBeNext ? seq != last + 1 : seq <= last)
            ++outOfOrder;
        if (seq >= 0)
            last = seq;
    }
};
} // namespace

TEST(MidiMessageFifoConcurrency, PlainWritesArriveExactlyOnceInOrder)
{
    constexpr int kMessages = 200000;
    MidiMessageFifo fifo;
    std::atomic<bool> writerDone{false};

    std::thread writer([&] {
        // Batches of 1 to 8 messages; whatever does not fit is retried.
        std::vector<juce::MidiMessage> batch;
        int seq = 0;
        while (seq < kMessages)
        {
            batch.clear();
            const int size = std::min(1 + seq % 8, kMessages - seq);
            for (int i = 0; i < size; ++i)
                batch.push_back(Encode(seq + i));
            int done = 0;
            const auto stores = [&] {
                done += WriteMidiFifo(fifo, batch.data() + done, size - done);
                return done == size;
            };
            if (!testsupport::WaitUntil(stores, testsupport::WorkWatch(), [] { std::this_thread::yield(); }, 0))
            {
                ADD_FAILURE() << "the reader made no room for message " << seq + done;
                break;
            }
            seq += size;
        }
        writerDone.store(true, std::memory_order_release);
    });

    ReaderLog log;
    juce::MidiMessage out[16];
    for (int round = 0;; ++round)
    {
        const bool done = writerDone.load(std::memory_order_acquire);
        const int got = ReadMidiFifo(fifo, out, 1 + round % 16);
        for (int i = 0; i < got; ++i)
            log.Check(out[i], true);
        if (got == 0)
        {
            if (done)
                break; // everything written is visible and has been read
            std::this_thread::yield();
        }
    }
    writer.join();

    EXPECT_EQ(log.received, kMessages);
    EXPECT_EQ(log.last, kMessages - 1);
    EXPECT_EQ(log.corrupt, 0);
    EXPECT_EQ(log.outOfOrder, 0);
}

// The reader only reads once the writer is well ahead, so the ring stays full
// and every push drops the oldest message while the reader is taking it.
TEST(MidiMessageFifoConcurrency, DropOldestUnderASlowReaderKeepsOrderAndTheNewest)
{
    constexpr int kMessages = 100000;
    MidiMessageFifo fifo;
    std::atomic<int> pushed{0};
    std::atomic<bool> writerDone{false};

    std::thread writer([&] {
        for (int seq = 0; seq < kMessages; ++seq)
        {
            PushMidiDropOldest(fifo, Encode(seq));
            pushed.store(seq + 1, std::memory_order_relaxed);
        }
        writerDone.store(true, std::memory_order_release);
    });

    ReaderLog log;
    juce::MidiMessage out[4];
    for (int round = 0;; ++round)
    {
        const int count = 1 + round % 4;
        // Read message k only once 3k + 199 messages have been pushed.
        while (!writerDone.load(std::memory_order_acquire)
               && pushed.load(std::memory_order_relaxed) < 3 * (log.received + count) + 199)
            std::this_thread::yield();

        const bool done = writerDone.load(std::memory_order_acquire);
        const int got = ReadMidiFifo(fifo, out, count);
        for (int i = 0; i < got; ++i)
            log.Check(out[i], false);
        if (got == 0 && done)
            break;
    }
    writer.join();

    EXPECT_EQ(log.corrupt, 0);
    EXPECT_EQ(log.outOfOrder, 0);
    EXPECT_EQ(log.last, kMessages - 1); // the newest message survives every drop
    EXPECT_LT(log.received, kMessages); // the pace above forces drops
    EXPECT_EQ(fifo.GetNumStored(), 0);
}
