/*
 * Create refuses sizes that are 0, odd or over kMaxSize, and returns null when the FFTW object it
 * builds reports itself invalid.
 */
#include "dsp/FFT.h"

#include "dsp/FFTW.h"

FFT::FFT(std::uint32_t n)
    : size(n), binCount(n / 2 + 1), buffer(n)
{
}

FFT::~FFT() = default;

std::unique_ptr<FFT> FFT::Create(std::uint32_t n)
{
    if (n == 0 || n % 2 != 0 || n > kMaxSize)
        return nullptr;
    auto fft = std::make_unique<FFTW>(n);
    if (!fft->IsValid())
        return nullptr;
    return fft;
}
