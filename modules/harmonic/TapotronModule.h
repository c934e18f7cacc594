#pragma once

// "Tapotron": replays the frame exchange records that a module before it
// leaves in the frame (engine/frame/ExchangeRecord.h) as additive sound with
// a tape-like disturbance. Record r sounds in lane r of an eight-lane block;
// the frame passes through.
//
// A record plays while its state is at least 10 and its harmonic count at
// least 1; state 10 marks the block in which the voice starts (the start
// phases are read then and the modulation restarts). It also needs its
// envelope and amplitude arrays (and, in state 10, its start phases); one
// without them is skipped. At most 256 harmonics play (the module's phasor
// slots); harmonics are rendered in groups of four, and the slots of the
// last group above the count are silent, since the record's arrays hold
// entries 1 .. count only. No module of the system writes such records yet:
// until one does, Tapotron leaves its lanes as the eight-lane conversion
// delivered them.
//
// Each harmonic k turns two unit phasors A and B by 2 pi P f k per sample
// (f the base increment, P = 2^(2 Pitch - 1)); with the disturbance depth
// D = 2^(Noise / 4) - 1, Gaussian noise from a fixed table jitters their
// angles and the amplitudes in proportion to the harmonic's frequency. The
// lane adds envelope x sum of amplitude x Im(A); B turns alongside and is
// not heard.
//
// Knobs: 0 "Pitch", 1 "Noise" (value, low, high in the control table).
//
// Threads: Process on the audio thread (no allocation); Prepare (refills
// the noise table) off it; the panel on the GL thread, touching only the
// control table. The table generator (used by Prepare) and the start-index
// generator (used by Process) are shared by all Tapotron modules.

#include "engine/CadenzModule.h"
#include "engine/ModulationSource.h"
#include "modules/dsp/RangeKnob.h"

#include <cstdint>
#include <vector>

namespace Tapotron
{
class TapotronModule : public CadenzModule
{
public:
    static constexpr int kPitch = 0;
    static constexpr int kNoise = 1;
    static constexpr int kRecords = 8;
    static constexpr int kSlots = 256;
    static constexpr int kNoiseEntries = 65536;
    static constexpr int kStartState = 10;

    explicit TapotronModule(ModuleAPI* host);

    void Prepare(int flag, int sampleRate) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 2; }
    PanelPosition GetControlPosition(int index) override;

    // Entry i of the noise table: four standard Gaussian values.
    const float* NoiseEntry(int i) const { return noise.data() + 4 * i; }

private:
    struct Phasors
    {
        float aRe[kSlots], aIm[kSlots], bRe[kSlots], bIm[kSlots];
    };

    void PlayRecord(int r, const AnalysisRecord& record, float blockMs, double* channel0, int n);

    int sampleRate = 0;
    float pitchDisplay = 0.0f;
    float noiseDisplay = 0.0f;
    std::vector<Phasors> phasors;   // one per record position
    ModulationSource pitchSources[kRecords] {};
    ModulationSource noiseSources[kRecords] {};
    std::vector<float> noise;       // kNoiseEntries x 4
    ModulationEnvironment environment;
    RangeKnobDrag drags[2];
};

} // namespace Tapotron
