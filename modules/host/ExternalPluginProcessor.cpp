/*
 * Wraps a hosted plug-in instance and forwards the slot interface to it. Each block, Process turns
 * the frame's voices and last block's held notes into MIDI, lets the instance process the slot's
 * audio in place, and scans the MIDI the instance leaves behind for system-exclusive replies to
 * the probe. Prepare sets channelCount from the instance's output bus and must come before
 * Process. Unprepare, which the destructor also calls, releases the instance's resources only
 * while prepared.
 */
#include "modules/host/ExternalPluginProcessor.h"

#include "engine/MidiFromVoices.h"
#include "engine/ThreadContracts.h"
#include "engine/frame/AudioBlock.h"

#include <algorithm>

namespace
{
constexpr int kMaxMessages = 512;
constexpr int kMidiBufferBytes = 8192;
} // namespace

ExternalPluginProcessor::ExternalPluginProcessor(std::unique_ptr<juce::AudioPluginInstance> hosted)
    : instance(std::move(hosted))
{
    jassert(instance != nullptr);
    name = instance->getName();
    messages.reserve(kMaxMessages);
    midi.ensureSize(kMidiBufferBytes);
}

ExternalPluginProcessor::~ExternalPluginProcessor()
{
    Unprepare();
    instance.reset();
}

// ----- Programs -----

int ExternalPluginProcessor::GetNumPrograms()
{
    return instance->getNumPrograms();
}

juce::String ExternalPluginProcessor::GetProgramName(int index)
{
    if (index < 0 || index >= instance->getNumPrograms())
        return {};
    return instance->getProgramName(index);
}

juce::String ExternalPluginProcessor::GetCurrentProgramName()
{
    const int current = instance->getCurrentProgram();
    // A current program above 0 wins. At 0, the index last set here is used instead. For example,
    // instance 0 and selectedProgram 3 gives program 3's name; instance 0 and selectedProgram -1
    // gives program 0's name, or empty with no programs.
    if (current > 0)
        return GetProgramName(current);
    if (selectedProgram >= 0)
        return GetProgramName(selectedProgram);
    return GetProgramName(current);
}

void ExternalPluginProcessor::SetCurrentProgram(int index)
{
    // Kept even when out of range; GetProgramName then answers empty for it.
    selectedProgram = index;
    instance->setCurrentProgram(index);
}

// ----- Parameters -----

int ExternalPluginProcessor::GetNumParameters()
{
    return instance->getParameters().size();
}

juce::String ExternalPluginProcessor::GetParameterName(int index)
{
    // The index is not checked here. Names are cut to 100 characters.
    return instance->getParameters()[index]->getName(100);
}

double ExternalPluginProcessor::GetParameter(int index)
{
    return static_cast<double>(instance->getParameters()[index]->getValue());
}

void ExternalPluginProcessor::SetParameter(int index, double value)
{
    instance->getParameters()[index]->setValue(static_cast<float>(value));
}

juce::String ExternalPluginProcessor::GetParameterText(int index)
{
    // The text is for the value the parameter holds now, read back through GetParameter.
    return instance->getParameters()[index]->getText(static_cast<float>(GetParameter(index)), 100);
}

juce::String ExternalPluginProcessor::GetParameterLabel(int index)
{
    return instance->getParameters()[index]->getLabel();
}

// ----- State, editor, description -----

void ExternalPluginProcessor::GetState(juce::MemoryBlock& state)
{
    instance->getStateInformation(state);
}

void ExternalPluginProcessor::SetState(const void* data, int size)
{
    instance->setStateInformation(data, size);
}

juce::Component* ExternalPluginProcessor::CreateNativeEditor()
{
    return instance->createEditorIfNeeded() != nullptr ? instance->getActiveEditor() : nullptr;
}

void ExternalPluginProcessor::FillInPluginDescription(juce::PluginDescription& description)
{
    instance->fillInPluginDescription(description);
}

// ----- Preparation -----

void ExternalPluginProcessor::Prepare(int sampleRate, int blockSize)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    auto* inputBus = instance->getBus(true, 0);
    auto* outputBus = instance->getBus(false, 0);
    const int inputs = inputBus != nullptr ? inputBus->getNumberOfChannels() : 0;
    const int outputs = outputBus != nullptr ? outputBus->getNumberOfChannels() : 0;
    // The full output count is kept, not the capped 2. A 6-output plug-in gives channelCount 6,
    // which Process runs as stereo.
    channelCount = outputs;
    instance->setPlayConfigDetails(std::min(inputs, 2), std::min(outputs, 2), static_cast<double>(sampleRate),
                                   blockSize);
    instance->setBusesLayout(instance->getBusesLayout());
    instance->prepareToPlay(static_cast<double>(sampleRate), blockSize);
    // The base is prepared last, so IsPrepared turns true only once the instance has been
    // prepared.
    VSTHostProcessor::Prepare(sampleRate, blockSize);
}

void ExternalPluginProcessor::Unprepare()
{
    // This check lets Unprepare run twice, once from ReleaseResources and again from the
    // destructor, while releasing only once.
    if (IsPrepared())
        instance->releaseResources();
    VSTHostProcessor::Unprepare();
}

// ----- Audio thread -----

void ExternalPluginProcessor::StoreReplyByte(std::uint8_t byte)
{
    // With 4096 slots, 4095 bytes fill the ring. Dropping one makes the single-byte write fit.
    if (replyFifo.getFreeSpace() == 0)
        replyFifo.finishedRead(1); // the oldest byte makes room
    const auto scope = replyFifo.write(1);
    // A one-byte write lands either before the wrap or after it.
    if (scope.blockSize1 > 0)
        replyBytes[static_cast<size_t>(scope.startIndex1)] = byte;
    else if (scope.blockSize2 > 0)
        replyBytes[static_cast<size_t>(scope.startIndex2)] = byte;
}

std::vector<std::uint8_t> ExternalPluginProcessor::CopyReplies() const
{
    std::vector<std::uint8_t> bytes;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // Reads without finishedRead, so copying consumes nothing. Stored bytes stay, and IsProbing
    // stays false once any exist.
    replyFifo.prepareToRead(replyFifo.getNumReady(), start1, size1, start2, size2);
    bytes.insert(bytes.end(), replyBytes.begin() + start1, replyBytes.begin() + start1 + size1);
    bytes.insert(bytes.end(), replyBytes.begin() + start2, replyBytes.begin() + start2 + size2);
    return bytes;
}

CadenzFrame* ExternalPluginProcessor::Process(AudioBlock& block, CadenzFrame* in)
{
    if (in == nullptr)
        return nullptr;
    in->flags |= 4u;
    if (instance == nullptr)
        return nullptr;

    MidiFromVoices(*in, heldNotes, in->settings.pitchBendRange, messages);
    // Rebuilt after MidiFromVoices has used last block's notes, so the next block compares against
    // this one. At most kFrameMaxVoices voices are read.
    heldNotes.count = 0;
    for (int i = 0; i < std::min(in->voiceCount, kFrameMaxVoices); ++i)
        heldNotes.Append(in->voices[i].channel, in->voices[i].note);

    midi.clear();
    const bool probing = IsProbing();
    // Added first at sample 0, so the plug-in meets the probe before this block's note messages at
    // the same position.
    if (probing)
        midi.addEvent(kProbe, static_cast<int>(sizeof(kProbe)), 0);
    for (const juce::MidiMessage& m : messages)
        midi.addEvent(m, 0);

    const int samples = block.ValidSamples();
    bool ran = false;
    // With channelCount 0 neither branch runs. ran stays false, and a probing block then ends
    // probing.
    if (channelCount == 1)
    {
        float* channels[1] = { MakeBlockMono(block) + AudioBlock::kChannel1 };
        // The buffer refers to the block's own samples, so processBlock writes the slot's audio in
        // place.
        juce::AudioBuffer<float> buffer(channels, 1, samples);
        instance->processBlock(buffer, midi);
        ran = true;
    }
    else if (channelCount >= 2)
    {
        float* data = MakeBlockStereo(block);
        float* channels[2] = { data + AudioBlock::kChannel1, data + AudioBlock::kChannel2 };
        juce::AudioBuffer<float> buffer(channels, 2, samples);
        instance->processBlock(buffer, midi);
        ran = true;
    }

    if (probing)
    {
        bool replied = false;
        if (ran)
        {
            for (const auto metadata : midi)
            {
                const std::uint8_t* bytes = metadata.data;
                const int size = metadata.numBytes;
                if (size < 1 || bytes[0] != 0xF0)
                    continue;
                // The probe left in the buffer is no reply.
                if (size == static_cast<int>(sizeof(kProbe)) && std::equal(bytes, bytes + size, kProbe))
                    continue;
                // Stores the bytes between the leading F0 and the last byte. For example, F0 7D 01
                // 02 F7 stores 7D 01 02.
                for (int i = 1; i < size - 1; ++i)
                    StoreReplyByte(bytes[i]);
                replied = true; // an empty reply (F0 F7) keeps the probe going

            }
        }
        // A block whose replies stored bytes ends probing as well, because IsProbing turns false
        // once the ring holds any.
        if (!replied)
            probeDone.store(true, std::memory_order_relaxed);
    }
    midi.clear();
    return nullptr;
}
