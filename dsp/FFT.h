#pragma once

// The real FFT behind every spectrum of the system.
//
// Xk is the unnormalised forward transform sum_n x[n]·e^(-2πi·kn/N); the
// backward transform is the unnormalised sum with e^(+2πi·kn/N).
//
// Spectrum layouts (N floats each):
//   packed       [Re X0, Re X(N/2), Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1)]
//                read as complex pairs, "bin 0" carries the Nyquist value in
//                the place of Im X0 (both are real for real input).
//   half-complex element i is Re Xi for i <= N/2 and Im X(N-i) for i > N/2.
//
// One object serves one caller at a time (every transform goes through the
// object's own work buffers); separate objects may run on separate threads at
// once. Nothing is allocated during a transform.

#include "dsp/AlignedBuffer.h"

#include <cstdint>
#include <memory>

class FFT
{
public:
    // Largest size Create accepts; the recognisers use at most 32768.
    static constexpr std::uint32_t kMaxSize = 1u << 24;

    // A transform of `size` points with zeroed buffers and its plans made, or
    // null when the size is refused: 0, odd, or above kMaxSize (the layouts
    // above need an even size). Sizes in use: 512, 8192, 16384, 32768.
    static std::unique_ptr<FFT> Create(std::uint32_t size);

    virtual ~FFT();

    FFT(const FFT&) = delete;
    FFT& operator=(const FFT&) = delete;

    // Forward transform of the N input floats, read in packed order:
    //   magnitudes[k] = 2·|P(k)|, so bin 0 is 2·sqrt(X0² + X(N/2)²);
    //   offsets[k]    = the fractional offset of the true peak from bin k, in
    //                   bins, by Candan's three-bin estimator (meaningful for
    //                   bins 1 to N/2 - 2; 0 at bins 0 and N/2, whose missing
    //                   neighbour mirrors the other one).
    // Either array may be null. Bins beyond N/2 hold 0; bin N/2 itself is
    // 2·|X(N/2)|. An input shorter than N gives zeros.
    virtual void ForwardMagnitude(const AlignedBuffer& input, float* magnitudes, float* offsets,
                                  int bins) = 0;

    // Forward transform into `output` in half-complex order, every value
    // multiplied by 8192/N (so that spectra of every size share one scale).
    // `output` may be `input`. Buffers shorter than N give an all-zero output.
    virtual void Forward(const AlignedBuffer& input, AlignedBuffer& output) = 0;

    // Backward transform of a half-complex spectrum, divided by N: Inverse
    // after Forward returns the input multiplied by 8192/N. `output` may be
    // `input`. Buffers shorter than N give an all-zero output.
    virtual void Inverse(const AlignedBuffer& input, AlignedBuffer& output) = 0;

    // The unnormalised pair on split spectra of N/2 + 1 bins: re[k] = Re Xk
    // and im[k] = Im Xk (im[0] = im[N/2] = 0); InverseSplit ignores im[0] and
    // im[N/2], and InverseSplit after ForwardSplit gives the input times N
    // (a caller folds the 1/N into what it multiplies the spectra with). An
    // input or output shorter than N gives zeros.
    virtual void ForwardSplit(const AlignedBuffer& input, float* re, float* im) = 0;
    virtual void InverseSplit(const float* re, const float* im, AlignedBuffer& output) = 0;

    std::uint32_t GetSize() const { return size; }
    std::uint32_t GetBinCount() const { return binCount; }

protected:
    explicit FFT(std::uint32_t size);

    const std::uint32_t size;     // N
    const std::uint32_t binCount; // N/2 + 1
    AlignedBuffer buffer;         // N zeroed floats owned by the transform
};
