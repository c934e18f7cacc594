#pragma once

// A third-party plug-in instance (LV2 or VST3, through the framework's
// hosting) in a player slot. The processor owns the instance and forwards
// programs, parameters, state, editor and description to it. Each block it
// turns the frame's voices into MIDI for the plug-in, lets the plug-in
// process the slot's audio in place (one channel for a one-output plug-in,
// two otherwise; a plug-in without outputs does not run) and passes the
// frame on, marked with the flag 4.
//
// Probe: until probing ends, each block first sends the plug-in the
// well-formed system-exclusive message F0 7D 00 F7 (non-commercial
// manufacturer id). System-exclusive messages the plug-in emits in that
// block, other than the probe itself, are replies: their payload (the bytes
// between F0 and the last byte) goes to a ring of 4095 bytes that drops its
// oldest byte when full. A block that probed and found no reply with
// payload ends probing; so does a block in which the plug-in did not run.
//
// Threads: Process on the audio thread (no allocation: the message list and
// the MIDI buffer are reserved at construction); Prepare on the loader
// thread the first time and on the preparation thread afterwards; programs,
// parameters and state from the GL, loader or message thread without a lock
// of ours (the instance answers for its own thread safety). The reply ring
// is written by the audio thread only.

#include "engine/ExternalProcessor.h"
#include "engine/frame/CadenzFrame.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ExternalPluginProcessor : public ExternalProcessor
{
public:
    static constexpr int kReplyCapacity = 4096; // ring size; one byte stays free
    static constexpr std::uint8_t kProbe[4] = { 0xF0, 0x7D, 0x00, 0xF7 };

    // Takes the instance and its name.
    explicit ExternalPluginProcessor(std::unique_ptr<juce::AudioPluginInstance> instance);
    // Releases the instance's resources when prepared, then deletes it.
    ~ExternalPluginProcessor() override;

    juce::String GetName() override { return name; }
    int GetNumPrograms() override;
    // Empty outside 0 .. GetNumPrograms() - 1.
    juce::String GetProgramName(int index) override;
    // The instance's current program when above 0, else the one last
    // selected here, else the instance's.
    juce::String GetCurrentProgramName() override;
    void SetCurrentProgram(int index) override;

    // Indices below GetNumParameters() only.
    int GetNumParameters() override;
    juce::String GetParameterName(int index) override;
    double GetParameter(int index) override;
    void SetParameter(int index, double value) override;
    juce::String GetParameterText(int index) override;
    juce::String GetParameterLabel(int index) override;

    // Unprepare: the instance's resources are released once.
    void ReleaseResources() override { Unprepare(); }
    void GetState(juce::MemoryBlock& state) override;
    void SetState(const void* data, int size) override;
    int GetNumInputChannels() override { return 2; }
    int GetNumOutputChannels() override { return 2; }

    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    juce::Component* CreateNativeEditor() override;
    int GetPanelWidth(int) override { return 2; }
    void FillInPluginDescription(juce::PluginDescription& description) override;

    void Prepare(int sampleRate, int blockSize) override;
    void Unprepare() override;

    juce::AudioPluginInstance& GetInstance() { return *instance; }
    // Channels the plug-in processes (its first output bus), set by Prepare.
    int GetChannelCount() const { return channelCount; }
    bool IsProbing() const { return !probeDone.load(std::memory_order_relaxed) && replyFifo.getNumReady() == 0; }
    // Not while blocks run: the reply bytes stored so far, oldest first.
    std::vector<std::uint8_t> CopyReplies() const;

private:
    void StoreReplyByte(std::uint8_t byte);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String name;
    NotePairList heldNotes {};
    int selectedProgram = -1;
    int channelCount = 2;

    juce::AbstractFifo replyFifo { kReplyCapacity };
    std::array<std::uint8_t, kReplyCapacity> replyBytes {};
    std::atomic<bool> probeDone { false };

    std::vector<juce::MidiMessage> messages;
    juce::MidiBuffer midi;
};
