#include "engine/MidiMessageFifo.h"

#include <algorithm>
#include <utility>

// Memory orders, in one place:
//  - The writer copies messages into storage and repoints slots, then stores
//    writePosition with release; the reader loads writePosition with acquire,
//    so the messages and slot pointers up to that position are visible to it.
//  - The reader stores readerStorage (release), then claims with a release
//    compare-exchange on readPosition. Every change of readPosition is a
//    read-modify-write, so the writer's acquire load of readPosition
//    synchronises with the reader's claim (release sequence) and thereby sees
//    the announcement of any message the reader has claimed, or a later value.
//  - A later value of readerStorage (null after the copy, or the next
//    announcement) is stored with release after the copy is done; the writer
//    loads readerStorage with acquire, so the reader's copy happens before the
//    writer overwrites that storage.
//  - The writer's drop is a release compare-exchange, so a reader that sees
//    the advanced readPosition also sees the writePosition behind it and the
//    invariant readPosition <= writePosition holds from the reader's view.

MidiMessageFifo::MidiMessageFifo() noexcept
{
    for (int i = 0; i < kCapacity; ++i)
        slots[static_cast<std::size_t>(i)].store(&storage[static_cast<std::size_t>(i)],
                                                 std::memory_order_relaxed);
    spare = &storage[kCapacity];
}

int MidiMessageFifo::GetNumStored() const noexcept
{
    const auto read = readPosition.load(std::memory_order_acquire);
    const auto write = writePosition.load(std::memory_order_acquire);
    // Exact on the writer and reader threads; another thread can see the two
    // positions from different moments, so keep the result in range.
    if (write <= read)
        return 0;
    return static_cast<int>(std::min<std::uint64_t>(write - read, kMaxStored));
}

int MidiMessageFifo::GetReadIndex() const noexcept
{
    return static_cast<int>(readPosition.load(std::memory_order_acquire) % kCapacity);
}

int MidiMessageFifo::GetWriteIndex() const noexcept
{
    return static_cast<int>(writePosition.load(std::memory_order_acquire) % kCapacity);
}

int WriteMidiFifo(MidiMessageFifo& fifo, const juce::MidiMessage* messages, int count)
{
    if (count <= 0)
        return 0;

    // Only this thread stores writePosition.
    const auto write = fifo.writePosition.load(std::memory_order_relaxed);
    const auto read = fifo.readPosition.load(std::memory_order_acquire);
    const auto stored = static_cast<int>(write - read); // 0 to 199
    const int n = std::min(count, MidiMessageFifo::kMaxStored - stored);
    if (n <= 0)
        return 0;

    // Every slot written here last held a position more than one below read,
    // already claimed by the reader or dropped. If the reader is still copying
    // out of that slot's storage, fill the spare instead and swap it in.
    for (int i = 0; i < n; ++i)
    {
        auto& slot = fifo.slots[static_cast<std::size_t>((write + static_cast<std::uint64_t>(i))
                                                         % MidiMessageFifo::kCapacity)];
        juce::MidiMessage* target = slot.load(std::memory_order_relaxed); // only this thread stores it
        if (target == fifo.readerStorage.load(std::memory_order_acquire))
        {
            std::swap(target, fifo.spare);
            slot.store(target, std::memory_order_relaxed); // published by the store below
        }
        *target = messages[i];
    }

    fifo.writePosition.store(write + static_cast<std::uint64_t>(n), std::memory_order_release);
    return n;
}

int ReadMidiFifo(MidiMessageFifo& fifo, juce::MidiMessage* out, int count)
{
    int n = 0;
    bool announced = false;
    while (n < count)
    {
        auto read = fifo.readPosition.load(std::memory_order_acquire);
        const auto write = fifo.writePosition.load(std::memory_order_acquire);
        if (read >= write)
            break;

        // Announce before claiming: once the claim succeeds, a writer that
        // comes round to this slot is certain to see the announcement.
        juce::MidiMessage* source =
            fifo.slots[static_cast<std::size_t>(read % MidiMessageFifo::kCapacity)].load(
                std::memory_order_relaxed); // made visible by the acquire of writePosition
        fifo.readerStorage.store(source, std::memory_order_release);
        announced = true;

        if (!fifo.readPosition.compare_exchange_strong(read, read + 1, std::memory_order_release,
                                                       std::memory_order_relaxed))
            continue; // the writer dropped this message first; try the next one

        out[n++] = *source;
    }

    if (announced)
        fifo.readerStorage.store(nullptr, std::memory_order_release); // the copy is done
    return n;
}

void PushMidiDropOldest(MidiMessageFifo& fifo, const juce::MidiMessage& message)
{
    if (WriteMidiFifo(fifo, &message, 1) == 1)
        return;

    // The ring was full. Claim the oldest message without copying it; if the
    // reader claims it first, that makes the room just as well.
    auto read = fifo.readPosition.load(std::memory_order_relaxed);
    const auto write = fifo.writePosition.load(std::memory_order_relaxed);
    if (write - read >= static_cast<std::uint64_t>(MidiMessageFifo::kMaxStored))
        fifo.readPosition.compare_exchange_strong(read, read + 1, std::memory_order_release,
                                                  std::memory_order_relaxed);

    // Fewer than 199 messages are stored now, and a slot still being copied
    // by the reader is refilled through the spare, so this write succeeds.
    [[maybe_unused]] const int stored = WriteMidiFifo(fifo, &message, 1);
    jassert(stored == 1);
}
