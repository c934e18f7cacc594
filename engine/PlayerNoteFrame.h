#pragma once

// The player's note frame: where the block's incoming MIDI and the tracking
// slot's voices meet, and the per-note display entries derived from it.
// All of it runs on the audio thread inside the player's block, scans at
// most 64 records and allocates nothing.

#include "engine/frame/CadenzFrame.h"

#include <cstdint>

namespace juce
{
class MidiBuffer;
}

// What the keyboard view shows for one MIDI note. The block writes each
// field whole (relaxed atomic stores) and a view may read an entry while it
// is refreshed: a mix of two blocks' values in one entry is harmless.
struct NoteDisplayEntry
{
    std::int32_t countdown;   // blocks the entry stays lit
    float durationMs;         // block duration times the voice's age
    float pitch;              // the voice's newest pitch
    float level;              // the voice's newest level, at least 1
    std::int32_t string;
    float brightness;
    float unspecifiedValue;   // the voice's extraValue
};

// Copies of the tracked frame's voices that were new (age 1) in the previous
// block. A tracker ages its voices once per analysis hop, which can span
// several blocks; a voice that still reads age 1 in a later block, field for
// field the record seen before (SameVoiceRecord), was not struck again.
struct TrackedStrikeMemory
{
    std::int32_t count = 0;
    FrameVoice voices[kFrameMaxVoices];
};

// The block's incoming MIDI, in buffer order: note-ons add voices (at most
// 32; a note already sounding on the same channel restarts at the end of the
// list), note-offs (and note-ons of velocity 0) end the first voice of their
// channel and note, pitch bends are dropped, every other message becomes a
// frame event while there are fewer than 64 (messages longer than a frame
// event holds are dropped too). New voices carry age 0, so that the block's
// ageing makes them 1.
void MergeIncomingMidi(CadenzFrame& noteFrame, const juce::MidiBuffer& midi);

// The tracking slot's frame T: hands over its analysis, ends the voices of
// notes that T no longer holds or has struck again, adds T's new notes and
// lets every voice of the same note (and channel, unless the voice's channel
// is 0) mirror T's voice while keeping its own age. `trackedNotes` and
// `strikes` carry T's notes and new voices on to the next block.
void MergeTrackedVoices(CadenzFrame& noteFrame, const CadenzFrame& tracked, NotePairList& trackedNotes,
                        TrackedStrikeMemory& strikes);

// Counts every lit entry down by one, then lights the entry of each voice of
// `blockFrame` (notes outside 0..127 have no entry) for 9 blocks.
void RefreshNoteDisplay(NoteDisplayEntry (&display)[128], const CadenzFrame& blockFrame);
