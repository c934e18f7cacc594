/*
 * Convolves a long impulse with no latency by splitting it into a head, a first tail and a
 * background tail, and sums their outputs chunk by chunk in Process. Process feeds each chunk to
 * the head, adds the tails' precalculated outputs at the same offset, and stores the input in
 * tailInput. The first tail is convolved at every head block boundary, and the background tail
 * once per tail block. The base class computes the background tail inside Process. Convolver hands
 * it to a juce::Thread: the wake semaphore starts a job, and the finishedJobs count and the
 * finished semaphore report that it is done.
 */
#include "modules/dsp/TwoStageConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
// Init drops trailing impulse samples whose magnitude is below this, so that near-silent ends cost
// no partitions.
constexpr float kTrimThreshold = 1e-6f;

bool HasSamples(const AlignedBuffer& buffer)
{
    return buffer.size > 0;
}

void AddFloats(float* to, const float* from, std::uint64_t n)
{
    for (std::uint64_t i = 0; i < n; ++i)
        to[i] += from[i];
}
} // namespace

// ----- TwoStageConvolver -----

void TwoStageConvolver::Reset()
{
    // A zero tail block size, together with an empty tailInput, sends Process straight to the head
    // alone.
    headBlockSize = tailBlockSize = 0;
    head.Reset();
    firstTail.Reset();
    backgroundTail.Reset();
    firstTailOutput = AlignedBuffer();
    firstTailPrecalculated = AlignedBuffer();
    backgroundTailOutput = AlignedBuffer();
    backgroundTailPrecalculated = AlignedBuffer();
    tailInput = AlignedBuffer();
    backgroundInput = AlignedBuffer();
    backgroundSilence = AlignedBuffer();
    tailInputFill = 0;
    precalculatedPosition = 0;
    blocksNotHandedOver = 0;
    outstandingResultLate = false;
    silentBlocksOwed = 0;
}

bool TwoStageConvolver::Init(std::uint64_t headBlock, std::uint64_t tailBlock, const float* ir,
                             std::uint64_t irLength)
{
    // Reset comes first, so a call that returns false or finds an empty impulse leaves no state
    // from an earlier impulse.
    Reset();
    if (headBlock == 0 || tailBlock == 0)
        return false;
    if (ir == nullptr || irLength == 0)
        return true;
    while (irLength > 0 && std::fabs(ir[irLength - 1]) < kTrimThreshold)
        --irLength;
    if (irLength == 0)
        return true;

    // The arguments may come in either order: with (1024, 128) the head is built from 128 and the
    // tail from 1024.
    headBlockSize = NextPowerOfTwo(std::min(headBlock, tailBlock));
    tailBlockSize = NextPowerOfTwo(std::max(headBlock, tailBlock));
    const std::uint64_t t = tailBlockSize;
    const auto tailFloats = static_cast<std::uint32_t>(t);

    head.Init(headBlockSize, ir, std::min(irLength, t));
    if (irLength > t)
    {
        // Example with T = 1024 and 1500 impulse samples: the first tail gets samples 1024..1499,
        // and no background tail is built.
        firstTail.Init(headBlockSize, ir + t, std::min(irLength - t, t));
        firstTailOutput = AlignedBuffer(tailFloats);
        firstTailPrecalculated = AlignedBuffer(tailFloats);
    }
    if (irLength > 2 * t)
    {
        backgroundTail.Init(t, ir + 2 * t, irLength - 2 * t);
        backgroundTailOutput = AlignedBuffer(tailFloats);
        backgroundTailPrecalculated = AlignedBuffer(tailFloats);
        backgroundInput = AlignedBuffer(tailFloats);
        backgroundSilence = AlignedBuffer(tailFloats);
    }
    // tailInput exists only when some tail span does; Process checks its size to decide whether
    // the tail logic runs at all.
    if (HasSamples(firstTailPrecalculated) || HasSamples(backgroundTailPrecalculated))
        tailInput = AlignedBuffer(tailFloats);
    tailInputFill = 0;
    precalculatedPosition = 0;
    return true;
}

void TwoStageConvolver::Process(const float* input, float* output, std::uint64_t len)
{
    if (!HasSamples(tailInput) || len == 0)
    {
        head.Process(input, output, len);
        return;
    }

    const std::uint64_t h = headBlockSize;
    const std::uint64_t t = tailBlockSize;
    std::uint64_t done = 0;
    while (done < len)
    {
        // f is the position within the current tail block; precalculatedPosition moves in step
        // with it, and both return to 0 at T.
        const std::uint64_t f = tailInputFill;
        // Chunks never cross a head block boundary, as the head's own do:
        // the head works chunk by chunk as it would over the whole call.
        const std::uint64_t n = std::min(len - done, h - f % h);
        // Since T is a multiple of H, a chunk that stops at a head block boundary also never
        // crosses a tail block boundary. Example with H = 64, f = 100 and 200 samples left: f % H
        // is 36, so n = 28 and the fill reaches 128.
        head.Process(input + done, output + done, n);

        if (HasSamples(firstTailPrecalculated))
            AddFloats(output + done, firstTailPrecalculated.data + precalculatedPosition, n);
        if (HasSamples(backgroundTailPrecalculated))
            AddFloats(output + done, backgroundTailPrecalculated.data + precalculatedPosition, n);
        precalculatedPosition += n;

        std::memcpy(tailInput.data + f, input + done, static_cast<std::size_t>(n) * sizeof(float));
        tailInputFill = f + n;
        const std::uint64_t fill = tailInputFill;

        if (HasSamples(firstTailPrecalculated) && fill % h == 0)
        {
            // The head has just transformed this very block: the first tail
            // takes its spectrum rather than transforming it again.
            if (const SplitSpectrum* spectrum = head.CompletedBlockSpectrum())
                firstTail.ProcessBlock(*spectrum, firstTailOutput.data + fill - h);
            else
                firstTail.Process(tailInput.data + fill - h, firstTailOutput.data + fill - h, h);
            // At the end of a tail block, the output collected during it becomes the one played in
            // the next tail block.
            if (fill == t)
                std::swap(firstTailOutput, firstTailPrecalculated);
        }

        // These size checks let the background step run only with the buffers Init allocates for a
        // background tail.
        if (HasSamples(backgroundTailPrecalculated) && fill == t && backgroundInput.size == t
            && backgroundTailOutput.size == t)
        {
            if (WaitForBackgroundProcessing())
            {
                if (outstandingResultLate)
                {
                    // Its tail block has gone by already.
                    backgroundTailPrecalculated.Clear();
                    outstandingResultLate = false;
                }
                else
                {
                    // The finished result plays during the coming tail block, and the buffer it
                    // replaces becomes the next job's output buffer.
                    std::swap(backgroundTailOutput, backgroundTailPrecalculated);
                }
                std::memcpy(backgroundInput.data, tailInput.data, static_cast<std::size_t>(t) * sizeof(float));
                // This is set before the job starts because the computation reads it, possibly on
                // the tail thread.
                silentBlocksOwed = blocksNotHandedOver;
                blocksNotHandedOver = 0;
                StartBackgroundProcessing();
            }
            else
            {
                // The coming tail block plays without its background part;
                // this block's input is owed to the background as silence.
                backgroundTailPrecalculated.Clear();
                outstandingResultLate = true;
                // The cap is one more than the segment count, which is enough to make
                // ComputeBackgroundTail clear the history instead of feeding more silence.
                if (blocksNotHandedOver < backgroundTail.GetSegmentCount() + 1)
                    ++blocksNotHandedOver;
            }
        }

        if (fill == t)
        {
            tailInputFill = 0;
            precalculatedPosition = 0;
        }
        done += n;
    }
}

void TwoStageConvolver::StartBackgroundProcessing()
{
    ComputeBackgroundTail();
}

void TwoStageConvolver::ComputeBackgroundTail()
{
    const std::uint64_t t = tailBlockSize;
    // Example with 4 segments: owing 5 blocks clears the history, while owing 3 feeds three blocks
    // of silence, whose output the final Process call overwrites.
    if (silentBlocksOwed > backgroundTail.GetSegmentCount())
    {
        // Longer than the convolver remembers: all it held is silence now.
        backgroundTail.ClearHistory();
    }
    else
    {
        // The blocks that were never handed over, as silence; their output
        // is too late to play.
        backgroundSilence.Clear();
        for (std::uint64_t i = 0; i < silentBlocksOwed; ++i)
        {
            if (BackgroundStopRequested())
                return;
            backgroundTail.Process(backgroundSilence.data, backgroundTailOutput.data, t);
        }
    }
    silentBlocksOwed = 0;
    if (BackgroundStopRequested())
        return;
    // This runs last, so backgroundTailOutput ends up holding the result for the real input.
    backgroundTail.Process(backgroundInput.data, backgroundTailOutput.data, t);
}

// ----- Convolver -----

Convolver::Convolver(std::chrono::microseconds limit, const std::atomic<bool>* offline)
    : waitLimit(limit), renderingOffline(offline)
{
    // threadStarted records whether the thread really runs. A wait without a bound is allowed only
    // when it does.
    thread = std::make_unique<ConvolverBackgroundThread>(*this);
    threadStarted = thread->startThread();
}

Convolver::~Convolver()
{
    StopBackgroundThread();
}

void Convolver::StopBackgroundThread()
{
    // The thread is reset after it stops, so a second call, such as from a subclass destructor
    // followed by this one, does nothing.
    if (thread == nullptr)
        return;
    // The stop flag is set before waking the thread, so a job in progress stops at its next block.
    stopRequested.store(true, std::memory_order_relaxed);
    thread->signalThreadShouldExit();
    // This release wakes a thread blocked in wake.acquire so that it can see the exit request.
    wake.release();
    // No time-out: past one the framework would kill the thread. It may be
    // slow to leave only while a block is being convolved, or while a
    // loaded machine has not run it yet.
    thread->waitForThreadToExit(-1);
    thread.reset();
}

void Convolver::StartBackgroundProcessing()
{
    // startedJobs is read and written only on the stream thread, so a plain counter is enough.
    ++startedJobs;
    wake.release();
}

bool Convolver::WaitForBackgroundProcessing()
{
    if (finishedJobs.load() == startedJobs)
        return true;
    // Without a tail thread nothing would ever end an unbounded wait.
    const bool unbounded = threadStarted && IsRenderingOffline();
    // The deadline is fixed once, so repeated turns of the loop never stretch the wait past the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    // The tail thread releases finished only while this flag is set. After every wake the loop
    // rechecks the count, so a permit left over from an earlier wait that timed out costs only one
    // more turn.
    streamWaiting.store(true);
    while (finishedJobs.load() != startedJobs)
    {
        if (unbounded)
            finished.acquire();
        else if (!finished.try_acquire_until(deadline))
        {
            streamWaiting.store(false);
            // The job may have finished between the time-out and this check; it then counts as on
            // time.
            if (finishedJobs.load() == startedJobs)
                return true;
            lateTails.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    }
    streamWaiting.store(false);
    return true;
}

void Convolver::ConvolverBackgroundThread::run()
{
    while (!threadShouldExit())
    {
        owner.wake.acquire();
        if (threadShouldExit())
            return;
        owner.RunBackgroundJob();
        // The count is increased before the flag is checked, so a stream thread that set
        // streamWaiting afterwards sees the job as finished in its loop test.
        owner.finishedJobs.fetch_add(1);
        // exchange clears the flag, so each job adds at most one permit to finished.
        if (owner.streamWaiting.exchange(false))
            owner.finished.release();
    }
}
