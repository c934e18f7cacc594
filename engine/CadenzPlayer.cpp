#include "engine/CadenzPlayer.h"

#include "engine/CadenzEngine.h"
#include "engine/MidiFromVoices.h"
#include "engine/ModuleAPI.h"
#include "engine/PlayerModulators.h"
#include "engine/SlotRunner.h"
#include "engine/ThreadContracts.h"
#include "platform/RandomSeed.h"
#include "platform/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kDefaultSampleRate = 44100.0f;
constexpr float kAttackMs = 5.0f;
constexpr float kReleaseMs = 200.0f;

// The output stage runs only at rates up to this and for blocks up to 2047
// samples, on a two-channel output.
constexpr int kHighestStageRate = 192999;
constexpr int kLargestStageBlock = 2047;

// The input copy's storage is allocated at construction for this many
// channels of a full block; hosts hand the player a stereo input.
constexpr int kPreparedInputChannels = 8;

// The most messages MidiFromVoices makes for one frame: its events, a
// note-off for each held note, and per voice a centring bend, a note-on,
// two pressures and a bend.
constexpr std::size_t kMaxHostMessages = kFrameMaxEvents + kFrameMaxNotePairs + 5 * kFrameMaxVoices;

float BlockMilliseconds(int samples, int sampleRate)
{
    // A player that was never prepared has no rate; its blocks last no time
    // rather than an infinite one.
    return sampleRate > 0 ? static_cast<float>(samples) * 1000.0f / static_cast<float>(sampleRate) : 0.0f;
}
} // namespace

// ----- MeterRing -----

bool MeterRing::Push(std::int64_t value) noexcept
{
    const int write = writeIndex.load(std::memory_order_relaxed);
    const int next = (write + 1) % kCapacity;
    if (next == readIndex.load(std::memory_order_acquire))
        return false;
    values[static_cast<std::size_t>(write)] = value;
    writeIndex.store(next, std::memory_order_release);
    return true;
}

bool MeterRing::Pop(std::int64_t& value) noexcept
{
    const int read = readIndex.load(std::memory_order_relaxed);
    if (read == writeIndex.load(std::memory_order_acquire))
        return false;
    value = values[static_cast<std::size_t>(read)];
    readIndex.store((read + 1) % kCapacity, std::memory_order_release);
    return true;
}

// ----- Construction -----

double CadenzPlayer::EnvelopeCoefficient(float milliseconds, float sampleRate)
{
    // 1000 * ln(100): a level falls to 1 % over `milliseconds`.
    constexpr double kFallToOnePercent = 4605.17018598809;
    const float samplesTimesMs = milliseconds * sampleRate;
    return std::exp(-kFallToOnePercent / static_cast<double>(samplesTimesMs));
}

CadenzPlayer::CadenzPlayer(ModuleAPI* hostServices, CadenzEngine* ownerEngine)
    : host(hostServices)
    , engine(ownerEngine)
    , modulationEnvironment(platform::SeedSource::System())
{
    for (auto& entry : noteDisplay)
        entry = { 0, 1.0f, 1.0f, 1.0f, 1, 1.0f, 1.0f };

    tuning = StringTuning::Standard();

    std::fill(std::begin(monoInput), std::end(monoInput), 0.0f);

    noteFrame.Reset();
    blockFrame.Reset();
    snapshotFrame.Reset();
    trackingInputFrame.Reset();
    blockSettings.Reset();

    // The first 13 modulators are one of each source type; the rest follow
    // MIDI controllers 1 to 19.
    for (int k = 0; k < kModulatorCount; ++k)
    {
        ModulationAssignment& a = modulators[k].assignment;
        a.source = k < kAssignedModulator ? k : kModulationMidiController;
        a.controller = k < kAssignedModulator ? 0 : k - (kAssignedModulator - 1);
    }

    std::memset(&modulationVoice, 0, sizeof modulationVoice);
    modulationVoice.channel = 1;

    trackingBlock.format = AudioBlock::kMono;
    trackingBlock.numSamples = 0;
    trackingBlock.SetStoredCount(0);
    std::fill(std::begin(stageInput), std::end(stageInput), 0.0f);

    // Storage for every later copy of the input, so that the block never
    // allocates; the buffer itself starts with no channels.
    inputBuffer.setSize(kPreparedInputChannels, AudioBlock::kMaxSamples);
    inputBuffer.setSize(0, 0, false, false, true);
    hostMessages.reserve(kMaxHostMessages);

    for (auto& slot : slots)
    {
        slot.releaseOwner = engine != nullptr ? &engine->GetReleaseList() : nullptr;
        slot.preparationOwner = engine != nullptr ? &engine->GetPreparation() : nullptr;
    }

    const int engineRate = engine != nullptr ? engine->GetSampleRate() : 0;
    const float r = engineRate >= 1 ? static_cast<float>(engineRate) : kDefaultSampleRate;
    envelopeAttack = EnvelopeCoefficient(kAttackMs, r);
    envelopeRelease = EnvelopeCoefficient(kReleaseMs, r);

    if (engine != nullptr)
        engine->AddObserver(this);
}

CadenzPlayer::~CadenzPlayer()
{
    if (engine != nullptr)
    {
        engine->SendLogMessage("Destroying Plugin Managers");
        engine->RemoveObserver(this);
    }
    delete pendingOutputStage.exchange(nullptr);
    ReleaseRetiredOutputStage();
    // The slot records then drop their processors with the members.
}

// ----- Preparation -----

void CadenzPlayer::PrepareToPlay(int sampleRate, int blockSize)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    // No block runs now: a stage waiting for the next block is taken over
    // here, and the one it replaces freed on this thread.
    ReleaseRetiredOutputStage();
    if (OutputStageHandOver* pending = pendingOutputStage.exchange(nullptr))
    {
        outputStage.swap(pending->stage);
        delete pending;
    }

    // The host may have reset its channels: every channel's next bend goes out.
    hostBends.Forget();

    const float r = sampleRate > 0 ? static_cast<float>(sampleRate) : kDefaultSampleRate;
    envelopeRelease = EnvelopeCoefficient(kReleaseMs, r);
    envelopeAttack = EnvelopeCoefficient(kAttackMs, r);
    envelopeValue = 0.0;

    if (sampleRate != preparedRate)
    {
        SetInstrument(instrument);
        preparedRate = sampleRate;
    }

    if (outputStage != nullptr)
        outputStage->Prepare(static_cast<double>(sampleRate), blockSize);

    // Every loaded processor, anew for this rate and size: the block only
    // runs prepared ones and never prepares.
    for (auto& slot : slots)
        if (const VSTHostProcessor::Ptr processor = slot.GetProcessor())
            PrepareForSlot(*processor, sampleRate, blockSize, true);
}

void CadenzPlayer::ReleaseResources()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    ReleaseRetiredOutputStage();
    for (auto& slot : slots)
        if (const VSTHostProcessor::Ptr processor = slot.GetProcessor())
            processor->ReleaseResources();
}

// ----- Controller operations -----

void CadenzPlayer::SetInstrument(int code)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (host != nullptr)
        host->Print(("Set Instrument: " + juce::String(code)).toRawUTF8());
    instrument = code;
    if (engine != nullptr)
        engine->SendLogMessage("Tracking initialised");
}

void CadenzPlayer::AddInstrumentName(const juce::String& name)
{
    instrumentNames.addIfNotAlreadyThere(name);
}

int CadenzPlayer::FindOrAssignModulator(const ModulationAssignment& a)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    // The block restarts and evaluates these records; it never waits for
    // this lock, and this waits at most for one block's modulator step.
    const juce::SpinLock::ScopedLockType lock(modulatorLock);
    for (int k = 0; k < kSearchedModulators; ++k)
        if (modulators[k].assignment.source == a.source)
            return k;

    // A new source takes a free record (source type 0) of the assignable
    // ones; a record in use is never overwritten.
    for (int k = kAssignedModulator; k < kSearchedModulators; ++k)
        if (modulators[k].assignment.source == 0)
        {
            modulators[k].assignment = a;
            return k;
        }
    return -1;
}

void CadenzPlayer::SetModulatorAssignment(int index, const ModulationAssignment& a)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (index < 0 || index >= kModulatorCount)
        return;
    const juce::SpinLock::ScopedLockType lock(modulatorLock);
    modulators[index].assignment = a;
}


// ----- Output stage hand-over -----

void CadenzPlayer::InstallOutputStage(std::shared_ptr<OutputProcessing> stage)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    ReleaseRetiredOutputStage();

    auto* handOver = new OutputStageHandOver { std::move(stage), -1, nullptr };
    std::unique_lock<std::mutex> preparation;
    if (engine != nullptr)
    {
        // Held until the stage is pending, so that a PrepareToPlay either
        // comes first (and this prepares for its rate) or takes the stage
        // over itself.
        preparation = engine->LockPreparation();
        const int rate = engine->GetSampleRate();
        if (engine->IsPrepared() && rate >= 1 && handOver->stage != nullptr)
        {
            // The stage is not installed yet, so no block can be running it.
            handOver->stage->Prepare(static_cast<double>(rate), engine->GetPreparedBlockSize());
            handOver->preparedRate = rate;
        }
    }
    // The exchange hands each hand-over record to exactly one owner: either
    // the block takes it or this thread gets it back here.
    delete pendingOutputStage.exchange(handOver);
}

void CadenzPlayer::ReleaseRetiredOutputStage()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    // The block only ever pushes onto the list; taking the whole list leaves
    // nothing for it to race with.
    OutputStageHandOver* retired = retiredOutputStage.exchange(nullptr);
    while (retired != nullptr)
    {
        OutputStageHandOver* next = retired->next;
        delete retired;
        retired = next;
    }
}

void CadenzPlayer::TakeOverOutputStage(int sampleRate)
{
    if (pendingOutputStage.load(std::memory_order_relaxed) == nullptr)
        return;
    OutputStageHandOver* handOver = pendingOutputStage.exchange(nullptr);
    if (handOver == nullptr)
        return;
    if (handOver->preparedRate != sampleRate)
    {
        // Not prepared for this rate (installed before the engine was
        // prepared): it waits for PrepareToPlay, which takes it over. Back it
        // goes, unless a newer stage arrived meanwhile, which replaces it.
        OutputStageHandOver* expected = nullptr;
        if (!pendingOutputStage.compare_exchange_strong(expected, handOver))
            PushRetired(handOver);
        return;
    }

    // Swapping moves no reference count: the old stage leaves in the record,
    // and the record goes onto the retired list for the message thread.
    outputStage.swap(handOver->stage);
    PushRetired(handOver);
}

void CadenzPlayer::PushRetired(OutputStageHandOver* handOver)
{
    handOver->next = retiredOutputStage.load();
    while (!retiredOutputStage.compare_exchange_weak(handOver->next, handOver))
    {
    }
}

// ----- Read-only surface -----

namespace
{
// The audio thread writes these values one by one with relaxed stores.
template <typename T>
T LoadRelaxed(const T& value)
{
    return std::atomic_ref<T>(const_cast<T&>(value)).load(std::memory_order_relaxed);
}
} // namespace

NoteDisplayEntry CadenzPlayer::ReadNoteDisplay(int note) const
{
    const NoteDisplayEntry& e = noteDisplay[std::clamp(note, 0, 127)];
    return { LoadRelaxed(e.countdown),  LoadRelaxed(e.durationMs), LoadRelaxed(e.pitch),
             LoadRelaxed(e.level),      LoadRelaxed(e.string),     LoadRelaxed(e.brightness),
             LoadRelaxed(e.unspecifiedValue) };
}

float CadenzPlayer::ReadModulatorCurve(int modulator, int point) const
{
    return LoadRelaxed(modulatorCurves[std::clamp(modulator, 0, kModulatorCount - 1)][std::clamp(point, 0, kCurveLength - 1)]);
}

void CadenzPlayer::CopySnapshot(CadenzFrame& into)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const juce::SpinLock::ScopedLockType lock(snapshotLock);
    into = snapshotFrame;
}

// ----- The block -----

void CadenzPlayer::CopyInput(const juce::AudioBuffer<float>& in)
{
    // Within the storage reserved at construction this neither allocates nor
    // touches a buffer that is marked clear already.
    inputBuffer.makeCopyOf(in, true);
    if (inputBuffer.getNumChannels() < 1 || inputBuffer.hasBeenCleared())
        return;

    const float gain = inputGain.load(std::memory_order_relaxed);
    const auto n = static_cast<std::size_t>(inputBuffer.getNumSamples());
    for (int c = 0; c < inputBuffer.getNumChannels(); ++c)
    {
        float* samples = inputBuffer.getWritePointer(c);
        // A NaN or an infinity (from the host or a recording) is silence:
        // one would otherwise stay in every filter, reverb and level
        // follower it reached.
        vec::ZeroNonFinite(samples, n);
        if (gain == 1.0f)
            continue;
        if (gain == 0.0f)
            vec::Clear(samples, n);
        else
            vec::Scale(samples, gain, samples, n);
    }
}

void CadenzPlayer::FollowInputLevel(int channels, int samples)
{
    if (channels * samples < 1)
    {
        noteFrame.inputEnvelope = 0.0f;
        return;
    }
    // The coefficient scales the step itself, so the envelope follows |x|
    // closely, more closely while falling than while rising.
    const float* x = inputBuffer.getReadPointer(0);
    double e = envelopeValue;
    for (int i = 0; i < samples; ++i)
    {
        const double a = std::fabs(static_cast<double>(x[i]));
        const double c = a > e ? envelopeAttack : envelopeRelease;
        e += c * (a - e);
    }
    envelopeValue = e;
    noteFrame.inputEnvelope = static_cast<float>(e);
}

void CadenzPlayer::RunTrackingSlot(int channels, int samples, int reserved, int sampleRate, float blockMs)
{
    const std::uint64_t start = slotLoads.Ticks();

    // The mean of the first two channels; further channels are not heard.
    const int count = std::min(samples, AudioBlock::kMaxSamples);
    const float* left = inputBuffer.getReadPointer(0);
    if (channels == 1)
    {
        std::copy(left, left + count, monoInput);
    }
    else
    {
        const float* right = inputBuffer.getReadPointer(1);
        for (int i = 0; i < count; ++i)
            monoInput[i] = (left[i] + right[i]) * 0.5f;
    }

    trackingBlock.format = AudioBlock::kMono;
    trackingBlock.numSamples = count;
    trackingBlock.SetStoredCount(count);
    std::copy(monoInput, monoInput + count, trackingBlock.Channel1());

    trackingInputFrame.settings = blockSettings;
    if (const CadenzFrame* tracked =
            RunSlotProcessor(slots[kTrackingSlot], trackingBlock, reserved, sampleRate, &trackingInputFrame))
        MergeTrackedVoices(noteFrame, *tracked, trackedNotes, trackedStrikes);

    slotLoads.Update(kTrackingSlot, slotLoads.Ticks() - start, blockMs);
}

void CadenzPlayer::RunOutputStage(juce::AudioBuffer<float>& out, int channels, int samples, int reserved,
                                  int sampleRate)
{
    if (sampleRate < 1 || sampleRate > kHighestStageRate || samples > kLargestStageBlock
        || out.getNumChannels() != 2 || outputStage == nullptr)
        return;

    // The stage hears channel 0 of the input copy.
    const std::int32_t count = std::min(samples, AudioBlock::kMaxSamples);
    std::memcpy(stageInput, &count, sizeof count);
    if (channels >= 1)
        std::copy(inputBuffer.getReadPointer(0), inputBuffer.getReadPointer(0) + count, stageInput + 1);
    else
        std::fill(stageInput + 1, stageInput + 1 + count, 0.0f);

    std::uint32_t flags = 0;
    SlotChainContext chain = GetSlotChain();
    if (rackRoute.load(std::memory_order_relaxed) == 0)
    {
        outputStage->ProcessChain(chain, stageInput, &noteFrame, reserved, sampleRate, flags);
        return; // the compact route leaves the output as the engine cleared it
    }

    stageBlock.format = AudioBlock::kNoAudio;
    stageBlock.numSamples = count;
    stageBlock.SetStoredCount(count);
    outputStage->ProcessChainStereo(chain, stageInput, stageBlock, &noteFrame, reserved, sampleRate, flags);
    MakeBlockStereo(stageBlock);
    // The block holds at most 256 samples; a longer output keeps its silence
    // beyond them.
    if (count > 0)
    {
        out.copyFrom(0, 0, stageBlock.Channel1(), count);
        out.copyFrom(1, 0, stageBlock.Channel2(), count);
    }
}

void CadenzPlayer::RunModulators(int samples, float blockMs)
{
    FollowLoudestVoice(noteFrame, modulationVoice);
    const bool restart = modulationVoice.age == 1 || modulatorRestartPending;

    // FindOrAssignModulator may be rewriting the records right now: then
    // this block evaluates nothing, and a restart it owed waits one block.
    if (!modulatorLock.tryEnter())
    {
        modulatorRestartPending = restart;
        return;
    }
    modulatorRestartPending = false;
    RunModulatorCurves(modulators, modulatorCurves, modulationVoice, samples, blockMs, restart,
                       selectedModulation[0].load(std::memory_order_relaxed),
                       selectedModulation[1].load(std::memory_order_relaxed), modulationEnvironment);
    modulatorLock.exit();
}

void CadenzPlayer::SendOutgoingEvents()
{
    // A full ring loses its oldest message, never the new one; the drop is
    // safe against the tick reading at the same moment.
    const int events = ClampedCount(blockFrame.eventCount, kFrameMaxEvents);
    for (int i = 0; i < events; ++i)
    {
        scratchMessage = blockFrame.events[i].ToMessage();
        PushMidiDropOldest(outgoingMidi, scratchMessage);
    }
}

int CadenzPlayer::ProcessPlayerBlock(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                                     juce::MidiBuffer& blockMidi, juce::MidiBuffer* midiOut, int reserved,
                                     int sampleRate, int /*filePosition*/)
{
    // Every slot processor this block reads stays alive until the scope ends.
    const CadenzEngine::AudioBlockScope blockScope(engine);

    const int n = in.getNumSamples();
    const int channels = in.getNumChannels();

    TakeOverOutputStage(sampleRate);
    CopyInput(in);
    const float blockMs = BlockMilliseconds(n, sampleRate);

    // The per-block fields of the persistent note frame; its voices stay.
    noteFrame.flags = 0;
    noteFrame.eventCount = 0;
    noteFrame.lateNoteOffs = 0;
    noteFrame.polyPressure = polyPressureMode;
    noteFrame.blockMs = blockMs;
    FollowInputLevel(channels, n);
    MergeIncomingMidi(noteFrame, blockMidi);
    noteFrame.flags = 0;
    noteFrame.styleLow = 20;
    noteFrame.styleHigh = 127;
    noteFrame.blockMs = blockMs;
    noteFrame.historyBlockMs = blockMs;

    // The slots' requests for this block; later slots overwrite earlier ones.
    blockSettings.Reset();
    for (int i = kFirstSettingsSlot; i <= kLastSettingsSlot; ++i)
    {
        VSTHostProcessor* processor = slots[i].AudioThreadProcessor();
        if (processor != nullptr && processor->IsPrepared())
            processor->FillFrameSettings(blockSettings);
    }
    // The routes hand the note frame's settings to every slot they run, so
    // the requests have to be in it for any slot to act on them.
    noteFrame.settings = blockSettings;

    if (n <= AudioBlock::kMaxSamples && channels >= 1)
        RunTrackingSlot(channels, n, reserved, sampleRate, blockMs);

    const int voices = ClampedCount(noteFrame.voiceCount, kFrameMaxVoices);
    for (int v = 0; v < voices; ++v)
        ++noteFrame.voices[v].age;
    blockFrame = noteFrame;
    RefreshNoteDisplay(noteDisplay, blockFrame);

    // Published only when the message thread is not copying it right now;
    // the block never waits.
    if (snapshotLock.tryEnter())
    {
        snapshotFrame = blockFrame;
        snapshotLock.exit();
    }

    RunOutputStage(out, channels, n, reserved, sampleRate);
    RunModulators(n, blockMs);
    SendOutgoingEvents();

    // Only what the host is told counts as held: a block without a MIDI
    // output tells it nothing, so the notes it last heard stay held and
    // their note-offs follow in the next block that has an output.
    if (midiOut != nullptr)
    {
        MidiFromVoices(blockFrame, hostHeldNotes, blockSettings.pitchBendRange, hostMessages, &hostBends);
        for (const juce::MidiMessage& m : hostMessages)
            midiOut->addEvent(m, 0);

        hostHeldNotes.count = 0;
        for (int v = 0; v < ClampedCount(blockFrame.voiceCount, kFrameMaxVoices); ++v)
            hostHeldNotes.Append(blockFrame.voices[v].channel, blockFrame.voices[v].note);
    }
    return 1;
}
