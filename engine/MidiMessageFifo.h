#pragma once

// The lock-free ring that carries MIDI messages from one thread to another.
//
// Thread contract
//   - One writer thread calls WriteMidiFifo and PushMidiDropOldest.
//   - One reader thread calls ReadMidiFifo.
//   - The writer may remove the oldest message itself when the ring is full
//     (PushMidiDropOldest); that is safe while the reader is reading.
//   - Neither side takes a lock or waits for the other, and writing and
//     reading messages of up to 8 bytes allocate nothing. A longer
//     (system-exclusive) message is held as a heap copy: storing it
//     allocates on the writing thread, copying it out on the reading thread.
//   - GetNumStored, GetReadIndex and GetWriteIndex may be called from any
//     thread; seen from a third thread they are a snapshot that may be stale.
//
// The ring has 200 slots and holds at most 199 messages (one slot stays
// free). Messages come out in the order they went in, each exactly once.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

class MidiMessageFifo
{
public:
    static constexpr int kCapacity = 200;            // slots
    static constexpr int kMaxStored = kCapacity - 1; // messages

    MidiMessageFifo() noexcept;

    MidiMessageFifo(const MidiMessageFifo&) = delete;
    MidiMessageFifo& operator=(const MidiMessageFifo&) = delete;

    // Messages stored, 0 to 199.
    int GetNumStored() const noexcept;
    // Slot of the oldest stored message and slot of the next message written,
    // both 0 to 199; they are equal when the ring is empty.
    int GetReadIndex() const noexcept;
    int GetWriteIndex() const noexcept;

private:
    friend int WriteMidiFifo(MidiMessageFifo&, const juce::MidiMessage*, int);
    friend int ReadMidiFifo(MidiMessageFifo&, juce::MidiMessage*, int);
    friend void PushMidiDropOldest(MidiMessageFifo&, const juce::MidiMessage&);

    // How it works
    //
    // Messages are numbered by a 64-bit position that only grows (it cannot
    // wrap in the life of a process); position p lives in slot p % 200.
    // writePosition is advanced only by the writer, after the messages are in
    // their slots. readPosition is advanced only by compare-exchange, by the
    // reader taking the oldest message and by the writer dropping it, so each
    // message goes to exactly one of them. The reader claims a message before
    // it copies it; the dropping writer claims it and never copies it.
    //
    // Once a position is claimed, the 199-message limit lets the writer refill
    // its slot. Without drops that limit alone keeps the writer one slot short
    // of the message the reader is copying, but a writer that drops can come
    // round to that slot while the copy is still running (and a new
    // system-exclusive copy would free the very bytes being read). So a slot holds a pointer to its message storage,
    // there is one spare storage, and the reader announces the storage it is
    // about to copy in readerStorage before it claims the message. A writer
    // about to refill a slot whose storage is announced writes into the spare
    // and swaps it into the slot. The reader copies one message at a time, so
    // one spare is enough, and a write fails only when 199 messages are
    // stored: a push that drops the oldest message always keeps the new one.
    //
    // The reader side (readPosition, readerStorage) and the writer side
    // (writePosition, spare) live on separate cache lines.

    alignas(64) std::atomic<std::uint64_t> readPosition{0};
    std::atomic<juce::MidiMessage*> readerStorage{nullptr}; // null: the reader copies nothing

    alignas(64) std::atomic<std::uint64_t> writePosition{0};
    juce::MidiMessage* spare; // writer only

    alignas(64) std::array<std::atomic<juce::MidiMessage*>, kCapacity> slots;
    // The storage the slot pointers and the spare point to; every message
    // starts as the framework's default (the empty system-exclusive F0 F7).
    std::array<juce::MidiMessage, kCapacity + 1> storage;

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert(std::atomic<juce::MidiMessage*>::is_always_lock_free);
};

// Stores up to count messages in order, as many as fit below 199 stored, and
// returns how many were stored (0 when the ring is full or count <= 0).
// Writer thread only.
int WriteMidiFifo(MidiMessageFifo& fifo, const juce::MidiMessage* messages, int count);

// Moves up to count of the oldest messages, oldest first, into out and
// returns how many were moved (0 when the ring is empty; out is then left
// untouched). Reader thread only.
int ReadMidiFifo(MidiMessageFifo& fifo, juce::MidiMessage* out, int count);

// Stores one message; when the ring is full the oldest message is dropped to
// make room, so the new message is always stored. Writer thread only.
void PushMidiDropOldest(MidiMessageFifo& fifo, const juce::MidiMessage& message);
