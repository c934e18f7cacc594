#pragma once

// Zero-latency convolution of a mono stream with a fixed impulse response by
// uniformly partitioned overlap-add in the frequency domain.
//
// The impulse is cut into P partitions of B samples (B a power of two); each
// is transformed once, at Init, with a real FFT of S = 2B points into a split
// spectrum of C = B + 1 bins. The input is gathered into blocks of B samples;
// every call transforms the block received so far (zero-padded) and adds its
// product with partition 0 to the products of the P - 1 older blocks with
// partitions 1 to P - 1, which are summed once per block and reused for the
// block's later chunks. The inverse of that sum, plus the overlap of the
// previous block, gives exactly as many output samples as came in: the
// output is the linear convolution of the input with the (trimmed) impulse,
// to floating-point error, with no latency, however the input is chunked.
//
// Threads: Init, Reset and destruction allocate or free and belong to the
// owner's preparing thread; Process and ClearHistory allocate nothing and run
// on the thread that owns the stream (the audio thread for a head, the tail
// thread for a background tail). One thread at a time.

#include "dsp/AlignedBuffer.h"
#include "dsp/FFT.h"

#include <cstdint>
#include <memory>
#include <vector>

// A spectrum in split form: the real parts and the imaginary parts in two
// contiguous arrays, so that bin-wise products run over plain arrays.
struct SplitSpectrum
{
    AlignedBuffer re;
    AlignedBuffer im;
    std::uint32_t size = 0; // bins

    // n zeroed bins (allocates).
    void Resize(std::uint32_t n);
    // Zeroes every bin.
    void Clear();
};

// For every bin k < n:
//   accRe[k] += aRe[k]·bRe[k] − aIm[k]·bIm[k]
//   accIm[k] += aRe[k]·bIm[k] + aIm[k]·bRe[k]
// The accumulators may not overlap the inputs.
void MultiplyAccumulate(float* accRe, float* accIm, const float* aRe, const float* aIm, const float* bRe,
                        const float* bIm, std::uint32_t n);

// The project's real FFT seen through split spectra of N/2 + 1 bins, both
// ways unnormalised: Inverse(Forward(x)) = N x. The convolver folds the 1/N
// into its impulse spectra, which is exact (N is a power of two): the
// output is the same, to the bit, as a normalised inverse's.
class SplitSpectrumFFT
{
public:
    // False when the FFT refuses the size (0, odd, too large). Allocates.
    bool Init(std::uint32_t size);
    void Forward(const AlignedBuffer& input, float* re, float* im);
    void Inverse(AlignedBuffer& output, const float* re, const float* im);
    std::uint32_t GetSize() const { return size; }

private:
    std::unique_ptr<FFT> fft;
    std::uint32_t size = 0;
};

class PartitionedConvolver
{
public:
    PartitionedConvolver() = default;
    virtual ~PartitionedConvolver() = default;

    PartitionedConvolver(const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

    // Prepares for the impulse, which is copied (the caller keeps its array).
    // Trailing samples below 1e-6 in magnitude are trimmed; a block size of
    // 0, or an impulse that trims to nothing, leaves the convolver silent
    // (P = 0). B is the smallest power of two not below blockSize.
    void Init(std::uint64_t blockSize, const float* ir, std::uint64_t irLength);

    // len samples in, len samples out; input and output are distinct.
    void Process(const float* input, float* output, std::uint64_t len);

    // The spectrum of the whole block that the last Process or ProcessBlock
    // call completed (zero-padded to S, as Process transforms it); null
    // when that call ended inside a block. Valid until the next call.
    const SplitSpectrum* CompletedBlockSpectrum() const { return completedBlock; }

    // Process of one whole block of B samples (the convolver between blocks),
    // given its spectrum as CompletedBlockSpectrum gives it, for a
    // convolver fed the same blocks as another: the same output, to the
    // bit, without transforming the block again.
    void ProcessBlock(const SplitSpectrum& blockSpectrum, float* output);

    // Frees everything; silent afterwards.
    void Reset();

    // Forgets every past input, as if only silence had come in: the ring of
    // input spectra, the overlap and the partial block are zeroed. Allocates
    // nothing.
    void ClearHistory();

    std::uint64_t GetBlockSize() const { return blockSize; }     // B
    std::uint64_t GetSegmentSize() const { return segmentSize; } // S = 2B
    std::uint64_t GetSegmentCount() const { return segmentCount; } // P

private:
    // The rest of a chunk of n samples once the newest input spectrum is in
    // place: the products, the inverse, the output, the end of a block.
    void Convolve(std::uint64_t n, float* output);

    std::uint64_t blockSize = 0;    // B
    std::uint64_t segmentSize = 0;  // S
    std::uint64_t segmentCount = 0; // P
    std::uint64_t complexSize = 0;  // C = B + 1
    std::vector<SplitSpectrum> audioSpectra;   // ring of the last P input blocks
    std::vector<SplitSpectrum> impulseSpectra; // partition i: impulse samples iB .. (i+1)B - 1
    AlignedBuffer fftBuffer;                   // S samples
    SplitSpectrumFFT fft;
    SplitSpectrum preMultiplied;   // the older blocks' products, once per block
    SplitSpectrum convolution;     // plus the newest block's product
    AlignedBuffer overlap;         // B samples
    std::uint64_t currentSegment = 0; // ring index of the newest input spectrum
    AlignedBuffer inputBlock;      // B samples
    std::uint64_t inputFill = 0;   // samples of the current block received (0 .. B-1 between calls)
    const SplitSpectrum* completedBlock = nullptr; // see CompletedBlockSpectrum
};

// The smallest power of two not below n, counting from 1 (0 and 1 give 1).
std::uint64_t NextPowerOfTwo(std::uint64_t n);
