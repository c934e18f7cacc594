#pragma once

// IIR Hilbert transformer: turns a block of real samples into an analytic
// signal, a real and an imaginary part in quadrature (the imaginary part
// lags by 90 degrees across the audio band), each at half the input's
// amplitude. Two branches of four second-order allpass sections in z^-2 with
// fixed coefficients, each branch expanded into one direct-form-II filter of
// order 12 and run in double precision; branch 0 carries one extra sample of
// delay.
//
// Calling order: init_hilbert once, then analytic once per block of the
// length given there. Branch histories carry over from block to block.
//
// Threads: init_hilbert allocates (preparation); analytic and RunHilbertIir
// allocate nothing and belong to one thread at a time (the owner's audio
// thread).

#include <cstdint>
#include <memory>
#include <vector>

// Polynomial coefficients in ascending powers of z^-1.
struct HilbertPolynomial
{
    std::vector<double> coefficients;
    std::int32_t Count() const { return static_cast<std::int32_t>(coefficients.size()); }
};

struct HilbertDesign
{
    HilbertPolynomial numerator;
    HilbertPolynomial denominator;
};

// One branch: y = B(z) / A(z) x, A's leading coefficient 1.
struct HilbertFilter
{
    static constexpr int kMaxNumerator = 50;   // nb: 1 .. 50 coefficients
    static constexpr int kMaxDenominator = 50; // na: 0 .. 50

    double* output = nullptr;      // where RunHilbertIir writes; set by the owner before each run
    const double* input = nullptr; // where RunHilbertIir reads; set by the owner before each run
    // b_0 .. b_(nb-1), then a_1 .. a_na.
    double coefficients[kMaxNumerator + kMaxDenominator] {};
    std::int32_t na = 0;
    std::int32_t nb = 0;
    // The last L = max(nb - 1, na) internal states, newest first from
    // `newest`, kept twice over so that they are always contiguous. Empty for
    // a filter whose orders were refused: such a filter outputs silence.
    std::vector<double> history;
    std::int32_t newest = 0;
    std::int32_t length = 0; // L

    // Sets the orders and coefficients from a design and makes a zeroed
    // history. Orders outside the bounds are refused with a message on the
    // standard error stream; the filter then has no history. False on
    // refusal.
    bool Set(const HilbertPolynomial& numerator, const HilbertPolynomial& denominator);
};

struct HilbertState
{
    double sampleRate = 44100.0; // recorded, not used by the filtering
    HilbertFilter branches[2];
    std::int32_t blockLength = 0;
    std::vector<double> branch0Out;
    std::vector<double> branch1Out;
};

// The allpass branch with the four section coefficients a: the product of
// (a_k^2 - z^-2) / (1 - a_k^2 z^-2), 13 coefficients each (degree 12 in
// z^-1, odd powers zero).
HilbertDesign DesignHilbertIir(const double a[4]);

// Filters `count` samples from the filter's input to its output pointer,
// continuing its history. A refused filter writes zeros.
void RunHilbertIir(HilbertFilter& filter, int count);

// A transformer for blocks of n samples; null (with a message on the
// standard error stream) when n is not positive or allocation fails.
std::unique_ptr<HilbertState> init_hilbert(int n);

// Analyses n samples (n from the state): re = half the branch-1 output,
// im = half the branch-0 output. `re` may be the same buffer as `x`. Without
// a state it reports once on the standard error stream and writes nothing.
void analytic(HilbertState* state, const double* x, double* re, double* im);

// The same for the first `count` samples of a block (count at most the
// state's block length), for owners whose blocks vary in length.
void AnalyticBlock(HilbertState& state, const double* x, int count, double* re, double* im);
