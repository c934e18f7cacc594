// The partitioned convolver and the two-stage convolver against the
// textbook convolution: any impulse, any chunking, no latency; the spans of
// the three stages; the tail thread working once per tail block, never
// holding the stream up beyond its bound in real time, waited for offline,
// and stopping in time.

#include "DspTestSupport.h"
#include "modules/dsp/PartitionedConvolver.h"
#include "modules/dsp/TwoStageConvolver.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/WorkWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <semaphore>
#include <thread>

namespace
{
using dsptest::DirectConvolution;
using dsptest::MaxDifference;
using dsptest::Noise;

// Chunk lengths: a fixed length, or (0) a seeded mix of lengths.
std::vector<std::size_t> Chunks(std::size_t total, std::size_t fixed, std::uint32_t seed = 7)
{
    std::vector<std::size_t> chunks;
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> length(1, 300);
    for (std::size_t done = 0; done < total;)
    {
        const std::size_t n = std::min(total - done, fixed > 0 ? fixed : length(random));
        chunks.push_back(n);
        done += n;
    }
    return chunks;
}

template <typename Convolver>
std::vector<float> RunChunked(Convolver& convolver, const std::vector<float>& x, const std::vector<std::size_t>& chunks)
{
    std::vector<float> y(x.size(), 0.0f);
    std::size_t done = 0;
    for (const std::size_t n : chunks)
    {
        convolver.Process(x.data() + done, y.data() + done, n);
        done += n;
    }
    return y;
}

// Tolerance for float FFT convolution of unit noise with an impulse of
// `length` unit-noise samples.
double Tolerance(std::size_t length)
{
    return 2e-5 * (1.0 + std::sqrt(static_cast<double>(length))) * 10.0;
}

// Waits while the convolver's thread works until it has finished `jobs`.
::testing::AssertionResult WaitForJobs(const Convolver& convolver, std::uint64_t jobs)
{
    if (testsupport::WaitUntil([&] { return convolver.GetFinishedJobs() >= jobs; }, testsupport::WorkWatch(), {}, 1))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the background thread stopped after " << convolver.GetFinishedJobs()
                                         << " jobs of " << jobs;
}
} // namespace

TEST(PartitionedConvolver, EqualsDirectConvolutionUnderAnyChunking)
{
    struct Case
    {
        std::uint64_t block;
        std::size_t impulse;
    };
    for (const Case c : { Case { 1, 5 }, Case { 16, 16 }, Case { 16, 17 }, Case { 100, 1000 }, Case { 64, 3 } })
        for (const std::size_t fixed : { std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(c.block + 3),
                                         std::size_t(5000) })
        {
            SCOPED_TRACE("block " + std::to_string(c.block) + ", impulse " + std::to_string(c.impulse) + ", chunks "
                         + std::to_string(fixed));
            const auto h = Noise(c.impulse, 11 + static_cast<std::uint32_t>(c.impulse));
            const auto x = Noise(3000, 5);
            PartitionedConvolver convolver;
            convolver.Init(c.block, h.data(), h.size());
            const auto y = RunChunked(convolver, x, Chunks(x.size(), fixed));
            const auto expected = DirectConvolution(x, h);
            EXPECT_LT(MaxDifference(y, expected), Tolerance(c.impulse));
            // No latency: the very first sample is x0·h0.
            EXPECT_NEAR(y[0], x[0] * h[0], 1e-5);
        }
}

TEST(PartitionedConvolver, PartitionsTheTrimmedImpulse)
{
    struct Case
    {
        const char* what;
        std::uint64_t block;
        std::size_t length;
        std::size_t silentTail; // trailing samples below 1e-6
        std::uint64_t b, s, p;
    };
    const Case cases[] = {
        { "block 100 rounds up", 100, 1000, 0, 128, 256, 8 },
        { "block 1", 1, 3, 0, 1, 2, 3 },
        { "trimmed to 800", 256, 1000, 200, 256, 512, 4 },
        { "exactly 4 blocks", 64, 256, 0, 64, 128, 4 },
        { "one sample more", 64, 257, 0, 64, 128, 5 },
        { "one partition", 64, 64, 0, 64, 128, 1 },
        { "all below 1e-6", 64, 100, 100, 0, 0, 0 },
        { "block 0", 0, 100, 0, 0, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto h = Noise(c.length, 3);
        for (std::size_t i = c.length - c.silentTail; i < c.length; ++i)
            h[i] = 5e-7f;
        PartitionedConvolver convolver;
        convolver.Init(c.block, h.data(), h.size());
        EXPECT_EQ(convolver.GetBlockSize(), c.b);
        EXPECT_EQ(convolver.GetSegmentSize(), c.s);
        EXPECT_EQ(convolver.GetSegmentCount(), c.p);
        if (c.p == 0)
        {
            const auto x = Noise(500, 4);
            std::vector<float> y(x.size(), 1.0f);
            convolver.Process(x.data(), y.data(), y.size());
            EXPECT_EQ(*std::max_element(y.begin(), y.end()), 0.0f);
            EXPECT_EQ(*std::min_element(y.begin(), y.end()), 0.0f);
        }
    }
}

TEST(PartitionedConvolver, ABlockGivenItsSpectrumComesOutAsIfTransformedAgain)
{
    // Two convolvers of different impulses fed the same blocks: the second
    // given the first's spectrum of each block it completed (in chunks of
    // 1, 7 and the rest) puts out, to the bit, what it puts out when it
    // transforms the blocks itself. Blocks ended inside a call give no
    // spectrum.
    const auto h1 = Noise(300, 21);
    const auto h2 = Noise(500, 22);
    const auto x = Noise(64 * 12, 23);
    PartitionedConvolver first, given, own;
    first.Init(64, h1.data(), h1.size());
    given.Init(64, h2.data(), h2.size());
    own.Init(64, h2.data(), h2.size());
    std::vector<float> y(64), fromSpectrum(64), fromSamples(64);
    for (std::size_t block = 0; block < 12; ++block)
    {
        const float* in = x.data() + block * 64;
        first.Process(in, y.data(), 1);
        EXPECT_EQ(first.CompletedBlockSpectrum(), nullptr);
        first.Process(in + 1, y.data() + 1, 7);
        first.Process(in + 8, y.data() + 8, 56);
        const SplitSpectrum* spectrum = first.CompletedBlockSpectrum();
        ASSERT_NE(spectrum, nullptr) << block;
        given.ProcessBlock(*spectrum, fromSpectrum.data());
        own.Process(in, fromSamples.data(), 64);
        ASSERT_EQ(fromSpectrum, fromSamples) << "block " << block;
    }
}

TEST(TwoStageConvolver, SplitsTheImpulseIntoItsThreeSpans)
{
    const auto h = Noise(20000, 9);
    for (const bool reversed : { false, true })
    {
        TwoStageConvolver convolver;
        ASSERT_TRUE(reversed ? convolver.Init(8192, 256, h.data(), h.size())
                             : convolver.Init(256, 8192, h.data(), h.size()));
        EXPECT_EQ(convolver.GetHeadBlockSize(), 256u);
        EXPECT_EQ(convolver.GetTailBlockSize(), 8192u);
        // Head 0..8191 and first tail 8192..16383 in 256-sample partitions;
        // the background tail 16384..19999 in one 8192-sample partition.
        EXPECT_EQ(convolver.GetHead().GetSegmentCount(), 32u);
        EXPECT_EQ(convolver.GetFirstTail().GetSegmentCount(), 32u);
        EXPECT_EQ(convolver.GetFirstTail().GetBlockSize(), 256u);
        EXPECT_EQ(convolver.GetBackgroundTail().GetSegmentCount(), 1u);
        EXPECT_EQ(convolver.GetBackgroundTail().GetBlockSize(), 8192u);
    }

    TwoStageConvolver refused;
    EXPECT_FALSE(refused.Init(0, 8192, h.data(), h.size()));
    EXPECT_FALSE(refused.Init(256, 0, h.data(), h.size()));
    EXPECT_TRUE(refused.Init(256, 8192, h.data(), 0));
}

TEST(TwoStageConvolver, EqualsDirectConvolutionForEveryImpulseLengthAndChunking)
{
    // Head 4, tail 32: impulses within the head, reaching into the first
    // tail, and far into the background tail.
    for (const std::size_t length : { std::size_t(20), std::size_t(33), std::size_t(64), std::size_t(65),
                                      std::size_t(300) })
        for (const std::size_t fixed : { std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(35) })
        {
            SCOPED_TRACE("impulse " + std::to_string(length) + ", chunks " + std::to_string(fixed));
            const auto h = Noise(length, static_cast<std::uint32_t>(length));
            const auto x = Noise(2000, 6);
            TwoStageConvolver convolver;
            ASSERT_TRUE(convolver.Init(4, 32, h.data(), h.size()));
            const auto y = RunChunked(convolver, x, Chunks(x.size(), fixed));
            EXPECT_LT(MaxDifference(y, DirectConvolution(x, h)), Tolerance(length));
        }
}

TEST(Convolver, TailThreadComputesOncePerTailBlockAndMatchesDirectConvolution)
{
    struct Case
    {
        std::size_t length;
        std::uint64_t jobs; // for 4000 input samples in tail blocks of 256
    };
    for (const Case c : { Case { 200, 0 }, Case { 500, 0 }, Case { 1500, 15 } })
    {
        SCOPED_TRACE("impulse " + std::to_string(c.length));
        const auto h = Noise(c.length, 21);
        const auto x = Noise(4000, 22);
        Convolver convolver(std::chrono::seconds(5)); // a loaded machine never makes this test late
        ASSERT_TRUE(convolver.Init(16, 256, h.data(), h.size()));
        const auto y = RunChunked(convolver, x, Chunks(x.size(), 0));
        EXPECT_LT(MaxDifference(y, DirectConvolution(x, h)), Tolerance(c.length));
        // The job of the last complete tail block may still be running.
        EXPECT_TRUE(WaitForJobs(convolver, c.jobs));
        EXPECT_EQ(convolver.GetFinishedJobs(), c.jobs);
        EXPECT_EQ(convolver.GetLateTails(), 0u);
    }
}

namespace
{
// A convolver whose first background job waits for the test (held) or
// takes its time (slow, as on a loaded machine).
class HeldConvolver : public Convolver
{
public:
    HeldConvolver(std::chrono::microseconds limit, const std::atomic<bool>* offline = nullptr)
        : Convolver(limit, offline)
    {
    }
    ~HeldConvolver() override
    {
        release.release();
        StopBackgroundThread();
    }

    std::binary_semaphore release { 0 };
    bool holdFirst = true;
    std::chrono::milliseconds firstJobDelay { 0 };

protected:
    void RunBackgroundJob() override
    {
        if (first)
        {
            first = false;
            if (holdFirst)
                release.acquire();
            std::this_thread::sleep_for(firstJobDelay);
        }
        Convolver::RunBackgroundJob();
    }

private:
    bool first = true; // tail thread
};
} // namespace

// In real time a late tail costs a gap, never a stall or a misaligned
// tail; rendering offline the stream waits for it, however late (a wait
// limit of 0 would drop every tail that is not already done), and the
// output is the whole convolution.
TEST(Convolver, ALateTailCostsAGapInRealTimeAndIsWaitedForOffline)
{
    struct Case
    {
        const char* name;
        std::chrono::microseconds limit;
        bool offline;
    };
    for (const Case c : { Case { "real time, 5 ms", std::chrono::milliseconds(5), false },
                          Case { "real time, 0 us", std::chrono::microseconds(0), false },
                          Case { "offline, 0 us", std::chrono::microseconds(0), true } })
    {
        SCOPED_TRACE(c.name);
        constexpr std::size_t kTail = 64;
        const auto h = Noise(6 * kTail, 31);
        const auto x = Noise(12 * kTail, 32);
        const std::atomic<bool> offline { c.offline };
        HeldConvolver convolver(c.limit, &offline);
        if (c.offline)
        {
            // Not held (offline the stream would wait for the test): slow.
            convolver.holdFirst = false;
            convolver.firstJobDelay = std::chrono::milliseconds(50);
        }
        ASSERT_TRUE(convolver.Init(8, kTail, h.data(), h.size()));
        EXPECT_EQ(convolver.IsRenderingOffline(), c.offline);

        std::vector<float> y(x.size(), 0.0f);
        const auto block = [&](std::size_t k) {
            convolver.Process(x.data() + k * kTail, y.data() + k * kTail, kTail);
        };

        block(0); // hands block 0 over; its job is held or slow
        // Real time: the job is late, block 1 is not handed over, and the
        // block returns while the job is still held (a wait without bound
        // would never return here); offline: waited for.
        block(1);
        if (!c.offline)
            convolver.release.release();
        ASSERT_TRUE(WaitForJobs(convolver, 1));
        const std::uint64_t late = c.offline ? 0u : 1u;
        EXPECT_EQ(convolver.GetLateTails(), late);
        for (std::size_t k = 2; k < 12; ++k)
        {
            block(k); // from block 2 on, every block hands its input over
            ASSERT_TRUE(WaitForJobs(convolver, k));
        }
        EXPECT_EQ(convolver.GetLateTails(), late);

        // Offline the exact convolution. In real time head and first tail
        // exact throughout; the background tail missing in tail blocks 2
        // and 3 and, from block 4 on, the tail of an input whose block 1 was
        // silence.
        auto expected = DirectConvolution(x, h);
        if (!c.offline)
        {
            const std::vector<float> near(h.begin(), h.begin() + 2 * kTail);
            std::vector<float> far(h.size(), 0.0f);
            std::copy(h.begin() + 2 * kTail, h.end(), far.begin() + 2 * kTail);
            std::vector<float> withoutBlock1 = x;
            std::fill(withoutBlock1.begin() + kTail, withoutBlock1.begin() + 2 * kTail, 0.0f);
            expected = DirectConvolution(x, near);
            const auto farPart = DirectConvolution(withoutBlock1, far);
            for (std::size_t i = 4 * kTail; i < expected.size(); ++i)
                expected[i] += farPart[i];
        }
        EXPECT_LT(MaxDifference(y, expected), Tolerance(h.size()));
        for (const float v : y)
            ASSERT_TRUE(std::isfinite(v));
    }
}

namespace
{
// A convolver whose first job takes longer than any time-out a destructor
// could sensibly give it, and tells when it has ended.
class LongJobConvolver : public Convolver
{
public:
    LongJobConvolver(std::atomic<bool>& started, std::atomic<bool>& ended) : started(started), ended(ended) {}
    ~LongJobConvolver() override { StopBackgroundThread(); }

protected:
    void RunBackgroundJob() override
    {
        started.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        Convolver::RunBackgroundJob();
        ended.store(true);
    }

private:
    std::atomic<bool>& started;
    std::atomic<bool>& ended;
};

// What the second job of a StoppingJobConvolver did: how often it looked at
// the stop request, and the blocks it convolved (the looks answered no).
struct JobLooks
{
    std::atomic<int> looks { 0 };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> waiting { false }; // at its third look, for the request
};

// A convolver with no wait limit whose first job waits for the test (so that
// the blocks after it are owed to the second as silence), and whose second
// job, at its third look at the stop request, waits until the request is
// there: a job at work when its convolver goes.
class StoppingJobConvolver : public Convolver
{
public:
    explicit StoppingJobConvolver(JobLooks& second) : Convolver(std::chrono::microseconds(0)), second(second) {}
    ~StoppingJobConvolver() override
    {
        release.release();
        StopBackgroundThread();
    }

    std::binary_semaphore release { 0 };

protected:
    void RunBackgroundJob() override
    {
        if (++jobs == 1)
            release.acquire();
        Convolver::RunBackgroundJob();
    }
    bool BackgroundStopRequested() const override
    {
        if (jobs != 2)
            return Convolver::BackgroundStopRequested();
        if (++second.looks == 3)
        {
            second.waiting.store(true);
            testsupport::WaitUntil([this] { return Convolver::BackgroundStopRequested(); });
        }
        const bool stop = Convolver::BackgroundStopRequested();
        if (!stop)
            ++second.blocks;
        return stop;
    }

private:
    JobLooks& second;
    int jobs = 0; // tail thread
};
} // namespace

// The convolver is destroyed whether or not its thread is at work (the
// test would hang otherwise), and a job at work is waited for, never cut
// short by a kill with the convolver then freed under it; a job of many
// blocks leaves at its next block, counted, rather than being waited for
// whole.
TEST(Convolver, StopsWhileItsThreadWorks)
{
    const auto h = Noise(60000, 41);
    const auto x = Noise(8192 * 3, 42);
    for (const bool busy : { false, true })
    {
        auto convolver = std::make_unique<Convolver>();
        ASSERT_TRUE(convolver->Init(256, 8192, h.data(), h.size()));
        if (busy)
        {
            std::vector<float> y(x.size());
            for (std::size_t done = 0; done < x.size(); done += 256)
                convolver->Process(x.data() + done, y.data() + done, 256);
        }
        convolver.reset(); // returns: the thread was told to stop and stopped
    }

    std::atomic<bool> started { false }, ended { false };
    auto convolver = std::make_unique<LongJobConvolver>(started, ended);
    ASSERT_TRUE(convolver->Init(16, 64, h.data(), 200));
    std::vector<float> y(64);
    convolver->Process(x.data(), y.data(), 64); // hands the first tail block over
    ASSERT_TRUE(testsupport::WaitUntil([&] { return started.load(); }, testsupport::WorkWatch(), {}, 1))
        << "the long job did not start";
    convolver.reset();
    EXPECT_TRUE(ended.load());

    // A job of seven blocks (six owed as silence, then its input), asked to
    // stop after two: it convolves no further block.
    constexpr std::size_t kTail = 64;
    constexpr int kOwed = 6;
    JobLooks second;
    auto stopping = std::make_unique<StoppingJobConvolver>(second);
    ASSERT_TRUE(stopping->Init(8, kTail, h.data(), 10 * kTail)); // a background tail of 8 segments
    ASSERT_GE(stopping->GetBackgroundTail().GetSegmentCount(), static_cast<std::uint64_t>(kOwed));
    std::vector<float> out(kTail);
    for (int k = 0; k <= kOwed; ++k)
        stopping->Process(x.data() + k * kTail, out.data(), kTail); // the first job, then six late blocks
    ASSERT_EQ(stopping->GetLateTails(), static_cast<std::uint64_t>(kOwed));
    stopping->release.release();
    ASSERT_TRUE(WaitForJobs(*stopping, 1));
    stopping->Process(x.data() + (kOwed + 1) * kTail, out.data(), kTail); // hands the second job over
    testsupport::WaitUntil([&] { return second.waiting.load() || stopping->GetFinishedJobs() == 2; });
    EXPECT_TRUE(second.waiting.load()) << "the job did not look at the request between its blocks";
    stopping.reset();
    EXPECT_EQ(second.blocks.load(), 2) << "blocks convolved of " << kOwed + 1;
    EXPECT_EQ(second.looks.load(), 3);
}

TEST(Convolver, ProcessAllocatesNothing)
{
    const auto h = Noise(3000, 51);
    const auto x = Noise(2048, 52);
    std::vector<float> y(x.size());
    Convolver convolver(std::chrono::seconds(5));
    ASSERT_TRUE(convolver.Init(32, 512, h.data(), h.size()));
    testsupport::AllocationCounter counter;
    for (std::size_t done = 0; done < x.size(); done += 32)
        convolver.Process(x.data() + done, y.data() + done, 32);
    EXPECT_EQ(counter.Stop(), 0u);
}
