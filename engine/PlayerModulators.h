#pragma once

// The player's modulator curves: every block the modulators are run against
// the loudest voice of the note frame, and each keeps a curve of 64 values
// that the modulator views draw (entry 63 the newest). When a new voice
// becomes the loudest, every modulator restarts with the modulation being
// edited and its curve is computed ahead; afterwards the curves scroll by one
// value every 1024 / n blocks of n samples.
//
// Audio thread; no allocation. The curve values are written whole (relaxed
// atomic stores): a view may draw a curve in the middle of a shift.

#include "engine/frame/CadenzFrame.h"
#include "engine/ModulationSource.h"

constexpr int kPlayerModulatorCount = 32;
constexpr int kModulatorCurveLength = 64;

// Copies the loudest voice of `frame` (the greatest newest level, at least 1;
// the first of equal ones) into `modulationVoice` with its own age; with no
// voice, `modulationVoice` keeps the last one and ages by one.
void FollowLoudestVoice(const CadenzFrame& frame, FrameVoice& modulationVoice);

// Blocks per curve value for blocks of `samples`: 1024 / samples, 0 for an
// empty block.
int ModulatorCurveStep(int samples);

// Runs the modulators for one block against `voice` with steps of `blockMs`.
// `restart`: start every modulator afresh with `rate` and `amount` and fill
// its curve ahead (only entry 0 for modulators 0 to 4). Otherwise, when the
// curve step is at least 2 and the voice's age is 1 modulo the step, every
// curve shifts by one and takes the next value at its end. Each curve value
// costs `step` evaluations, of which the last step - 1 are only advanced.
void RunModulatorCurves(ModulationSource (&modulators)[kPlayerModulatorCount],
                        float (&curves)[kPlayerModulatorCount][kModulatorCurveLength], const FrameVoice& voice,
                        int samples, float blockMs, bool restart, float rate, float amount,
                        ModulationEnvironment& environment);
