/*
 * Gives the editor's thread access to the engine and player passed to Bind. It queues on-screen
 * keyboard notes into the engine's MIDI ring, and reads or writes modulation assignments by slot
 * and parameter index. Slot 0 keeps its assignments in ownRecords under the mutex. Slots 1 up to
 * kSlotCount - 1 go through the processor in the player's slot, which is then handed to the
 * engine's DeferRelease. Setting or selecting a value also stores its rate and amount in the
 * player's selectedModulation.
 */
#include "app/ViewServices.h"

#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"
#include "engine/ThreadContracts.h"

void ViewServices::Bind(CadenzEngine* boundEngine, CadenzPlayer* boundPlayer)
{
    engine = boundEngine;
    player = boundPlayer;
}

bool ViewServices::SendKeyboardNote(int note, int velocity)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (engine == nullptr || note < 0 || note > 127)
        return false;
    juce::MidiMessage message;
    if (velocity != 0)
    {
        // A negative velocity casts to a large unsigned value, so -1 becomes 127, as does 200,
        // while 64 stays 64.
        const auto limited = static_cast<unsigned>(velocity) >= 127u ? 127 : velocity;
        message = juce::MidiMessage(0x90, note, limited, 0.0);
    }
    else
    {
        // Velocity 0 is sent as a note-off.
        message = juce::MidiMessage(0x80, note, 0, 0.0);
    }
    PushMidiDropOldest(engine->GetMidiRing(), message);
    return true;
}

VSTHostProcessor::Ptr ViewServices::GetSlotProcessor(int slot) const
{
    if (player == nullptr || slot < 1 || slot >= CadenzPlayer::kSlotCount)
        return nullptr;
    return player->slots[slot].GetProcessor();
}

void ViewServices::HandBack(VSTHostProcessor::Ptr& processor)
{
    // The caller's pointer is cleared whether or not an engine takes the reference.
    if (processor != nullptr && engine != nullptr)
        engine->DeferRelease(processor);
    processor = nullptr;
}

ModulationAssignment ViewServices::GetSlotValue(int slot, int index)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (slot == 0)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // An index outside 0 to kOwnRecords - 1 reads as a default assignment.
        return index >= 0 && index < kOwnRecords ? ownRecords[static_cast<size_t>(index)] : ModulationAssignment {};
    }
    if (index < 0)
        return {};
    VSTHostProcessor::Ptr processor = GetSlotProcessor(slot);
    if (processor == nullptr)
        return {};
    const ModulationAssignment assignment = processor->GetModulation(index);
    HandBack(processor);
    return assignment;
}

void ViewServices::SetSlotValue(int slot, int index, const ModulationAssignment& assignment)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (player != nullptr)
    {
        // This publish happens before the slot and index checks, so even a rejected write changes
        // the player's values.
        player->selectedModulation[0].store(assignment.rate);
        player->selectedModulation[1].store(assignment.amount);
    }
    if (slot == 0)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (index >= 0 && index < kOwnRecords)
            ownRecords[static_cast<size_t>(index)] = assignment;
        return;
    }
    VSTHostProcessor::Ptr processor = GetSlotProcessor(slot);
    if (processor == nullptr)
        return;
    processor->SetModulation(index, assignment);
    HandBack(processor);
}

void ViewServices::SelectParameter(int slot, int index)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        selectedSlot = slot;
        selectedParameter = index;
    }
    // This call runs after the lock is released, because GetSlotValue locks the same non-recursive
    // mutex for slot 0.
    const ModulationAssignment assignment = GetSlotValue(slot, index);
    if (player != nullptr)
    {
        player->selectedModulation[0].store(assignment.rate);
        player->selectedModulation[1].store(assignment.amount);
    }
}

void ViewServices::GetSelectedParameter(int& slot, int& index) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    slot = selectedSlot;
    index = selectedParameter;
}
