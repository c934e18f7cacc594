#pragma once

// The warped display axis that panels and the analyses drawn on them share:
// 256 points from 0 Hz up to an upper frequency through a tanh warp, dense
// at the low end:
//     x = 256 tanh(atanh(0.9) f / upper) / 0.9,
//     f = atanh(x 0.9 / 256) upper / atanh(0.9), 1 Hz below x = 0.5.
// A note range sets the upper frequency: the frequency of its high note + 13,
// truncated to whole hertz.
//
// The application's module services keep one range for every module; a
// module whose analysis must not move when another module sets that range
// keeps a WarpedAxis of its own. Plain values and pure functions: any
// thread, no allocation.

#include <cstdint>

namespace warped_axis
{
constexpr int kPoints = 256;

// The upper frequency for a high note: 1 .. 10^9 Hz whatever the note.
std::int32_t UpperFrequencyForHighNote(int highNote);

float ToFrequency(double x, double upper);
float ToAxis(double f, double upper);

// Linear interpolation in a table of 256 entries at axis position x. False,
// `out` untouched, unless 0 < x and x + 1 < 256 (and both pointers are given).
bool SampleTable(float x, const float* table, float* out);
} // namespace warped_axis

class WarpedAxis
{
public:
    WarpedAxis(int lowNote, int highNote);

    int LowNote() const { return lowNote; }
    int HighNote() const { return highNote; }
    float UpperFrequency() const { return static_cast<float>(upper); }

    float AxisToFrequency(double x) const { return warped_axis::ToFrequency(x, upper); }
    float FrequencyToAxis(double f) const { return warped_axis::ToAxis(f, upper); }
    // The axis position of the frequency at x times factor.
    float TransposeAxis(float x, float factor) const { return FrequencyToAxis(AxisToFrequency(x) * factor); }
    bool SampleTableAtAxis(float x, const float* table, float* out) const
    {
        return warped_axis::SampleTable(x, table, out);
    }
    bool SampleTableAtFrequency(float f, const float* table, float* out) const
    {
        return warped_axis::SampleTable(FrequencyToAxis(f), table, out);
    }

private:
    int lowNote;
    int highNote;
    std::int32_t upper;
};
