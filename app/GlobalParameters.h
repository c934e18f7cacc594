#pragma once

// The global playing parameters that belong to a patch rather than to a
// module (noise gate, polyphony, velocity, bends, legato, tuning, output
// levels), and MIDI learn. So far the one start-up default that depends on
// the instrument; the parameter table, the learn map and the control-change
// handling arrive with their own part.
//
// Threads: message thread.

class GlobalParameters
{
public:
    // The noise gate defaults to 0.4 for the bass, 0.15 for every other
    // instrument.
    explicit GlobalParameters(bool bass);

    float GetNoiseGateDefault() const noexcept { return noiseGateDefault; }

private:
    float noiseGateDefault;
};
