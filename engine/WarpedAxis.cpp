#include "engine/WarpedAxis.h"

#include <cmath>

namespace
{
constexpr double kAtanhPointNine = 1.4722194895832204; // atanh(0.9)
constexpr double kAxisScale = 284.44444444444446;       // 256 / 0.9
constexpr double kAxisToUnit = 0.003515625;             // 0.9 / 256
} // namespace

namespace warped_axis
{
std::int32_t UpperFrequencyForHighNote(int highNote)
{
    // The frequency of high + 13, computed in the same steps (and
    // precisions) as everywhere else it is shown, then truncated to whole
    // hertz. Kept to 1 .. 10^9 Hz so that a wild note can neither zero the
    // axis (a division by it) nor overflow the int.
    const double noteFrequency = 6.875 * std::exp(0.05776226504666249 * highNote + 0.1732867951399875);
    if (!(noteFrequency < 4.0e8))
        return 1000000000;
    const float limit = static_cast<float>(noteFrequency) * 2.1189263f; // 2^(13/12)
    if (!(limit >= 1.0f))
        return 1;
    return static_cast<std::int32_t>(limit);
}

float ToFrequency(double x, double upper)
{
    if (!(x >= 0.5))
        return 1.0f;
    return static_cast<float>(std::atanh(x * kAxisToUnit) * upper / kAtanhPointNine);
}

float ToAxis(double f, double upper)
{
    return static_cast<float>(std::tanh(kAtanhPointNine * f / upper) * kAxisScale);
}

bool SampleTable(float x, const float* table, float* out)
{
    if (table == nullptr || out == nullptr)
        return false;
    if (!(x > 0.0f && x + 1.0f < static_cast<float>(kPoints)))
        return false;
    const int i = static_cast<int>(x);
    const float weight = 1.0f - x + static_cast<float>(i); // of entry i
    *out = (table[i] - table[i + 1]) * weight + table[i + 1];
    return true;
}
} // namespace warped_axis

WarpedAxis::WarpedAxis(int low, int high)
    : lowNote(low)
    , highNote(high)
    , upper(warped_axis::UpperFrequencyForHighNote(high))
{
}
