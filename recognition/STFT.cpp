/*
 * Keeps a sliding window of recent samples and turns it into a magnitude spectrum. PushSamples
 * shifts the buffer and appends gain-scaled samples at its end. Analyse windows the buffer and
 * zero-pads it to the transform size, while AnalyseCentred rotates it so the window's middle sits
 * at index 0. Both write zeros when no transform exists or the window exceeds the transform size.
 */
#include "recognition/STFT.h"

#include "recognition/Windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
unsigned NonNegative(int value)
{
    // Negative sizes become 0 rather than wrapping to a huge unsigned value.
    return value > 0 ? static_cast<unsigned>(value) : 0u;
}
} // namespace

STFT::STFT(int length, int transformSize, int type)
    : windowType(type),
      windowLength(static_cast<int>(NonNegative(length))),
      fftSize(static_cast<int>(NonNegative(transformSize))),
      fft(FFT::Create(NonNegative(transformSize))),
      window(MakeWindow(type, NonNegative(length))),
      fftInput(NonNegative(transformSize)),
      input(NonNegative(length))
{
}

STFT::~STFT() = default;

bool STFT::CanAnalyse() const
{
    return fft != nullptr && windowLength <= fftSize;
}

void STFT::WriteZeros(float* magnitudes, float* offsets, int bins) const
{
    if (bins <= 0)
        return;
    if (magnitudes != nullptr)
        std::fill(magnitudes, magnitudes + bins, 0.0f);
    if (offsets != nullptr)
        std::fill(offsets, offsets + bins, 0.0f);
}

float STFT::GetRms() const
{
    if (windowLength == 0)
        return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < windowLength; ++i)
    {
        const float square = input.data[i] * input.data[i];
        sum += square;
    }
    return static_cast<float>(std::sqrt(sum / windowLength));
}

void STFT::PushSamples(const float* samples, int count, float gain)
{
    // An empty block or one longer than the window is ignored. Otherwise the oldest count samples
    // drop off: with a window of 1024 and a count of 256, 768 samples move down and the new ones
    // fill 768..1023.
    if (samples == nullptr || count <= 0 || count > windowLength)
        return;
    float* x = input.data;
    const int kept = windowLength - count;
    std::memmove(x, x + count, static_cast<std::size_t>(kept) * sizeof(float));
    for (int i = 0; i < count; ++i)
        x[kept + i] = samples[i] * gain;
}

void STFT::Analyse(float* magnitudes, int bins)
{
    if (!CanAnalyse())
    {
        WriteZeros(magnitudes, nullptr, bins);
        return;
    }
    const float* w = window->data;
    const float* x = input.data;
    float* frame = fftInput.data;
    for (int i = 0; i < windowLength; ++i)
        frame[i] = w[i] * x[i];
    std::fill(frame + windowLength, frame + fftSize, 0.0f);
    fft->ForwardMagnitude(fftInput, magnitudes, nullptr, bins);
}

void STFT::AnalyseCentred(float* magnitudes, float* offsets, int bins)
{
    if (!CanAnalyse())
    {
        WriteZeros(magnitudes, offsets, bins);
        return;
    }
    const float* w = window->data;
    const float* x = input.data;
    float* frame = fftInput.data;
    // Cleared first because the centred layout writes only the two halves, leaving the gap between
    // them zero.
    fftInput.Clear();
    if (windowType == kWindowRectangular)
    {
        std::memcpy(frame, x, static_cast<std::size_t>(windowLength) * sizeof(float));
    }
    else
    {
        // For a window length below 2, h is 0 and nothing is copied.
        const int h = windowLength / 2;
        // With a length of 8 and a transform of 16, x[4..7] fills slots 0..3 and x[0..3] fills
        // slots 12..15.
        for (int i = 0; i < h; ++i)
        {
            frame[i] = w[h + i] * x[h + i];
            frame[fftSize - h + i] = w[i] * x[i];
        }
    }
    fft->ForwardMagnitude(fftInput, magnitudes, offsets, bins);
}
