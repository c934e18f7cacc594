#pragma once

// The "heavy" set-up of block_bench: a full rack on the rack route (as the
// converter's --audio runs it), an instrument and effects in each of the
// three chains, the amp cabinet, and a master effect, cabinet and reverb.
// Every chain makes sound, so that nothing is timed doing nothing (a test
// holds the rack to it): the Poly Filter stands right after the Polylogue,
// whose voice lanes it filters (an effect before it would mix them into two
// channels and leave it silence).

#include "tools/SlotLoads.h"

#include <vector>

inline const std::vector<SlotLoad>& HeavyRack()
{
    static const std::vector<SlotLoad> rack {
        { 12, "Grav Amp" }, { 13, "Harmonics" }, { 14, "Vibrato" }, { 15, "Grav EQ" },
        { 16, "Polylogue" }, { 17, "Poly Filter" }, { 18, "DudarErar" }, { 19, "Compressor" },
        { 20, "Bow MOD" }, { 21, "DudarErar" }, { 22, "Transient" }, { 23, "Cabinet 1 (1_1801053456648607582)" },
        { 24, "Limiter" }, { 26, "Cabinet 5 (1_7208130393260858084)" }, { 27, "Reverb" },
    };
    return rack;
}
