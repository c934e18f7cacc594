/*
 * Tests the real FFT wrapper against closed-form spectra and a double-precision textbook DFT,
 * across its output forms. Forward gives a half-complex layout scaled to 8192 points, and
 * ForwardSplit gives unscaled real and imaginary arrays. ForwardMagnitude gives packed magnitudes
 * with per-bin frequency offsets, and the inverses are checked too. The helpers build signals in
 * AlignedBuffer, create transforms through MakeFft and read magnitudes. Further tests cover
 * refused sizes, zeroed output for short buffers, misaligned views, allocation-free transforms,
 * concurrent plan creation and the AVX upper-half state left after each call.
 */
#include "dsp/FFT.h"
#include "dsp/FFTW.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double kPi = std::numbers::pi;

// X0 .. X(N/2) of the textbook DFT, in double precision.
std::vector<std::complex<double>> NaiveDft(const AlignedBuffer& x)
{
    const std::uint32_t n = x.size;
    // Only bins 0 to N/2 are computed, since the upper bins of a real input are conjugates of
    // these.
    std::vector<std::complex<double>> spectrum(n / 2 + 1);
    for (std::uint32_t k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum = 0.0;
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // k*i is reduced modulo n in 64-bit integers before scaling, so the angle stays within
            // one turn and keeps its precision; e.g. n = 250, k = 125, i = 249 gives 31125 % 250 =
            // 125, an angle of -pi.
            const double angle = -2.0 * kPi * static_cast<double>((static_cast<std::uint64_t>(k) * i) % n) / n;
            sum += static_cast<double>(x.data[i]) * std::polar(1.0, angle);
        }
        spectrum[k] = sum;
    }
    return spectrum;
}

AlignedBuffer RandomSignal(std::uint32_t n, unsigned seed)
{
    // The fixed seed makes each signal, and so each failure, reproducible.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    AlignedBuffer x(n);
    for (std::uint32_t i = 0; i < n; ++i)
        x.data[i] = uniform(generator);
    return x;
}

template <typename Fn>
AlignedBuffer Signal(std::uint32_t n, Fn&& sample)
{
    AlignedBuffer x(n);
    for (std::uint32_t i = 0; i < n; ++i)
        x.data[i] = static_cast<float>(sample(static_cast<double>(i)));
    return x;
}

std::unique_ptr<FFT> MakeFft(std::uint32_t n)
{
    auto fft = FFT::Create(n);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void; every caller follows with its own ASSERT_NE before dereferencing.
    EXPECT_NE(fft, nullptr) << "size " << n;
    return fft;
}

std::vector<float> Magnitudes(FFT& fft, const AlignedBuffer& x)
{
    // Asks for N/2 magnitudes, bins 0 to N/2-1, so the Nyquist bin appears only folded into bin 0.
    std::vector<float> magnitudes(fft.GetSize() / 2);
    fft.ForwardMagnitude(x, magnitudes.data(), nullptr, static_cast<int>(magnitudes.size()));
    return magnitudes;
}

// Largest magnitude outside the given bin.
float LargestElsewhere(const std::vector<float>& magnitudes, std::size_t bin)
{
    // Starting at 0 is enough because magnitudes are never negative.
    float largest = 0.0f;
    for (std::size_t k = 0; k < magnitudes.size(); ++k)
        if (k != bin)
            largest = std::max(largest, magnitudes[k]);
    return largest;
}

// Whether the processor can say if the upper halves of its 256-bit vector
// registers are in use (XGETBV with ECX = 1), on a processor with AVX2.
bool CanTellUpperHalvesInUse()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __builtin_cpu_supports("avx2") && __get_cpuid_count(0xD, 1, &a, &b, &c, &d) != 0 && (a & 4u) != 0;
}

// The processor's in-use bit of the AVX state: the upper halves of vector
// registers 0 to 15 hold something that no vzeroupper has cleared.
bool UpperHalvesInUse()
{
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1u));
    return (low & 4u) != 0;
}
} // namespace

TEST(FFTTest, PureSignalsGiveTheirMagnitudeInOneBin)
{
    for (std::uint32_t n : {512u, 8192u, 32768u})
    {
        SCOPED_TRACE(n);
        auto fft = MakeFft(n);
        ASSERT_NE(fft, nullptr);
        const double size = n;
        // The tolerance grows with the size because the magnitudes do; n = 8192 gives about 0.164.
        const double tolerance = 2e-5 * size;

        struct Case
        {
            const char* name;
            AlignedBuffer input;
            std::size_t bin;
            double expected;
        };
        // Bin 37 lies below N/2 for every size here, so the cosine has a bin of its own.
        const std::uint32_t k0 = 37;
        // Expected values are twice the DFT modulus, the scale ForwardMagnitude reports; e.g. a
        // 0.5 cosine has |X37| = 0.5·N/2, doubled to 0.5N, which is 4096 at n = 8192.
        Case cases[] = {
            {"constant -0.75", Signal(n, [](double) { return -0.75; }), 0, 2.0 * 0.75 * size},
            {"cosine", Signal(n, [&](double i) { return 0.5 * std::cos(2.0 * kPi * k0 * i / size); }),
             k0, 0.5 * size},
            // Nyquist only: the packed layout folds it into bin 0.
            {"alternating", Signal(n, [](double i) { return std::fmod(i, 2.0) == 0.0 ? 0.25 : -0.25; }),
             0, 2.0 * 0.25 * size},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            const std::vector<float> magnitudes = Magnitudes(*fft, c.input);
            EXPECT_NEAR(magnitudes[c.bin], c.expected, tolerance);
            // Every other bin must stay under the tolerance, so leakage into the neighbours fails
            // the case.
            EXPECT_LT(LargestElsewhere(magnitudes, c.bin), tolerance);
        }
    }
}

TEST(FFTTest, ForwardIsHalfComplexScaledTo8192Points)
{
    // DC c, cosine a at k0, sine b at k1, Nyquist d. Scaled by 8192/N, every
    // size gives the same half-complex values:
    //   [0] = 8192c, [k0] = 4096a, [N/2] = 8192d, [N-k1] = -4096b, 0 elsewhere.
    const double c = 0.125, a = 0.5, b = 0.25, d = -0.0625;
    const std::uint32_t k0 = 100, k1 = 333;
    // Every size exceeds 2·k1, so k0, N/2 and N-k1 are distinct slots.
    for (std::uint32_t n : {4096u, 8192u, 16384u})
    {
        SCOPED_TRACE(n);
        auto fft = MakeFft(n);
        ASSERT_NE(fft, nullptr);
        const double size = n;
        const AlignedBuffer x = Signal(n, [&](double i) {
            return c + a * std::cos(2.0 * kPi * k0 * i / size) + b * std::sin(2.0 * kPi * k1 * i / size)
                   + (std::fmod(i, 2.0) == 0.0 ? d : -d);
        });
        AlignedBuffer out(n);
        fft->Forward(x, out);

        std::vector<double> expected(n, 0.0);
        expected[0] = 8192.0 * c;
        expected[k0] = 4096.0 * a;
        expected[n / 2] = 8192.0 * d;
        // The sine's imaginary part, -bN/2 before scaling, belongs in the half-complex slot N-k1;
        // with b = 0.25 it reads -1024.
        expected[n - k1] = -4096.0 * b;
        for (std::uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(out.data[i], expected[i], 0.02) << "element " << i;
    }
}

TEST(FFTTest, MatchesTextbookDft)
{
    // Small sizes against the double-precision DFT, including sizes with
    // factors 3 and 5 and one that is not a multiple of 8.
    for (std::uint32_t n : {16u, 30u, 64u, 96u, 250u})
    {
        SCOPED_TRACE(n);
        auto fft = MakeFft(n);
        ASSERT_NE(fft, nullptr);
        // Seeding with 1234 + n gives each size its own signal.
        const AlignedBuffer x = RandomSignal(n, 1234 + n);
        const std::vector<std::complex<double>> X = NaiveDft(x);
        const std::uint32_t half = n / 2;
        double largest = 0.0;
        for (const auto& value : X)
            largest = std::max(largest, std::abs(value));
        // The tolerance is relative to the largest bin modulus, so it tracks the signal's level.
        const double tolerance = 1e-5 * largest;

        // Forward: half-complex order, scaled by 8192/N.
        AlignedBuffer out(n);
        fft->Forward(x, out);
        const double scale = 8192.0 / n;
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // Elements 0 to N/2 hold Re X0 to Re X(N/2), and element i above N/2 holds Im X(N-i);
            // e.g. at n = 16, element 10 holds Im X6.
            const double expected = i <= half ? X[i].real() : X[n - i].imag();
            ASSERT_NEAR(out.data[i], scale * expected, scale * tolerance) << "element " << i;
        }

        // ForwardSplit: the bins as they are, unscaled.
        std::vector<float> re(half + 1), im(half + 1);
        fft->ForwardSplit(x, re.data(), im.data());
        for (std::uint32_t k = 0; k <= half; ++k)
        {
            ASSERT_NEAR(re[k], X[k].real(), tolerance) << "bin " << k;
            ASSERT_NEAR(im[k], X[k].imag(), tolerance) << "bin " << k;
        }

        // ForwardMagnitude: read in packed order, X0 carrying X(N/2) as its
        // imaginary part; bin N/2 is the true Nyquist magnitude.
        std::vector<std::complex<double>> packed(X);
        // Bin 0 becomes (Re X0, Re X(N/2)), both real for a real input, matching how
        // ForwardMagnitude packs Nyquist.
        packed[0] = {X[0].real(), X[half].real()};
        std::vector<float> magnitudes(half + 1), offsets(half + 1);
        fft->ForwardMagnitude(x, magnitudes.data(), offsets.data(), static_cast<int>(half + 1));
        for (std::uint32_t k = 0; k <= half; ++k)
            ASSERT_NEAR(magnitudes[k], 2.0 * std::abs(packed[k]), 2.0 * tolerance) << "bin " << k;

        // Offsets: Candan's estimator on the same packed values. The bound
        // follows the error of Re(A/B) for spectrum errors of `tolerance`.
        const double estimatorScale = std::tan(kPi / n) / (kPi / n) * 1.0027778;
        // Bins 0 and N/2 lack a neighbour on one side and must report an offset of exactly 0.
        EXPECT_EQ(offsets[0], 0.0f);
        EXPECT_EQ(offsets[half], 0.0f);
        for (std::uint32_t k = 1; k < half; ++k)
        {
            // For k = 1 the lower neighbour is packed bin 0, whose imaginary part carries the
            // Nyquist value, as ForwardMagnitude sees it.
            const std::complex<double> A = packed[k - 1] - packed[k + 1];
            const std::complex<double> B = 2.0 * packed[k] - packed[k - 1] - packed[k + 1];
            const double expected = estimatorScale * (A / B).real();
            // The bound divides by |B|, so bins with a small denominator get a wide bound; the
            // 1e-6 floor absorbs rounding where the bound is tiny.
            const double bound = 8.0 * tolerance * (1.0 + std::abs(A / B)) / std::abs(B);
            ASSERT_NEAR(offsets[k], expected, bound + 1e-6) << "bin " << k;
        }
    }
}

TEST(FFTTest, OffsetFindsTheTrueFrequencyBetweenBins)
{
    const std::uint32_t n = 8192, k0 = 200;
    auto fft = MakeFft(n);
    ASSERT_NE(fft, nullptr);
    // Only the first 1024 bins are requested, which is enough to contain bin 200.
    std::vector<float> magnitudes(1024), offsets(1024);
    // Offsets up to ±0.45 of a bin keep the peak in bin 200, so the largest magnitude must sit at
    // k0 and the offset must recover delta to within 0.002 bins.
    for (double delta : {-0.45, -0.25, 0.0, 0.1, 0.3, 0.45})
    {
        SCOPED_TRACE(delta);
        const AlignedBuffer x = Signal(n, [&](double i) { return 0.7 * std::cos(2.0 * kPi * (k0 + delta) * i / n + 0.4); });
        fft->ForwardMagnitude(x, magnitudes.data(), offsets.data(), 1024);
        EXPECT_EQ(std::max_element(magnitudes.begin(), magnitudes.end()) - magnitudes.begin(), k0);
        EXPECT_NEAR(offsets[k0], delta, 0.002);
    }
}

TEST(FFTTest, InverseUndoesForwardUpToItsScale)
{
    for (std::uint32_t n : {512u, 4096u, 8192u})
    {
        SCOPED_TRACE(n);
        auto fft = MakeFft(n);
        ASSERT_NE(fft, nullptr);
        const AlignedBuffer x = RandomSignal(n, 99);
        // The scaled Forward followed by Inverse returns 8192/N times the input; e.g. n = 512
        // gives 16x.
        const float scale = 8192.0f / static_cast<float>(n);

        AlignedBuffer spectrum(n), back(n);
        fft->Forward(x, spectrum);
        fft->Inverse(spectrum, back);
        for (std::uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(back.data[i], scale * x.data[i], scale * 2e-6f) << i;

        // Split spectra, unnormalised both ways: N times the input.
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
        AlignedBuffer fromSplit(n);
        fft->ForwardSplit(x, re.data(), im.data());
        fft->InverseSplit(re.data(), im.data(), fromSplit);
        // Both split transforms are unnormalised, so the round trip gives N times x, 4096x at n =
        // 4096.
        for (std::uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(fromSplit.data[i], static_cast<float>(n) * x.data[i], static_cast<float>(n) * 2e-6f) << i;

        // In place: output and input the same buffer.
        AlignedBuffer inPlace(n);
        std::copy(x.data, x.data + n, inPlace.data);
        fft->Forward(inPlace, inPlace);
        fft->Inverse(inPlace, inPlace);
        for (std::uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(inPlace.data[i], back.data[i]) << i;
    }
}

TEST(FFTTest, MisalignedBuffersGiveIdenticalResults)
{
    const std::uint32_t n = 1024;
    auto fft = MakeFft(n);
    ASSERT_NE(fft, nullptr);
    const AlignedBuffer x = RandomSignal(n, 7);

    // Views one float past a 64-byte boundary.
    AlignedBuffer storageIn(n + 1), storageOut(n + 1);
    AlignedBuffer in = AlignedBuffer::Wrap(storageIn.data + 1, n);
    AlignedBuffer out = AlignedBuffer::Wrap(storageOut.data + 1, n);
    std::copy(x.data, x.data + n, in.data);

    AlignedBuffer expected(n);
    fft->Forward(x, expected);
    fft->Forward(in, out);
    // std::equal compares with ==, so misalignment may not change a single bit of the result.
    EXPECT_TRUE(std::equal(out.data, out.data + n, expected.data));

    std::vector<float> m1(n / 2), m2(n / 2);
    fft->ForwardMagnitude(x, m1.data(), nullptr, static_cast<int>(n / 2));
    fft->ForwardMagnitude(in, m2.data(), nullptr, static_cast<int>(n / 2));
    EXPECT_EQ(m1, m2);

    AlignedBuffer backExpected(n);
    fft->Inverse(expected, backExpected);
    // Aligned input into a misaligned output covers the mixed case for the inverse.
    fft->Inverse(expected, out);
    EXPECT_TRUE(std::equal(out.data, out.data + n, backExpected.data));
}

TEST(FFTTest, RefusesUnsupportedSizesAndShortBuffers)
{
    for (std::uint32_t n : {0u, 1u, 7u, 8193u, FFT::kMaxSize + 2})
        EXPECT_EQ(FFT::Create(n), nullptr) << n;
    for (std::uint32_t n : {2u, 6u, 10u})
        EXPECT_NE(FFT::Create(n), nullptr) << n;

    const std::uint32_t n = 64;
    auto fft = MakeFft(n);
    ASSERT_NE(fft, nullptr);
    const AlignedBuffer shortInput = RandomSignal(n - 1, 3);
    const AlignedBuffer input = RandomSignal(n, 3);

    // The outputs are prefilled with 99, so the check proves that zeros were written rather than
    // the buffers being left alone.
    std::vector<float> magnitudes(8, 99.0f), offsets(8, 99.0f);
    // An input one sample short of the size gives all-zero magnitudes and offsets rather than a
    // partial transform.
    fft->ForwardMagnitude(shortInput, magnitudes.data(), offsets.data(), 8);
    EXPECT_EQ(magnitudes, std::vector<float>(8, 0.0f));
    EXPECT_EQ(offsets, std::vector<float>(8, 0.0f));

    // More bins than the spectrum has: the extra ones read 0.
    std::vector<float> wide(n, 99.0f), wideOffsets(n, 99.0f);
    fft->ForwardMagnitude(input, wide.data(), wideOffsets.data(), static_cast<int>(n));
    for (std::uint32_t k = n / 2 + 1; k < n; ++k)
    {
        ASSERT_EQ(wide[k], 0.0f) << k;
        ASSERT_EQ(wideOffsets[k], 0.0f) << k;
    }

    AlignedBuffer shortOutput(n - 1);
    // Prefilled with 5: an output shorter than N must be zeroed over its own length.
    std::fill(shortOutput.data, shortOutput.data + n - 1, 5.0f);
    fft->Forward(input, shortOutput);
    EXPECT_TRUE(std::all_of(shortOutput.data, shortOutput.data + n - 1, [](float v) { return v == 0.0f; }));

    AlignedBuffer output(n);
    std::fill(output.data, output.data + n, 5.0f);
    // A short input to Inverse zeroes the whole full-size output.
    fft->Inverse(shortInput, output);
    EXPECT_TRUE(std::all_of(output.data, output.data + n, [](float v) { return v == 0.0f; }));
}

TEST(FFTTest, TransformsAllocateNothing)
{
    const std::uint32_t n = 8192;
    auto fft = MakeFft(n);
    ASSERT_NE(fft, nullptr);
    const AlignedBuffer x = RandomSignal(n, 5);
    AlignedBuffer spectrum(n), back(n);
    std::vector<float> magnitudes(1024), offsets(1024);

    // The FFT object, buffers and vectors are all made before the counter starts, so only the
    // three transform calls fall inside the counted span.
    testsupport::AllocationCounter counter;
    fft->ForwardMagnitude(x, magnitudes.data(), offsets.data(), 1024);
    fft->Forward(x, spectrum);
    fft->Inverse(spectrum, back);
    EXPECT_EQ(counter.Stop(), 0u);
}

TEST(FFTTest, ObjectsOnSeveralThreadsAgreeWithOneThread)
{
    // Plans are made and destroyed on every thread at once (the planner is
    // guarded) and transforms then run concurrently on separate objects.
    const std::uint32_t sizes[] = {4096, 8192};
    std::vector<AlignedBuffer> inputs;
    std::vector<std::vector<float>> expected;
    for (std::uint32_t n : sizes)
    {
        // Seeding with the size gives the two sizes different inputs.
        inputs.push_back(RandomSignal(n, n));
        auto fft = MakeFft(n);
        ASSERT_NE(fft, nullptr);
        // The references are computed on one thread before any worker starts; inputs and expected
        // are only read afterwards.
        expected.push_back(Magnitudes(*fft, inputs.back()));
    }

    constexpr int kThreads = 4;
    // Each thread counts into its own slot, so no element is written by two threads, and the
    // counts are read only after every join.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
            {
                // The thread index offsets the alternation so the sizes are mixed in every round;
                // e.g. in round 0, threads 0 and 2 use 4096 and threads 1 and 3 use 8192, so both
                // sizes' plans are made at once.
                const std::size_t which = static_cast<std::size_t>(round + t) % 2;
                auto fft = FFT::Create(sizes[which]);
                // A failed Create counts as a mismatch, and the comparison is exact vector
                // equality.
                if (fft == nullptr || Magnitudes(*fft, inputs[which]) != expected[which])
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST(FFTTest, TransformsLeaveTheUpperHalvesOfTheVectorRegistersClear)
{
    // SSE code run while those halves are in use runs slower until they are
    // cleared (the splitter's band filters after the tracker's magnitudes
    // took 1.4 times as long). Bin counts with and without a remainder of
    // the eight-bin moves.
    if (!CanTellUpperHalvesInUse())
        GTEST_SKIP() << "this processor has no AVX2 or cannot tell whether the upper halves are in use";
    for (std::uint32_t n : {256u, 8192u})
    {
        SCOPED_TRACE(n);
        auto fft = MakeFft(n);
        ASSERT_NE(fft, nullptr);
        const AlignedBuffer x = RandomSignal(n, 17);
        std::vector<float> magnitudes(n / 2), offsets(n / 2), re(n / 2 + 1), im(n / 2 + 1);
        AlignedBuffer back(n);
        // n/2 bins is a multiple of eight and n/2 - 3 is not; e.g. n = 256 gives 128 and 125 =
        // 15·8 + 5.
        for (const int bins : {static_cast<int>(n / 2), static_cast<int>(n / 2) - 3})
        {
            fft->ForwardMagnitude(x, magnitudes.data(), offsets.data(), bins);
            // Checked after each call separately, so a failure names the call that left the halves
            // in use.
            EXPECT_FALSE(UpperHalvesInUse()) << "after ForwardMagnitude of " << bins << " bins";
        }
        fft->ForwardSplit(x, re.data(), im.data());
        EXPECT_FALSE(UpperHalvesInUse()) << "after ForwardSplit";
        fft->InverseSplit(re.data(), im.data(), back);
        EXPECT_FALSE(UpperHalvesInUse()) << "after InverseSplit";
    }
}
