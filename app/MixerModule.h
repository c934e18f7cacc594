#pragma once

// The "Mixer" module: a panel-only module listed among the reverbs. Its
// panel shows two choice lists, the MIDI outputs the audio system knew when
// the module was made (headed by "No MIDI Output") and three MIDI formats.
// It does not touch the audio, and the frame it returns is its own empty
// one: the slots after it receive no voices and no events.
//
// Creating one refreshes the routing's output list (which drops a current
// output whose device has gone). Choosing an output entry hands its name to
// the audio system; a name the routing does not know changes nothing.
//
// Threads: construction on the loader or message thread; Process on the
// audio thread (returns the empty frame, nothing else); the lists are fixed at
// construction and read by the panel on the GL thread.

#include "modules/host/ModuleHostProcessor.h"

#include <juce_core/juce_core.h>

class ExternalAudioSystem;

class MixerModule : public CadenzModule
{
public:
    static constexpr const char* kNoOutput = "No MIDI Output";

    class OutputSelector : public CadenzModule::SlotMachineInstance
    {
    public:
        explicit OutputSelector(MixerModule& module) : module(module) {}
        int GetNumItems() override { return entries.size(); }
        // Null outside 0 .. GetNumItems() - 1.
        const char* GetItemName(int index) override;
        // Hands entry `index` to the audio system's MIDI output selection;
        // nothing for an index outside the list or without an audio system.
        void SelectItem(int index) override;

        juce::StringArray entries;

    private:
        MixerModule& module;
    };

    class FormatSelector : public CadenzModule::SlotMachineInstance
    {
    public:
        FormatSelector();
        int GetNumItems() override { return entries.size(); }
        const char* GetItemName(int index) override;
        void SelectItem(int) override {}

        juce::StringArray entries;
    };

    // `audioSystem` may be null: the output list then holds "No MIDI Output"
    // alone.
    MixerModule(ModuleAPI* host, ExternalAudioSystem* audioSystem);

    void Prepare(int, int) override {}
    // The module's empty frame; neither the block nor the input frame is
    // touched.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
    int GetPanelWidth() override { return 2; }

    OutputSelector& GetOutputSelector() { return outputSelector; }
    FormatSelector& GetFormatSelector() { return formatSelector; }

private:
    ExternalAudioSystem* audioSystem;
    CadenzFrame emptyFrame;
    OutputSelector outputSelector;
    int outputSelectorId;
    FormatSelector formatSelector;
    int formatSelectorId;
};

class MixerProcessor : public ModuleHostProcessor
{
public:
    MixerProcessor(ModuleAPI* mother, int id, ExternalAudioSystem* audioSystem);
    MixerModule& GetMixer() { return *static_cast<MixerModule*>(GetModule()); }
};
