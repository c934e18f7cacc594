#pragma once

// Runs the processor of one player slot for one block: lets it process the
// block with the incoming frame when it is prepared. A processor that is not
// prepared (the engine was never prepared) is left out; the block never
// prepares one (see Preparation in CadenzEngine.h).
//
// Audio thread, inside CadenzEngine::AudioBlockScope (see PlayerSlot.h): the
// processor is used without a reference, so the runner changes no count,
// allocates nothing and takes no lock.

class AudioBlock;
class CadenzFrame;
struct PlayerSlot;

// The frame the processor returned, or null when the slot is empty, its
// processor is not prepared or returned none. `reserved` is not read. `in` may be null.
CadenzFrame* RunSlotProcessor(PlayerSlot& slot, AudioBlock& block, int reserved, int sampleRate, CadenzFrame* in);
