#pragma once

// The controller operations that views and module panels call directly,
// without the command queue: the on-screen keyboard's notes, the modulation
// assignment of any parameter of any player slot, and the parameter under
// modulation edit, whose rate and amount go to the player.
//
// Slot numbers: 0 is the controller's own ten modulation records (the
// mother module API's own parameters); 1 to 99 the player's slot records.
// An empty slot, a slot or index outside the tables and a negative index
// read as the default record and ignore writes.
//
// Processors: a view's counted reference to a slot processor is never
// dropped on the view's thread, where it might be the last one and destroy
// the processor (an external plug-in among them) on the GL thread: it goes
// back through the engine's deferred release (HandBack), which frees it on
// the message thread once nothing uses it.
//
// Threads: every operation from any thread but the audio thread (the views'
// GL thread above all). The keyboard notes have one writer thread at a time
// (the engine's ring has one writer). The own records and the selection are
// guarded by a short lock; the player's pair is two atomics.

#include "engine/frame/CadenzFrame.h"
#include "engine/VSTHostProcessor.h"

#include <array>
#include <mutex>

class CadenzEngine;
class CadenzPlayer;

class ViewServices
{
public:
    static constexpr int kOwnRecords = 10;

    // Binds the services to the engine and its player (null: unbound; every
    // operation then does nothing).
    void Bind(CadenzEngine* engine, CadenzPlayer* player);

    // A note-on (channel 1) with the velocity limited to 1..127 (a negative
    // velocity counts as 127), or a note-off for velocity 0, into the
    // engine's MIDI ring; when the ring is full its oldest message goes.
    // Notes outside 0 to 127 are refused (false).
    bool SendKeyboardNote(int note, int velocity);

    ModulationAssignment GetSlotValue(int slot, int index);
    // Sets the player's selected-modulation pair to the record's rate and
    // amount (always), then stores the record.
    void SetSlotValue(int slot, int index, const ModulationAssignment& assignment);
    // Makes (slot, index) the parameter under edit and hands its rate and
    // amount to the player (0.5 and 0.5 for an empty slot or index -1).
    void SelectParameter(int slot, int index);
    // The parameter under edit as SelectParameter stored it (-1, 0 at first).
    void GetSelectedParameter(int& slot, int& index) const;

    // Drops a view's reference to a slot processor through the engine's
    // deferred release; `processor` is null afterwards.
    void HandBack(VSTHostProcessor::Ptr& processor);

private:
    VSTHostProcessor::Ptr GetSlotProcessor(int slot) const;

    CadenzEngine* engine = nullptr;
    CadenzPlayer* player = nullptr;

    mutable std::mutex mutex; // guards ownRecords and the selection
    std::array<ModulationAssignment, kOwnRecords> ownRecords {};
    int selectedSlot = -1;
    int selectedParameter = 0;
};
