#pragma once

// Runs the processor of one player slot for one block: prepares it the first
// time it meets it unprepared (with the block's sample count), then lets it
// process the block with the incoming frame.
//
// Audio thread, inside CadenzEngine::AudioBlockScope (see PlayerSlot.h): the
// processor is used without a reference, so the runner changes no count,
// allocates nothing and takes no lock.

class AudioBlock;
class CadenzFrame;
struct PlayerSlot;

// The frame the processor returned, or null when the slot is empty or the
// processor returned none. `reserved` is not read. `in` may be null.
CadenzFrame* RunSlotProcessor(PlayerSlot& slot, AudioBlock& block, int reserved, int sampleRate, CadenzFrame* in);
