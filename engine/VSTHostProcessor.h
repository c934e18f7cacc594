#pragma once

// The slot interface: what a player slot holds. Adds to Processor2 the saved
// state, channel counts, the block's frame settings, the per-block Process
// with an AudioBlock and a CadenzFrame, editors, panel painting, the plug-in
// description, modulation and lazy preparation.
//
// Threads, per group of operations:
//   audio thread    FillFrameSettings, Process, IsPrepared. None of them may
//                   allocate, lock or log. The block runs only a processor
//                   that is prepared; it never prepares one itself.
//   preparation     PrepareIfNeeded (and through it Prepare), PrepareForSlot:
//                   the engine's preparation thread, or the loader thread
//                   before the processor is installed (InstallProcessor),
//                   never while a block may run the processor.
//   GL thread       the panel operations (PaintPanel to GetControlPosition),
//                   GetModulation and SetModulation, parameter get and set.
//   loader/message  GetState, SetState, FillInPluginDescription, the editors,
//                   ReleaseResources and Unprepare.
// The interface takes no lock of its own.

#include "engine/frame/CadenzFrame.h"
#include "engine/Processor2.h"

#include <atomic>
#include <cstdint>

namespace juce
{
class Component;
class PluginDescription;
}

class AudioBlock;
struct Sprite;
struct Texture;
struct MouseState;

// A place on a module panel, as fractions of the panel.
struct PanelPosition
{
    float x;
    float y;
};

class VSTHostProcessor : public Processor2
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<VSTHostProcessor>;

    // Tags in use: 20 every Effect, 1 every Synth, 2 an ExternalProcessor;
    // MIDI machines 1 arpeggiator, 5 bassline, 12 poly tuner, 13 chord wheel.
    explicit VSTHostProcessor(int tag) : tag(tag) {}
    ~VSTHostProcessor() override = default;

    // A slot processor releases by unpreparing itself.
    void ReleaseResources() override { Unprepare(); }

    // Saved state: the patch's "-state" blob.
    virtual void GetState(juce::MemoryBlock& state) = 0;
    virtual void SetState(const void* data, int size) = 0;

    virtual int Slot38() { return 0; }
    virtual void* Slot39() { return nullptr; }
    virtual int Slot40() { return 0; }
    virtual bool IsInstrument() { return false; }
    virtual int GetNumInputChannels() = 0;
    virtual int GetNumOutputChannels() = 0;
    virtual void* Slot44() { return nullptr; }
    virtual bool IsInstrumentProcessor() { return false; }

    // Audio thread, once per block before any slot processes: write this
    // processor's requests (bend range, harmonic gains, sampler choices...).
    virtual void FillFrameSettings(FrameSettings& /*settings*/) {}

    // Audio thread, once per block. Returns the frame this processor produced
    // (owned by the processor, valid until its next block) or null, in which
    // case the chain passes `in` on.
    virtual CadenzFrame* Process(AudioBlock& /*block*/, CadenzFrame* /*in*/) { return nullptr; }

    virtual int Slot48() { return 0; }

    // Editors; message thread. The caller owns the component it is given.
    virtual bool HasNativeEditor() { return false; }
    virtual juce::Component* CreateNativeEditor() { return nullptr; }
    virtual bool DescribeEditor(void* /*buffer*/, int /*size*/) { return false; }
    virtual bool PaintEditor(void* /*buffer*/, int /*size*/) { return false; }

    virtual int Slot53() { return 0; }
    virtual int Slot54() { return 0; }
    virtual int Slot55() { return 0; }

    // Panel; GL thread.
    virtual void PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/) {}
    virtual void PaintControls(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/) {}
    // False: no colour of its own, the view uses its own.
    virtual bool GetPanelColour(int /*playerSlot*/, float& /*r*/, float& /*g*/, float& /*b*/) { return false; }
    virtual float GetPanelFactor() { return 0.2f; }
    // Rack units: n without parameters, else one unit per n parameters
    // (rounded up).
    virtual int GetPanelWidth(int n);
    virtual bool IsNarrow() { return false; }
    virtual PanelPosition GetControlPosition(int /*index*/) { return { 0.5f, 0.5f }; }

    // Catalogue, patches and scanning; message or loader thread.
    virtual void FillInPluginDescription(juce::PluginDescription& description) = 0;

    // The name by which the catalogue shows this processor's own plug-in
    // description (its display name), worked out by the loader that puts the
    // processor into a slot, where the description may be read, for the
    // views that compare a slot with the catalogue's entries on the GL
    // thread. Set before the processor is installed and never after, so any
    // thread that reaches it through its slot reads it; empty when no loader
    // set it.
    void SetSlotIdentifier(const juce::String& identifier) { slotIdentifier = identifier; }
    const juce::String& GetSlotIdentifier() const { return slotIdentifier; }

    // Modulation of one parameter; the default keeps none.
    virtual bool SetModulation(int /*index*/, const ModulationAssignment& /*assignment*/) { return false; }
    virtual ModulationAssignment GetModulation(int /*index*/) { return ModulationAssignment {}; }

    // Sets up for the rate and block size and marks the processor prepared.
    // Overrides do their own set-up; the flag is kept by PrepareIfNeeded
    // whether or not they call this base.
    virtual void Prepare(int sampleRate, int blockSize);
    // Clears the prepared flag, so the next block prepares the processor anew.
    virtual void Unprepare();

    // Calls Prepare when the processor is not prepared and then marks it
    // prepared for `sampleRate`. Returns whether it prepared. Preparation
    // threads only (see above).
    bool PrepareIfNeeded(int sampleRate, int blockSize);

    // Audio thread too: whether the block may run the processor.
    bool IsPrepared() const { return prepared.load(std::memory_order_acquire); }
    // The rate of the last PrepareIfNeeded that prepared; 0 before any.
    int GetPreparedRate() const { return preparedRate.load(std::memory_order_relaxed); }
    int GetTag() const { return tag; }

protected:
    void SetPrepared(bool isPrepared) { prepared.store(isPrepared); }

private:
    const std::int32_t tag;
    juce::String slotIdentifier;
    // Set by the preparing thread after Prepare (release), read by the
    // block (acquire), cleared by whichever thread releases the processor.
    std::atomic<bool> prepared { false };
    std::atomic<int> preparedRate { 0 };
};

// Readies a processor for a slot of an engine prepared for `sampleRate`:
// prepares it unless it is prepared for that rate already, or always
// (unpreparing it first) with `anew`. Preparation threads only.
void PrepareForSlot(VSTHostProcessor& processor, int sampleRate, int blockSize, bool anew);

// The fixed modification time of the built-in plug-in descriptions:
// 1 February of `year`, 01:01:00 local time (daylight saving decided by the
// system), in milliseconds since the epoch.
juce::Time BuiltInModificationTime(int year);

// What distinguishes one built-in processor's plug-in description from
// another's; FillBuiltInDescription writes the rest.
struct BuiltInDescription
{
    juce::String name;
    juce::String descriptiveName;
    juce::String identifier; // the file-or-identifier text, by which the factory makes it again
    juce::String formatName;
    juce::String category;
    int uniqueId = 0;     // also the deprecated id, so both of the framework's id checks agree
    int channels = 0;     // inputs and outputs
    juce::String version = "1.0";
    int year = 2015;      // of the fixed modification time
};

// Every field of a built-in processor's description: the given ones, the
// maker "Velmora", no instrument, no shared container. The last-information-
// update time is left as the caller had it.
void FillBuiltInDescription(juce::PluginDescription& description, const BuiltInDescription& fields);
