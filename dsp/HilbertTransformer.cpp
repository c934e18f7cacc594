/*
 * Builds the two fixed allpass branches of the Hilbert transformer and runs them block by block.
 * DesignHilbertIir multiplies four section polynomials into one numerator and one denominator per
 * branch, and HilbertFilter::Set copies them into a flat coefficient array and sizes the history.
 * init_hilbert does this once for both branches, adding a leading zero to branch 0's numerator.
 * AnalyticBlock then points both filters at the same input, runs them into the state's own buffers
 * and halves those into re and im. Each filter keeps its history and newest index between calls,
 * so blocks must arrive in signal order.
 */
#include "dsp/HilbertTransformer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

namespace
{
constexpr double kBranch0[4] = { 0.6923878, 0.9360654322959, 0.988229522686, 0.9987488452737 };
constexpr double kBranch1[4] = { 0.4021921162426, 0.856171088242, 0.9722909545651, 0.9952884791278 };

std::vector<double> Multiply(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> product(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j)
            product[i + j] += a[i] * b[j];
    return product;
}
} // namespace

HilbertDesign DesignHilbertIir(const double a[4])
{
    HilbertDesign design;
    for (int k = 0; k < 4; ++k)
    {
        const double a2 = a[k] * a[k];
        // Each section has four entries, the last zero, so the running products grow to 7, 10 and
        // then 13 entries.
        const std::vector<double> numerator = { a2, 0.0, -1.0, 0.0 };
        const std::vector<double> denominator = { 1.0, 0.0, -a2, 0.0 };
        if (k == 0)
        {
            design.numerator.coefficients = numerator;
            design.denominator.coefficients = denominator;
        }
        else
        {
            design.numerator.coefficients = Multiply(design.numerator.coefficients, numerator);
            design.denominator.coefficients = Multiply(design.denominator.coefficients, denominator);
        }
    }
    return design;
}

bool HilbertFilter::Set(const HilbertPolynomial& numerator, const HilbertPolynomial& denominator)
{
    const std::int32_t numeratorCount = numerator.Count();
    const std::int32_t denominatorOrder = denominator.Count() - 1;
    // Clearing before the bounds check means a refused design leaves an empty history, which
    // RunHilbertIir treats as a filter that outputs zeros.
    history.clear();
    length = 0;
    newest = 0;
    if (numeratorCount < 1 || numeratorCount > kMaxNumerator || denominatorOrder < 0
        || denominatorOrder > kMaxDenominator)
    {
        std::fputs("Filter order out of bounds: (1 <= nb < 51, 0 <= na <= 50)\n", stderr);
        na = 0;
        nb = 0;
        return false;
    }

    nb = numeratorCount;
    na = denominatorOrder;
    std::copy(numerator.coefficients.begin(), numerator.coefficients.end(), coefficients);
    // The denominator's leading coefficient is skipped and taken as 1, so a_1 onward follow
    // directly after the b coefficients.
    std::copy(denominator.coefficients.begin() + 1, denominator.coefficients.end(), coefficients + nb);
    length = std::max(nb - 1, na);
    // Twice L entries keep the window of past states contiguous. At least 2 entries are kept, so a
    // filter with L = 0 (nb 1, na 0) still runs rather than looking refused. For branch 0, nb is
    // 14 and na is 12, so L is 13 and the history holds 26 entries.
    history.assign(static_cast<std::size_t>(2 * std::max(length, 1)), 0.0);
    return true;
}

void RunHilbertIir(HilbertFilter& filter, int count)
{
    if (count <= 0)
        return;
    if (filter.history.empty())
    {
        std::fill(filter.output, filter.output + count, 0.0);
        return;
    }

    const double* b = filter.coefficients;
    const double* a = filter.coefficients + filter.nb;
    const int na = filter.na;
    const int nb = filter.nb;
    const int length = filter.length;
    double* h = filter.history.data();
    int newest = filter.newest;

    for (int i = 0; i < count; ++i)
    {
        // w[t-k] is h[newest + k - 1] for k = 1 .. L.
        const double* past = h + newest;
        // past[0 .. L-1] stays within the 2L entries because newest is always below L.
        double w = filter.input[i];
        for (int k = 1; k <= na; ++k)
            w -= a[k - 1] * past[k - 1];
        double y = b[0] * w;
        for (int k = 1; k < nb; ++k)
            y += b[k] * past[k - 1];
        filter.output[i] = y;

        if (length > 0)
        {
            // Steps newest back circularly and writes w into both copies. With L = 3, newest 0 and
            // w1, w2, w3 in h[0..2] and h[3..5], newest becomes 2, h[2] and h[5] take w0, and
            // h[2..4] then reads w0, w1, w2.
            newest = newest == 0 ? length - 1 : newest - 1;
            h[newest] = w;
            h[newest + length] = w;
        }
    }
    // Stored back so the next block continues the same history.
    filter.newest = newest;
}

std::unique_ptr<HilbertState> init_hilbert(int n)
{
    if (n <= 0)
    {
        std::fputs("Hilbert transformer initialization failed init_hilbert()\n", stderr);
        return nullptr;
    }
    try
    {
        auto state = std::make_unique<HilbertState>();
        state->sampleRate = 44100.0;
        state->blockLength = n;

        HilbertDesign design0 = DesignHilbertIir(kBranch0);
        // Branch 0 runs one sample late: its numerator times z^-1.
        design0.numerator.coefficients.insert(design0.numerator.coefficients.begin(), 0.0);
        const HilbertDesign design1 = DesignHilbertIir(kBranch1);
        if (!state->branches[0].Set(design0.numerator, design0.denominator)
            || !state->branches[1].Set(design1.numerator, design1.denominator))
        {
            std::fputs("Hilbert transformer initialization failed init_hilbert()\n", stderr);
            return nullptr;
        }

        // Sized here so the per-block path allocates nothing.
        state->branch0Out.assign(static_cast<std::size_t>(n), 0.0);
        state->branch1Out.assign(static_cast<std::size_t>(n), 0.0);
        return state;
    }
    catch (const std::bad_alloc&)
    {
        std::fputs("Hilbert transformer initialization failed init_hilbert()\n", stderr);
        return nullptr;
    }
}

void analytic(HilbertState* state, const double* x, double* re, double* im)
{
    if (state == nullptr)
    {
        // A programming error of the owner; said once, not every block.
        static std::atomic<bool> reported { false };
        if (!reported.exchange(true))
            std::fputs("Hilbert transformer initialization not previously called, analytic()\n", stderr);
        return;
    }

    AnalyticBlock(*state, x, state->blockLength, re, im);
}

void AnalyticBlock(HilbertState& state, const double* x, int count, double* re, double* im)
{
    // Counts above the block length are held to it, since the branch buffers hold only that many
    // samples; a count of zero or less writes nothing.
    const int n = count < state.blockLength ? count : state.blockLength;
    HilbertFilter& branch0 = state.branches[0];
    HilbertFilter& branch1 = state.branches[1];
    branch0.input = x;
    branch0.output = state.branch0Out.data();
    branch1.input = x;
    branch1.output = state.branch1Out.data();
    // Both branches finish reading x into their own buffers before re and im are written, which is
    // why re may share x's buffer.
    RunHilbertIir(branch0, n);
    RunHilbertIir(branch1, n);

    for (int i = 0; i < n; ++i)
    {
        re[i] = 0.5 * state.branch1Out[static_cast<std::size_t>(i)];
        im[i] = 0.5 * state.branch0Out[static_cast<std::size_t>(i)];
    }
}
