#pragma once

// The "Dynamics" MIDI machine. It gives every note of its output frame a
// MIDI channel of its own (2 to 7, the lowest free one first; 0 once all six
// are taken), switches polyphonic pressure off, and reshapes every note's
// level each block:
//
//   L' = 100 * shape(max(L, 1) / 100 * GAIN * tilt(note, TONE), COMPRESSION)
//
// where the tilt lowers the top of the keyboard (TONE below the middle) or
// the bottom (above it), and the compression c raises the level to the power
// 1 / (c + 1). COMPRESSION also sets the block's decay time (c^2 * 100 s).
// The frame it returns points at the splitter's analysis record of the block
// (the input's), or at an all-zero record when the input carries none, so it
// always points at one.
//
// Controls: 0 "GAIN", 1 "TONE", 3 "COMPRESSION", 4 "ATTACK" and 5 "SUSTAIN"
// (the last two on the wide panel only, not used in processing).
//
// Threads: Prepare, FillFrameSettings, Process and the note operations run on
// the audio thread, allocate nothing and take no lock; the panel operations
// run on the GL thread. Control values are atomic floats read once per
// block; the output level for the panel meter is an atomic float.

#include "engine/CadenzModule.h"
#include "engine/frame/SplitterAnalysis.h"
#include "modules/host/ModuleHostProcessor.h"
#include "modules/midi/MidiTransformer.h"

#include <atomic>
#include <cstdint>

class MidiVelocityModule : public CadenzModule, private MidiTransformer
{
public:
    static constexpr int kGain = 0;
    static constexpr int kTone = 1;
    static constexpr int kCompression = 3;
    static constexpr int kAttack = 4;
    static constexpr int kSustain = 5;
    static constexpr int kFirstChannel = 2;
    static constexpr int kLastChannel = 7;

    // `productName`: the edition's fixed name; an edition whose name contains
    // "Ziza" gets the narrow panel with three knobs. COMPRESSION starts at 0,
    // the other controls at 0.5.
    MidiVelocityModule(ModuleAPI* host, const juce::String& productName);
    ~MidiVelocityModule() override = default;

    // Frees every channel.
    void Prepare(int flag, int sampleRate) override;
    // Decay time: c * c * 100000 ms.
    void FillFrameSettings(FrameSettings& settings) override;
    // Never null: the module's own frame, valid until its next block. A null
    // input (which the chain never passes) returns it unchanged.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    // Red in the low byte: 0xFF6680FF for the construction colour.
    std::uint32_t GetPanelColour() override;
    bool IsNarrow() override { return !wide; }

    // The channel note n holds, 0 for none.
    int NoteChannel(int note) const { return note >= 0 && note < 128 ? noteChannel[note] : 0; }
    float GetOutputLevel() const { return outputLevel.load(std::memory_order_relaxed); }
    const CadenzFrame& GetOutputFrame() const { return outputFrame; }
    // The record the output frame points at when the input has none.
    static SplitterAnalysis& NoSplitterAnalysis();

private:
    // Starts (velocity >= 1) or ends (velocity <= 0) one of the module's own
    // notes; the channel of the input is not used.
    void NoteOn(int channel, int note, int velocity) override;

    int ChooseChannel() const;

    const bool wide;
    std::atomic<float> outputLevel { 0.0f };
    NotePairList heldPairs {};
    CadenzFrame outputFrame;
    float panelColour[3] { 1.0f, 0.5f, 0.4f };
    std::int32_t noteChannel[128] {};
};

// The slot processor of "Dynamics", with the edition's panel.
class MidiVelocityProcessor : public ModuleHostProcessor
{
public:
    MidiVelocityProcessor(ModuleAPI* mother, int id);
};
