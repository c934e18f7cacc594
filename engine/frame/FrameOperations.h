#pragma once

// Operations that keep the voices of a frame consistent from block to block.
// All run on the audio thread, allocate nothing and scan at most 64 records.

#include "engine/frame/CadenzFrame.h"

// Blocks in `spanMs` at `blockMs` per block, rounded half away from zero.
// A block longer than the span still counts as one block; a missing or
// non-finite block duration gives kMaxHistoryBlocks instead of a division by
// zero or an unbounded walk.
constexpr int kMaxHistoryBlocks = 10000;
int HistoryBlocks(float spanMs, float blockMs);

// Index of the first voice matching (channel, note), -1 when none does.
// Channel 0 matches a voice of any channel.
int FindVoice(const CadenzFrame& frame, int channel, int note);

// Removes the voice at `index`; later voices move down one place. An index
// outside the frame's voices changes nothing.
void RemoveVoice(CadenzFrame& frame, int index);

// Adds a note as a new voice: 1 when added, 0 when refused (non-positive or
// NaN velocity; the note already sounding, or 32 voices sounding, unless
// allowReplace, which replaces the existing voice or steals the quietest or
// oldest one).
int InsertNoteIntoFrame(CadenzFrame& frame, int channel, int note, int allowReplace, float velocity);

// Appends to `released` every pair of `held` that no longer sounds in the
// frame, or that was struck again (its matching voice is new).
void CollectReleasedNotes(const CadenzFrame& frame, const NotePairList& held, NotePairList& released);
