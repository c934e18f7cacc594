#include "engine/SmoothBlockGain.h"

#include "engine/frame/AudioBlock.h"
#include "platform/VectorOps.h"

#include <algorithm>

namespace
{
constexpr float kSnapDistance = 0.001f;

// Ends the glide that reached `reached`. A setter may have stored a new
// target after this block read the old one; its own `moving` store can land
// before the clear below, so look at the target again and keep gliding when
// it moved. (The setter stores target before moving, so whichever order the
// two threads' stores take, a new target leaves `moving` set.)
void EndGlide(SmoothedGain& g, float reached) noexcept
{
    g.moving.store(0);
    if (g.target.load() != reached)
        g.moving.store(1);
}
} // namespace

void SmoothedGain::SetTarget(float value) noexcept
{
    if (value == target.load())
        return;
    target.store(value);
    moving.store(1);
}

void SmoothBlockGain(SmoothedGain& g, AudioBlock& block)
{
    const int n = block.ValidSamples();
    if (n == 0)
        return;

    const float target = g.target.load();
    bool moving = g.moving.load() != 0;
    const bool wasMoving = moving;

    alignas(16) float gains[AudioBlock::kMaxSamples];
    float current = g.current;
    float applied = g.applied.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
    {
        if (!moving)
        {
            gains[i] = target;
            continue;
        }
        const float d = target - current;
        float gain;
        if (-kSnapDistance < d && d < kSnapDistance)
        {
            moving = false;
            gain = target;
        }
        else
        {
            gain = g.keep * current + g.take * target;
        }
        current = gain;
        applied = gain;
        gains[i] = gain;
    }
    if (wasMoving)
    {
        g.current = current;
        g.applied.store(applied, std::memory_order_relaxed);
        if (!moving)
            EndGlide(g, target);
    }

    // The samples stored with the block; never past the gains computed.
    const int stored = std::clamp<int>(block.StoredCount(), 0, n);
    switch (block.format)
    {
        case AudioBlock::kMono:
            vec::Multiply(block.Channel1(), gains, block.Channel1(), static_cast<std::size_t>(stored));
            break;
        case AudioBlock::kStereo:
            vec::Multiply(block.Channel1(), gains, block.Channel1(), static_cast<std::size_t>(stored));
            vec::Multiply(block.Channel2(), gains, block.Channel2(), static_cast<std::size_t>(stored));
            break;
        case AudioBlock::kEightLane:
        {
            float* run1 = block.LaneRun1();
            float* run2 = block.LaneRun2();
            for (int i = 0; i < stored; ++i)
                for (int lane = 0; lane < 4; ++lane)
                {
                    run1[4 * i + lane] *= gains[i];
                    run2[4 * i + lane] *= gains[i];
                }
            break;
        }
        default:
            break;
    }
}
