#pragma once

// A gain that glides towards its target with a one-pole step per sample and
// stops gliding once it is within 0.001 of the target, applied to an
// AudioBlock in place.
//
// Threads: SmoothBlockGain runs on the audio thread. The owner's parameter
// setter (message or GL thread) writes `target` and then sets
// `moving`; views read `applied`. The audio thread reads `moving` and
// `target` once per block, so a new target takes effect from the next
// block, and a glide that ends in the same block as a new target arrives
// cannot swallow the new target (see SmoothBlockGain).

#include <atomic>
#include <cstdint>

class AudioBlock;

struct SmoothedGain
{
    std::atomic<std::uint8_t> moving { 1 }; // the gain is still gliding toward target
    std::atomic<float> target { 0.0f };
    float keep = 0.998576283454895f;        // weight of the current gain per step
    float take = 0.0014237165451049805f;    // weight of the target (1 - keep)
    float current = 0.0f;                   // the gain reached so far; audio thread only
    std::atomic<float> applied { 0.0f };    // the last gain that a sample got while gliding

    // Owner side: a new target restarts the glide from the current gain; the
    // same target again changes nothing.
    void SetTarget(float value) noexcept;
};

// Computes one gain per sample of the block (its sample count, at most 256)
// and multiplies: one channel sample by sample, two channels by the same
// per-sample gain, eight lanes every lane of a sample by that sample's gain.
// A block in any other format keeps its samples, but the glide still
// advances. A block of 0 samples leaves record and block alone. No
// allocation, no lock.
void SmoothBlockGain(SmoothedGain& gain, AudioBlock& block);
