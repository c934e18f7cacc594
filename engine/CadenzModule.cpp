/*
 * Implements the base module's default operations and its lock-free modulation storage.
 * DispatchFrameEvents hands a frame to ReplayFrame with three lambdas, which turn released pairs,
 * voices and MIDI events into the note hooks. Each modulation record is double-buffered.
 * StoreModulation fills the idle copy field by field and then advances `version`; GetModulation
 * copies the current one and retries if `version` moved during the copy. SetModulationState and
 * SetModulation both publish through StoreModulation, so they depend on a single writer at a time.
 */
#include "engine/CadenzModule.h"

#include "engine/ModuleAPI.h"
#include "engine/frame/FrameReplay.h"

#include <atomic>
#include <cmath>

namespace
{
// floor(level + 0.5), the level being at least 1; held below 2^30 so that no
// level, however wild, overflows the conversion.
int NoteOnVelocity(float level)
{
    // Rounds half up: a level of 3.4 gives floor(3.9) = 3 and 3.5 gives 4. A result at or above
    // 2^30, infinity included, returns 2^30 instead of an out-of-range conversion to int.
    const double rounded = std::floor(static_cast<double>(level) + 0.5);
    return rounded < 1073741824.0 ? static_cast<int>(rounded) : 1073741824;
}

// Modulation records are copied field by field through atomic references, so
// that a copy racing with a writer is a defined (if discarded) read.
void StoreFields(ModulationAssignment& target, const ModulationAssignment& source)
{
    std::atomic_ref(target.source).store(source.source, std::memory_order_relaxed);
    std::atomic_ref(target.rate).store(source.rate, std::memory_order_relaxed);
    std::atomic_ref(target.amount).store(source.amount, std::memory_order_relaxed);
    std::atomic_ref(target.scale).store(source.scale, std::memory_order_relaxed);
    std::atomic_ref(target.controller).store(source.controller, std::memory_order_relaxed);
    std::atomic_ref(target.external).store(source.external, std::memory_order_relaxed);
}

// Takes a non-const reference because atomic_ref cannot wrap a const object.
ModulationAssignment LoadFields(ModulationAssignment& source)
{
    ModulationAssignment copy;
    copy.source = std::atomic_ref(source.source).load(std::memory_order_relaxed);
    copy.rate = std::atomic_ref(source.rate).load(std::memory_order_relaxed);
    copy.amount = std::atomic_ref(source.amount).load(std::memory_order_relaxed);
    copy.scale = std::atomic_ref(source.scale).load(std::memory_order_relaxed);
    copy.controller = std::atomic_ref(source.controller).load(std::memory_order_relaxed);
    copy.external = std::atomic_ref(source.external).load(std::memory_order_relaxed);
    return copy;
}
} // namespace

void FrameEvents::DispatchFrameEvents(const CadenzFrame& frame, const NotePairList& released)
{
    ReplayFrame(
        frame, released, [this](const NotePair& pair) { NoteOff(pair.channel, pair.note, 0); },
        [this](const FrameVoice& voice, float level, float pitch) {
            // Age 1 marks a voice in its first frame, so its NoteOn comes before the NoteLevel and
            // NoteBend of that same frame.
            if (voice.age == 1)
                NoteOn(&voice, voice.channel, voice.note, NoteOnVelocity(level));
            NoteLevel(level, &voice, voice.channel, voice.note);
            // For example, a pitch of 60.25 on note 60 bends by 0.25 semitones.
            NoteBend(pitch - static_cast<float>(voice.note), &voice, voice.channel);
        },
        [this](const FrameMidiEvent& event) { FrameEvent(event); });
}

CadenzModule::CadenzModule(ModuleAPI* hostToUse, int moduleKind)
    : host(hostToUse)
    , kind(moduleKind)
{
    // Both arrays start at the same 0.5 triples, so the panel sees no difference from
    // controlValues until something writes one.
    for (int i = 0; i < kControlCount; ++i)
        for (int j = 0; j < 3; ++j)
        {
            controlValues[i][j].store(0.5f, std::memory_order_relaxed);
            panelControlValues[i][j].store(0.5f, std::memory_order_relaxed);
        }
    // The records hold the default assignment from their own initialisers.
    for (std::int32_t& id : layerIds)
        id = host != nullptr ? host->NextUniqueId() : 0;
}

void CadenzModule::Assert(bool condition, const char* what)
{
    if (host != nullptr)
        host->AssertTrue(condition, what);
}

void CadenzModule::AssertTrue(bool condition)
{
    Assert(condition);
}

int CadenzModule::Slot9()
{
    Assert(false);
    return 0;
}

void CadenzModule::Prepare(int, int)
{
    Assert(false);
}

VoiceRenderer* CadenzModule::AllocateVoiceRenderer()
{
    Assert(false);
    return nullptr;
}

CadenzFrame* CadenzModule::Process(AudioBlock&, CadenzFrame*)
{
    Assert(false);
    return nullptr;
}

void CadenzModule::SetModulationState(int index, int state, float a, float b, float c)
{
    if (index < 0 || index >= kControlCount)
        return;
    // Read, modify, store: only the source changes, and every other field keeps its published
    // value.
    ModulationAssignment record = GetModulation(index);
    record.source = state;
    StoreModulation(index, record);
    controlValues[index][0].store(a, std::memory_order_relaxed);
    controlValues[index][1].store(b, std::memory_order_relaxed);
    controlValues[index][2].store(c, std::memory_order_relaxed);
}

bool CadenzModule::SetModulation(int index, const ModulationAssignment& assignment)
{
    if (index < 0 || index >= kControlCount)
        return false;
    // This publishes an intermediate record with source 0 and the old fields. StoreModulation then
    // publishes `assignment`, so a reader may see either of the two versions.
    if (assignment.source == 0)
        SetModulationState(index, 0, 0.5f, 0.5f, 0.5f); // a removed modulation leaves the control at rest
    StoreModulation(index, assignment);
    return true;
}

void CadenzModule::StoreModulation(int index, const ModulationAssignment& assignment)
{
    ModulationRecord& record = modulations[index];
    // A relaxed load is enough because no other thread changes `version`.
    const std::uint32_t version = record.version.load(std::memory_order_relaxed); // one writer
    // Readers still copying the copy we are about to fill must see `version`
    // move: the fence orders the version they would compare against before
    // these field writes.
    std::atomic_thread_fence(std::memory_order_release);
    // With version 4, readers use copies[0]. The write goes to copies[1], and storing 5 then
    // directs readers to it.
    StoreFields(record.copies[(version + 1) & 1], assignment);
    record.version.store(version + 1, std::memory_order_release);
}

ModulationAssignment CadenzModule::GetModulation(int index) const
{
    if (index < 0 || index >= kControlCount)
        return ModulationAssignment {};
    // The copies are only read here; atomic_ref needs a non-const object.
    ModulationRecord& record = const_cast<ModulationRecord&>(modulations[index]);
    for (;;)
    {
        // Example: the reader sees 5 and copies copies[1]. If the writer meanwhile publishes 6
        // (into copies[0]) and 7 (into copies[1]), the second load sees 7 ≠ 5 and the loop runs
        // again.
        const std::uint32_t before = record.version.load(std::memory_order_acquire);
        const ModulationAssignment copy = LoadFields(record.copies[before & 1]);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (record.version.load(std::memory_order_relaxed) == before)
            return copy;
    }
}

float CadenzModule::ControlValue(int index, int component) const
{
    if (index < 0 || index >= kControlCount || component < 0 || component > 2)
        return 0.0f;
    // Each component is loaded on its own, so the three components of a triple may come from
    // different SetModulationState calls.
    return controlValues[index][component].load(std::memory_order_relaxed);
}
