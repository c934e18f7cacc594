/*
 * Sends MIDI through an optional port and keeps two bitsets over 16 channels x 128 notes, with bit
 * (channel - 1) * 128 + note spread across 32 64-bit words. In MidiOutputDevice the bitset is
 * atomic: LeaveNoteSounding sets bits from any thread, and SendPendingNoteOffs, which the
 * destructor also runs, claims whole words and turns each set bit into a note-off through Send.
 * SoundingNotes uses the same layout in plain words, updated by each message passed to Track.
 */
#include "modules/midi/MidiOutputDevice.h"

namespace
{
juce::MidiMessage NoteOff(int channel, int note)
{
    // Status byte 0x80 plus the zero-based channel with velocity 0, so channel 3 gives 0x82.
    return juce::MidiMessage(static_cast<std::uint8_t>(0x80 | (channel - 1)), static_cast<std::uint8_t>(note),
                             std::uint8_t { 0 }, 0.0);
}

bool InRange(int channel, int note)
{
    return channel >= 1 && channel <= 16 && note >= 0 && note <= 127;
}
} // namespace

MidiOutputDevice::MidiOutputDevice(std::unique_ptr<MidiOutputPort> portToUse, const juce::String& deviceName)
    : port(std::move(portToUse)), name(deviceName)
{
}

MidiOutputDevice::~MidiOutputDevice()
{
    // The body runs before the members are destroyed, so the pending note-offs still reach the
    // port before it is closed.
    SendPendingNoteOffs();
}

void MidiOutputDevice::Send(const juce::MidiMessage& message)
{
    // Without a port the message is dropped, but SendPendingNoteOffs still clears its bits.
    if (port != nullptr)
        port->SendNow(message);
}

void MidiOutputDevice::LeaveNoteSounding(int channel, int note)
{
    if (!InRange(channel, note))
        return;
    // Channel 2, note 60 gives bit 188, which is bit 60 of word 2.
    const int bit = (channel - 1) * 128 + note;
    // fetch_or keeps bits set by other threads at the same moment, and a note left twice still
    // gives a single note-off.
    pendingOffs[static_cast<std::size_t>(bit / 64)].fetch_or(std::uint64_t { 1 } << (bit % 64),
                                                             std::memory_order_acq_rel);
}

bool MidiOutputDevice::HasPendingNoteOffs() const
{
    for (const auto& w : pendingOffs)
        if (w.load(std::memory_order_acquire) != 0)
            return true;
    return false;
}

void MidiOutputDevice::SendPendingNoteOffs()
{
    for (int w = 0; w < kWords; ++w)
    {
        if (pendingOffs[static_cast<std::size_t>(w)].load(std::memory_order_relaxed) == 0)
            continue;
        // Taking the word whole hands each note-off to exactly one sender.
        std::uint64_t bits = pendingOffs[static_cast<std::size_t>(w)].exchange(0, std::memory_order_acq_rel);
        // bits &= bits - 1 clears the lowest set bit, so the loop visits each pending note once,
        // lowest note first within a word.
        for (; bits != 0; bits &= bits - 1)
        {
            const int bit = w * 64 + __builtin_ctzll(bits);
            Send(NoteOff(bit / 128 + 1, bit % 128));
        }
    }
}

void SoundingNotes::Track(const juce::MidiMessage& message)
{
    const int channel = message.getChannel();
    if (channel < 1)
        return;
    // isNoteOn(false) skips velocity-0 note-ons, while isNoteOff(true) counts them as note-offs,
    // so each velocity-0 note-on clears its bit.
    if (message.isNoteOn(false) || message.isNoteOff(true))
    {
        const int bit = (channel - 1) * 128 + message.getNoteNumber();
        const std::uint64_t mask = std::uint64_t { 1 } << (bit % 64);
        if (message.isNoteOn(false))
            words[bit / 64] |= mask;
        else
            words[bit / 64] &= ~mask;
    }
    else if (message.isAllNotesOff() || message.isAllSoundOff())
    {
        // A channel's 128 notes fill exactly two words: channel 3 clears words 4 and 5.
        const int first = (channel - 1) * 128 / 64;
        words[first] = 0;
        words[first + 1] = 0;
    }
}

bool SoundingNotes::IsSounding(int channel, int note) const
{
    if (!InRange(channel, note))
        return false;
    const int bit = (channel - 1) * 128 + note;
    return (words[bit / 64] >> (bit % 64)) & 1u;
}

bool SoundingNotes::Any() const
{
    for (std::uint64_t w : words)
        if (w != 0)
            return true;
    return false;
}

void SoundingNotes::Clear()
{
    for (std::uint64_t& w : words)
        w = 0;
}
