/*
 * Convolves a signal with a long impulse response by uniformly partitioned FFT convolution, adding
 * no latency. Init trims the response, splits it into blocks of b samples and keeps each block's
 * scaled 2b-point spectrum. Process takes any length: on every chunk it refreshes the spectrum of
 * the block received so far, and Convolve sums it with older blocks' spectra, kept in a ring that
 * currentSegment walks backward. The overlap buffer carries each full block's tail into the next.
 * Init must run first; Reset or a failed Init leaves the convolver writing silence.
 */
#include "modules/dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kTrimThreshold = 1e-6f;

void CopyFloats(float* to, const float* from, std::uint64_t n)
{
    if (n > 0)
        std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(float));
}

void ZeroFloats(float* to, std::uint64_t n)
{
    if (n > 0)
        std::memset(to, 0, static_cast<std::size_t>(n) * sizeof(float));
}
} // namespace

// 0 and 1 give 1; 100 gives 128.
std::uint64_t NextPowerOfTwo(std::uint64_t n)
{
    std::uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// ----- SplitSpectrum -----

void SplitSpectrum::Resize(std::uint32_t n)
{
    re = AlignedBuffer(n);
    im = AlignedBuffer(n);
    size = n;
}

void SplitSpectrum::Clear()
{
    re.Clear();
    im.Clear();
}

// Where the processor has AVX2 the loop runs eight bins at a time instead of
// four: the same operations on every bin (no fused multiply-add), so the
// same results to the bit either way.
#if defined(__SANITIZE_THREAD__)
// The clones' resolver runs while the program is loaded, before the thread
// sanitizer's runtime is ready, and crashes it: one plain loop there.
#define TONEWIRE_AVX2_CLONES
#else
#define TONEWIRE_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
// __restrict: the accumulators must not share memory with the inputs. Each bin adds the complex
// product a·b.
TONEWIRE_AVX2_CLONES void MultiplyAccumulate(
    float* __restrict accRe, float* __restrict accIm, const float* __restrict aRe, const float* __restrict aIm,
    const float* __restrict bRe, const float* __restrict bIm, std::uint32_t n)
{
    for (std::uint32_t k = 0; k < n; ++k)
    {
        accRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
        accIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
    }
}

// ----- SplitSpectrumFFT -----

bool SplitSpectrumFFT::Init(std::uint32_t n)
{
    fft = FFT::Create(n);
    if (fft == nullptr)
    {
        size = 0;
        return false;
    }
    size = n;
    return true;
}

void SplitSpectrumFFT::Forward(const AlignedBuffer& input, float* re, float* im)
{
    fft->ForwardSplit(input, re, im);
}

void SplitSpectrumFFT::Inverse(AlignedBuffer& output, const float* re, const float* im)
{
    // Bins 0 and N/2 are real for a real signal: their imaginary parts drop.
    fft->InverseSplit(re, im, output); // N times the signal
}

// ----- PartitionedConvolver -----

void PartitionedConvolver::Reset()
{
    audioSpectra.clear();
    impulseSpectra.clear();
    fftBuffer = AlignedBuffer();
    fft = SplitSpectrumFFT();
    preMultiplied = SplitSpectrum();
    convolution = SplitSpectrum();
    overlap = AlignedBuffer();
    inputBlock = AlignedBuffer();
    blockSize = segmentSize = segmentCount = complexSize = 0;
    currentSegment = 0;
    inputFill = 0;
    completedBlock = nullptr;
}

void PartitionedConvolver::Init(std::uint64_t requestedBlock, const float* ir, std::uint64_t irLength)
{
    Reset();
    if (requestedBlock == 0 || ir == nullptr)
        return;
    // Trailing samples below 1e-6 in magnitude are dropped, which can shorten the segment count.
    while (irLength > 0 && std::fabs(ir[irLength - 1]) < kTrimThreshold)
        --irLength;
    if (irLength == 0)
        return;

    // Example: a request of 100 gives b = 128, S = 256 and 129 bins. A 1000-sample response then
    // makes 8 segments, the last holding 104 samples.
    const std::uint64_t b = NextPowerOfTwo(requestedBlock);
    if (!fft.Init(static_cast<std::uint32_t>(2 * b)))
        return; // a size the FFT refuses: stay silent
    blockSize = b;
    segmentSize = 2 * b;
    segmentCount = (irLength + b - 1) / b;
    complexSize = b + 1;
    const auto bins = static_cast<std::uint32_t>(complexSize);

    fftBuffer = AlignedBuffer(static_cast<std::uint32_t>(segmentSize));
    audioSpectra.resize(segmentCount);
    for (auto& spectrum : audioSpectra)
        spectrum.Resize(bins);

    impulseSpectra.resize(segmentCount);
    for (std::uint64_t i = 0; i < segmentCount; ++i)
    {
        const std::uint64_t start = i * b;
        // The cleared buffer zero-pads a short last segment and the whole second half.
        const std::uint64_t count = std::min(irLength - start, b);
        fftBuffer.Clear();
        CopyFloats(fftBuffer.data, ir + start, count);
        impulseSpectra[i].Resize(bins);
        fft.Forward(fftBuffer, impulseSpectra[i].re.data, impulseSpectra[i].im.data);
        // The inverse's 1/S, here once instead of on every output.
        const float scale = 1.0f / static_cast<float>(segmentSize);
        for (std::uint32_t k = 0; k < bins; ++k)
        {
            impulseSpectra[i].re.data[k] *= scale;
            impulseSpectra[i].im.data[k] *= scale;
        }
    }

    preMultiplied.Resize(bins);
    convolution.Resize(bins);
    overlap = AlignedBuffer(static_cast<std::uint32_t>(b));
    inputBlock = AlignedBuffer(static_cast<std::uint32_t>(b));
    fftBuffer.Clear();
    currentSegment = 0;
    inputFill = 0;
}

void PartitionedConvolver::ClearHistory()
{
    for (auto& spectrum : audioSpectra)
        spectrum.Clear();
    preMultiplied.Clear();
    overlap.Clear();
    inputBlock.Clear();
    inputFill = 0;
    completedBlock = nullptr;
}

void PartitionedConvolver::Process(const float* input, float* output, std::uint64_t len)
{
    // completedBlock is valid only until the next call.
    completedBlock = nullptr;
    if (segmentCount == 0)
    {
        ZeroFloats(output, len);
        return;
    }

    const std::uint64_t b = blockSize;
    std::uint64_t done = 0;
    while (done < len)
    {
        const std::uint64_t pos = inputFill;
        // Up to the end of the current block: with b = 128, fill 100 and len 64, 28 samples finish
        // the block and 36 start the next.
        const std::uint64_t n = std::min(len - done, b - pos);

        // inputBlock is cleared when a block completes, so positions beyond the fill stay zero in
        // the transform.
        CopyFloats(inputBlock.data + pos, input + done, n);
        // The block received so far, zero-padded to S.
        CopyFloats(fftBuffer.data, inputBlock.data, b);
        ZeroFloats(fftBuffer.data + b, b);
        SplitSpectrum& newest = audioSpectra[currentSegment];
        // Overwrites the same slot on every chunk; it ends up holding the full block's spectrum.
        fft.Forward(fftBuffer, newest.re.data, newest.im.data);
        Convolve(n, output + done);
        done += n;
    }
}

void PartitionedConvolver::ProcessBlock(const SplitSpectrum& blockSpectrum, float* output)
{
    completedBlock = nullptr;
    if (segmentCount == 0)
    {
        ZeroFloats(output, blockSize);
        return;
    }
    const auto bins = static_cast<std::uint32_t>(complexSize);
    SplitSpectrum& newest = audioSpectra[currentSegment];
    // Takes a spectrum computed elsewhere in place of the transform and writes blockSize samples.
    CopyFloats(newest.re.data, blockSpectrum.re.data, bins);
    CopyFloats(newest.im.data, blockSpectrum.im.data, bins);
    Convolve(blockSize, output);
}

void PartitionedConvolver::Convolve(std::uint64_t n, float* output)
{
    const std::uint64_t b = blockSize;
    const std::uint64_t pos = inputFill;
    const auto bins = static_cast<std::uint32_t>(complexSize);
    const SplitSpectrum& newest = audioSpectra[currentSegment];
    completedBlock = nullptr;

    if (pos == 0)
    {
        // A new block: the older blocks' products, once for all its chunks.
        preMultiplied.Clear();
        for (std::uint64_t i = 1; i < segmentCount; ++i)
        {
            // currentSegment moves back one slot per block, so slot (current + i) mod count holds
            // the block i blocks old, matched with impulse segment i. With 4 slots and current 2,
            // i = 1 is slot 3.
            const SplitSpectrum& older = audioSpectra[(currentSegment + i) % segmentCount];
            MultiplyAccumulate(preMultiplied.re.data, preMultiplied.im.data, impulseSpectra[i].re.data,
                               impulseSpectra[i].im.data, older.re.data, older.im.data, bins);
        }
    }

    // Copied, not accumulated in place, so the later chunks of the same block reuse the older
    // products.
    CopyFloats(convolution.re.data, preMultiplied.re.data, bins);
    CopyFloats(convolution.im.data, preMultiplied.im.data, bins);
    MultiplyAccumulate(convolution.re.data, convolution.im.data, newest.re.data, newest.im.data,
                       impulseSpectra[0].re.data, impulseSpectra[0].im.data, bins);

    fft.Inverse(fftBuffer, convolution.re.data, convolution.im.data);

    for (std::uint64_t k = 0; k < n; ++k)
        output[k] = fftBuffer.data[pos + k] + overlap.data[pos + k];

    inputFill += n;
    if (inputFill == b)
    {
        inputBlock.Clear();
        inputFill = 0;
        // The second half of the full block's inverse is its tail, added to the next block's first
        // half.
        CopyFloats(overlap.data, fftBuffer.data + b, b);
        completedBlock = &newest;
        currentSegment = currentSegment > 0 ? currentSegment - 1 : segmentCount - 1;
    }
}
