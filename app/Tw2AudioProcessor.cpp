#include "app/Tw2AudioProcessor.h"

#include "engine/ThreadContracts.h"
#include "platform/VectorOps.h"
#include "recognition/RecognitionProcessor.h"

#include <algorithm>
#include <cmath>

std::atomic<int> Tw2AudioProcessor::nextInstanceNumber { 0 };

int Tw2AudioProcessor::TakeInstanceNumber()
{
    return nextInstanceNumber.fetch_add(1);
}

Tw2AudioProcessor::Tw2AudioProcessor(int instanceNumber) : Tw2AudioProcessor(instanceNumber, nullptr) {}

Tw2AudioProcessor::Tw2AudioProcessor(int instanceNumber, std::unique_ptr<MidiDeviceBackend> midiDevices)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      controller(TonewireInterface::kGuitar, kProductName, kVersionText, kModeText, wrapperType, instanceNumber, {},
                 std::move(midiDevices))
{
    // Sized here so that the audio thread never allocates for them.
    working.setSize(2, kMaxEngineBlock);
    working.clear();
    pieceMidi.ensureSize(kMidiBufferBytes);
    engineMidi.ensureSize(kMidiBufferBytes);
    blockMidi.ensureSize(kMidiBufferBytes);
}

Tw2AudioProcessor::~Tw2AudioProcessor()
{
    controller.ShutDownOutputs();
    working.setSize(0, 0);
}

bool Tw2AudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const juce::AudioChannelSet output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

void Tw2AudioProcessor::setNonRealtime(bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime(isNonRealtime);
    if (CadenzEngine* engine = controller.GetEngine())
        engine->SetRenderingOffline(isNonRealtime);
}

void Tw2AudioProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    ExternalAudioSystem& bridge = *controller.GetAudioSystem();
    const int rate = static_cast<int>(std::floor(sampleRate + 0.5));

    if (bridge.sampleRate.load() >= 1)
    {
        controller.GetEngine()->ReleaseResources();
        bridge.sampleRate.store(0);
        bridge.blockLength.store(0);
    }
    bridge.sampleRate.store(rate);
    bridge.blockLength.store(maximumBlockSize);

    // The engine never sees more than one piece of a block.
    if (rate >= 1)
        controller.GetEngine()->PrepareToPlay(rate, std::clamp(maximumBlockSize, 0, kMaxEngineBlock));

    // At other rates the recognisers report no notes: one line says why.
    if (rate >= kMinimumRate && !IsTrackingRate(rate) && rate != untrackedRateLogged)
        controller.LogMessage(kWarningLevel, "Pitch tracking is off at " + juce::String(rate)
                                                 + " Hz: notes are tracked at 44.1, 48, 88.2, 96, 176.4 and 192 kHz");
    untrackedRateLogged = IsTrackingRate(rate) ? 0 : rate;
}

void Tw2AudioProcessor::releaseResources()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    ExternalAudioSystem& bridge = *controller.GetAudioSystem();
    if (bridge.sampleRate.load() >= 1)
        controller.GetEngine()->ReleaseResources();
    bridge.sampleRate.store(0);
    bridge.blockLength.store(0);
}

void Tw2AudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const threads::AudioThreadMark audioThread;
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    for (int c = getTotalNumInputChannels(); c < getTotalNumOutputChannels() && c < buffer.getNumChannels(); ++c)
        buffer.clear(c, 0, n);

    ExternalAudioSystem& bridge = *controller.GetAudioSystem();
    const int rate = bridge.sampleRate.load(std::memory_order_relaxed);
    if (rate < kMinimumRate || buffer.getNumChannels() == 0)
    {
        // Silence; the host's MIDI and the device's ring stay as they are.
        buffer.clear();
        return;
    }

    const double startMs = juce::Time::getMillisecondCounterHiRes();

    // The device's MIDI joins at the block's start, after the host's own
    // events at position 0.
    while (ReadMidiFifo(bridge.GetMidiInputRing(), &ringMessage, 1) == 1)
        midi.addEvent(ringMessage, 0);

    blockMidi.clear();
    int offset = 0;
    do
    {
        const int length = std::min(n - offset, kMaxEngineBlock);
        ProcessPiece(buffer, midi, offset, length, rate,
                     offset == 0 ? startMs : juce::Time::getMillisecondCounterHiRes());
        offset += length;
    } while (offset < n);

    // The host receives exactly what the engine wrote (nothing in the
    // standalone application).
    midi.clear();
    midi.addEvents(blockMidi, 0, -1, 0);
}

void Tw2AudioProcessor::ProcessPiece(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi, int offset,
                                     int length, int sampleRate, double startMs)
{
    ExternalAudioSystem& bridge = *controller.GetAudioSystem();
    const int n = buffer.getNumSamples();
    const bool whole = offset == 0 && length == n;
    const bool lastPiece = offset + length >= n;

    bridge.blockLength.store(length, std::memory_order_relaxed);
    bridge.hostChannels.store(buffer.getNumChannels(), std::memory_order_relaxed);
    bridge.workingChannels.store(2, std::memory_order_relaxed);

    int callbacksPerSecond = 100;
    double blockMs = 10.0;
    if (length > 0 && sampleRate > 0)
    {
        blockMs = length * 1000.0 / sampleRate;
        callbacksPerSecond = static_cast<int>(std::floor(1000.0 / blockMs + 0.5));
    }
    bridge.callbacksPerSecond.store(callbacksPerSecond, std::memory_order_relaxed);

    working.setSize(2, length, false, false, true); // within the allocation: no reallocation
    working.clear();

    // The piece's share of the host's MIDI, moved to the piece's start;
    // events at or past the block's end belong to its last piece.
    juce::MidiBuffer* pieceIn = &hostMidi;
    if (!whole)
    {
        pieceMidi.clear();
        for (const auto event : hostMidi)
        {
            const int position = std::max(event.samplePosition, 0);
            if (position >= offset && (position < offset + length || lastPiece))
                pieceMidi.addEvent(event.data, event.numBytes, std::min(position - offset, std::max(length - 1, 0)));
        }
        pieceIn = &pieceMidi;
    }

    engineMidi.clear();
    juce::MidiBuffer* engineOut = bridge.standalone ? nullptr : &engineMidi;

    CadenzEngine& engine = *controller.GetEngine();
    int position = -1;
    if (const juce::AudioBuffer<float>* recorded = bridge.GetRecordingInput().ReadBlock(length, position))
    {
        // A recording in place of the live input.
        engine.ProcessEngineBlock(*recorded, working, *pieceIn, engineOut, position);
    }
    else if (whole)
    {
        engine.ProcessEngineBlock(buffer, working, *pieceIn, engineOut, -1);
    }
    else
    {
        // A view of the piece; up to 32 channels it borrows the buffer's
        // channel pointers without allocating.
        const juce::AudioBuffer<float> piece(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                             length);
        engine.ProcessEngineBlock(piece, working, *pieceIn, engineOut, -1);
    }

    if (engineOut != nullptr)
        blockMidi.addEvents(engineMidi, 0, -1, offset);

    const double endMs = juce::Time::getMillisecondCounterHiRes();
    bridge.PushLoad(static_cast<float>((endMs - startMs) / blockMs));

    // A mono output takes the left channel. A module that makes a NaN or an
    // infinity is heard as silence: the host never gets one.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        if (working.hasBeenCleared())
            buffer.clear(c, offset, length);
        else
        {
            buffer.copyFrom(c, offset, working, c % 2, 0, length);
            vec::ZeroNonFinite(buffer.getWritePointer(c, offset), static_cast<std::size_t>(length));
        }
    }
}
