#pragma once

// The FFT on FFTW's single-precision real transforms.
//
// Plans (real-to-complex forward, complex-to-real backward) are made once per
// size in the process, by the first object of that size, and shared by all
// of them; they run with FFTW's new-array execute calls, which are safe to run
// concurrently from several objects. The plans come from wisdom kept with the
// sources (FFTWisdom.inc: plans that patient planning found fastest on the
// machine it was made on, for every power-of-two size the system uses), so
// that a size gets the same plan in every process and the results repeat bit
// for bit from run to run; a size or a machine that the wisdom does not serve
// gets FFTW's estimated plan, as repeatable. No plan is ever timed or made
// during a transform. FFTW's planner is not thread-safe: every plan creation
// and destruction in the process goes through PlannerMutex(), which is only
// ever taken at construction time, never during a transform.
//
// A plan may only run on arrays with the alignment it was made with. Plans
// are made on 64-byte aligned buffers; an input or output whose alignment
// differs (a wrapped AlignedBuffer) is copied through the object's own buffer.

#include "dsp/FFT.h"

#include <fftw3.h>

#include <mutex>

class FFTW final : public FFT
{
public:
    // Use FFT::Create, which refuses unsupported sizes.
    explicit FFTW(std::uint32_t size);
    ~FFTW() override;

    // False when FFTW could not make a plan for the size.
    bool IsValid() const { return forwardPlan != nullptr && inversePlan != nullptr; }

    void ForwardMagnitude(const AlignedBuffer& input, float* magnitudes, float* offsets,
                          int bins) override;
    void Forward(const AlignedBuffer& input, AlignedBuffer& output) override;
    void Inverse(const AlignedBuffer& input, AlignedBuffer& output) override;
    void ForwardSplit(const AlignedBuffer& input, float* re, float* im) override;
    void InverseSplit(const float* re, const float* im, AlignedBuffer& output) override;

    // Guards FFTW's planner for the whole process. Any other code that makes
    // or destroys FFTW plans must hold it while doing so.
    static std::mutex& PlannerMutex();

private:
    // Transforms `input` into `spectrum`; false when the input is too short.
    bool TransformForward(const AlignedBuffer& input);
    // Transforms `spectrum` back into `output`, divided by N.
    void TransformInverse(AlignedBuffer& output);
    fftwf_complex* Spectrum() { return reinterpret_cast<fftwf_complex*>(spectrum.data); }

    AlignedBuffer spectrum;         // X0 .. X(N/2) as interleaved re, im: N + 2 floats
    fftwf_plan forwardPlan = nullptr; // the size's shared plans (not owned)
    fftwf_plan inversePlan = nullptr;
    int planAlignment = 0;          // fftwf_alignment_of the arrays the plans were made on
    float forwardScale = 1.0f;      // 8192 / N
    float offsetScale = 1.0f;       // tan(π/N) / (π/N)
};
