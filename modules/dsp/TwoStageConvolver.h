#pragma once

// Zero-latency convolution with a long impulse at a small block size, the
// long tail computed once per tail block, optionally on a thread of its own.
//
// The impulse is split into three consecutive spans, each convolved by a
// PartitionedConvolver:
//   head             samples 0 .. T-1, block H, straight into the output;
//   first tail       samples T .. 2T-1, block H, one head block at a time
//                    while a tail block of input accumulates; played back
//                    during the next tail block;
//   background tail  samples 2T onward, block T, once per T input samples;
//                    played back one tail block after that.
// H (head block) and T (tail block) are powers of two. Each tail span starts
// exactly as many samples into the impulse as collecting its input delays
// it, so the sum of the three is the exact convolution, without latency.
//
// Background tail hand-over (Convolver)
//
//   At the end of every tail block the stream thread (the audio thread)
//   needs the background result of the block before and hands the block
//   just completed to the tail thread. The background input and output
//   buffers belong to the tail thread from StartBackgroundProcessing until
//   the tail thread has counted the job as finished (release store); the
//   stream thread touches them only after it has seen that count (acquire
//   load). One job is outstanding at most.
//
//   In real time the stream thread never waits without a bound: when the
//   job is not finished after the wait limit, the coming tail block plays
//   without its background part, and the block just completed is not handed
//   over; the late result, when it comes, is dropped. The next job first
//   feeds the background convolver one block of silence per block that was
//   not handed over (or forgets its history when that is more blocks than it
//   holds), so that the later output lines up with the input again: a tail
//   thread that falls behind costs a gap in the far tail, never a misaligned
//   one, and never a stalled audio thread.
//
//   Rendering offline (the owner's flag set: a host's bounce, the converter)
//   nothing is gained by dropping the tail, so the stream thread waits for
//   it without a bound: the output is the whole convolution, whatever the
//   machine's load. The flag is read at every wait; it may change between
//   blocks.
//
//   Wake-up and completion go through semaphores and atomics: the stream
//   thread takes no lock.
//
// Threads: Init, Reset, construction and destruction on the owner's
// preparing thread; Process on the stream thread; the background tail on
// the tail thread (Convolver) or inside Process (the base class).

#include "modules/dsp/PartitionedConvolver.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <semaphore>

class TwoStageConvolver
{
public:
    TwoStageConvolver() = default;
    virtual ~TwoStageConvolver() = default;

    TwoStageConvolver(const TwoStageConvolver&) = delete;
    TwoStageConvolver& operator=(const TwoStageConvolver&) = delete;

    // False only when a block size is 0. An empty impulse, or one that trims
    // to nothing (every trailing sample below 1e-6), gives true and silence.
    // The two sizes may come in either order: the smaller is the head's.
    // Allocates; not while Process may run.
    bool Init(std::uint64_t headBlockSize, std::uint64_t tailBlockSize, const float* ir, std::uint64_t irLength);

    // len samples in, len samples out, for any len; allocates nothing.
    void Process(const float* input, float* output, std::uint64_t len);

    // Frees everything; silent afterwards.
    void Reset();

    std::uint64_t GetHeadBlockSize() const { return headBlockSize; }
    std::uint64_t GetTailBlockSize() const { return tailBlockSize; }
    const PartitionedConvolver& GetHead() const { return head; }
    const PartitionedConvolver& GetFirstTail() const { return firstTail; }
    const PartitionedConvolver& GetBackgroundTail() const { return backgroundTail; }

protected:
    // Hands the background input to the background computation. The base
    // computes at once.
    virtual void StartBackgroundProcessing();
    // Whether the computation last started has finished (waiting for it at
    // most a bounded time); the base's has always finished.
    virtual bool WaitForBackgroundProcessing() { return true; }

    // The background computation itself: first the blocks of silence owed
    // for input that was never handed over, then the background input into
    // the background output. Runs on the tail thread for a Convolver. It
    // asks BackgroundStopRequested before every block it convolves and
    // leaves the rest undone once that is true (the convolver is going).
    void ComputeBackgroundTail();
    virtual bool BackgroundStopRequested() const { return false; }

private:
    std::uint64_t headBlockSize = 0; // H
    std::uint64_t tailBlockSize = 0; // T
    PartitionedConvolver head;
    PartitionedConvolver firstTail;
    AlignedBuffer firstTailOutput;        // being filled for the next tail block
    AlignedBuffer firstTailPrecalculated; // played during this tail block
    PartitionedConvolver backgroundTail;
    AlignedBuffer backgroundTailOutput;        // written by the background computation
    AlignedBuffer backgroundTailPrecalculated; // played during this tail block
    AlignedBuffer tailInput;                   // this tail block's input
    std::uint64_t tailInputFill = 0;
    std::uint64_t precalculatedPosition = 0;
    AlignedBuffer backgroundInput; // the completed tail block the computation reads
    AlignedBuffer backgroundSilence; // T zeros: the input of a block owed as silence

    // Stream thread: tail blocks not handed over since the last job, and
    // whether the outstanding job's result is already too late to play.
    std::uint64_t blocksNotHandedOver = 0;
    bool outstandingResultLate = false;
    // Written by the stream thread before StartBackgroundProcessing, read by
    // the computation.
    std::uint64_t silentBlocksOwed = 0;
};

// A two-stage convolver whose background tail runs on a thread of its own,
// started with the convolver and stopped by its destructor. The thread is
// never ended by force (it could hold a lock, or go on using the convolver
// freed under it): the destructor asks it to exit and waits until it has.
// A thread that waits for work leaves at once; one at work leaves after the
// block it is convolving.
class Convolver : public TwoStageConvolver
{
public:
    // How long the stream thread waits at most for a late background tail.
    static constexpr std::chrono::milliseconds kDefaultWaitLimit { 10 };

    // `renderingOffline` (the owner's, may be null: always real time) is
    // read by the stream thread at every wait and must outlive the
    // convolver's processing.
    explicit Convolver(std::chrono::microseconds waitLimit = kDefaultWaitLimit,
                       const std::atomic<bool>* renderingOffline = nullptr);
    ~Convolver() override;

    // Whether the stream thread now waits for the background tail without a
    // bound.
    bool IsRenderingOffline() const
    {
        return renderingOffline != nullptr && renderingOffline->load(std::memory_order_relaxed);
    }

    // Background computations finished so far (tests and benchmarks).
    std::uint64_t GetFinishedJobs() const { return finishedJobs.load(std::memory_order_acquire); }
    // Tail blocks that played without their background part.
    std::uint64_t GetLateTails() const { return lateTails.load(std::memory_order_relaxed); }

protected:
    void StartBackgroundProcessing() override;
    bool WaitForBackgroundProcessing() override;
    // The tail thread's work; a test may slow it down. A subclass that
    // overrides it calls StopBackgroundThread first in its own destructor.
    virtual void RunBackgroundJob() { ComputeBackgroundTail(); }
    bool BackgroundStopRequested() const override { return stopRequested.load(std::memory_order_relaxed); }
    // Asks the tail thread to finish and waits until it has, without a
    // bound (see above).
    void StopBackgroundThread();

private:
    class ConvolverBackgroundThread : public juce::Thread
    {
    public:
        explicit ConvolverBackgroundThread(Convolver& owner) : juce::Thread("Convolver tail"), owner(owner) {}
        void run() override;

    private:
        Convolver& owner;
    };

    const std::chrono::microseconds waitLimit;
    const std::atomic<bool>* const renderingOffline;
    std::uint64_t startedJobs = 0; // stream thread
    std::atomic<std::uint64_t> finishedJobs { 0 };
    std::atomic<std::uint64_t> lateTails { 0 };
    std::atomic<bool> streamWaiting { false };
    std::atomic<bool> stopRequested { false };
    std::counting_semaphore<1 << 30> wake { 0 };     // a job (or the exit) is there
    std::counting_semaphore<1 << 30> finished { 0 }; // a job finished while the stream waited
    bool threadStarted = false;
    std::unique_ptr<ConvolverBackgroundThread> thread; // last: stopped before the rest goes
};
