#pragma once

// "Unison": plays the frame exchange records that a module before it leaves
// in the frame (see engine/frame/ExchangeRecord.h) as additive sound, each
// record four times with slightly detuned copies summed, so that every voice
// sounds as an ensemble. Record r sounds in lane r of an eight-lane block;
// the frame passes through.
//
// A record plays while its state is at least 1 and its harmonic count at
// least 1; state 1 marks the block in which the voice starts (its start
// phase, harmonic 1's, is read then and the modulation restarts). A record
// also needs its envelope and amplitude arrays; one without them is
// skipped. Amplitudes are read for harmonics 1 .. min(count, 127) only:
// the arrays hold no more, and the harmonics above the count are silent.
// No module of the system writes such records yet: until one does, Unison
// leaves its lanes as the eight-lane conversion delivered them.
//
// Knobs: 0 "Pitch" (one semitone down to one up, through its modulation),
// 1 "Spread" (shown and editable; processing does not read it).
//
// Threads: Process on the audio thread (no allocation); the panel on the GL
// thread, touching only the control table.

#include "engine/CadenzModule.h"
#include "engine/ModulationSource.h"
#include "modules/dsp/RangeKnob.h"

namespace Unison
{
class UnisonModule : public CadenzModule
{
public:
    static constexpr int kPitch = 0;
    static constexpr int kSpread = 1;
    static constexpr int kRecords = 8;

    explicit UnisonModule(ModuleAPI* host);

    void Prepare(int flag, int sampleRate) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 2; }
    PanelPosition GetControlPosition(int index) override;

    const float* DetuneFactors() const { return detune; }

private:
    void PlayRecord(int r, const AnalysisRecord& record, float blockMs, float* lane, int n);

    int sampleRate = 0;
    float pitchDisplay = 0.0f;
    float spreadDisplay = 0.0f;
    float detune[8] {};
    float phases[kRecords][4];
    ModulationSource pitchSources[kRecords] {};
    ModulationSource spreadSources[kRecords] {};
    ModulationEnvironment environment;
    RangeKnobDrag drags[2];
};
} // namespace Unison
