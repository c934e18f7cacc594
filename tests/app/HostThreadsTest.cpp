// The plug-in processor as a plug-in host drives it on Linux: created,
// prepared and destroyed on the host's own thread while the framework's
// message thread, a thread of its own, runs the controller's timer and with
// it the commands that load the default modules on their own threads. Built
// with -DTONEWIRE_SANITIZE=thread this is the race test of creation,
// preparation and destruction against the timer and the commands.

#include "tests/app/AppTestSupport.h"
#include "tests/support/WorkWatch.h"

#include "app/MessageThreadTimer.h"
#include "app/Tw2AudioProcessor.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace juce
{
// The framework's Linux message dispatch, as its plug-in wrappers call it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using apptest::ScopedUserHome;

// The framework's message thread as the plug-in wrappers run it: a thread
// that dispatches messages (timer callbacks among them) until it stops.
// While it lives, the test's own thread plays the host's.
class PluginMessageThread : public juce::Thread
{
public:
    PluginMessageThread() : juce::Thread("plug-in message thread")
    {
        startThread();
        testsupport::WaitUntil([&] { return ready.wait(0); });
    }

    ~PluginMessageThread() override
    {
        juce::Thread::sleep(50); // lets the last deferred deletions through
        stopThread(-1);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        ready.signal();
        while (!threadShouldExit())
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(1);
    }

private:
    juce::WaitableEvent ready;
};

// Stop, from another thread, waits for the callback that is running and lets
// no other start: nothing of the callback runs after Stop has returned.
TEST(HostThreads, ATimerStoppedOffTheMessageThreadCallsBackNoMore)
{
    PluginMessageThread messageThread;
    std::atomic<int> calls { 0 };
    std::atomic<bool> stopped { false };
    std::atomic<int> lateCalls { 0 };
    auto timer = std::make_unique<MessageThreadTimer>([&] {
        ++calls;
        juce::Thread::sleep(5); // long enough for Stop to arrive mid-callback
        if (stopped.load())
            ++lateCalls;
    });
    timer->Start(1);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return calls.load() >= 20; }, testsupport::WorkWatch(), {}, 1))
        << "the timer stopped calling back after " << calls.load() << " calls";
    timer->Stop();
    stopped.store(true);
    EXPECT_FALSE(timer->IsRunning());
    juce::Thread::sleep(30);
    EXPECT_EQ(lateCalls.load(), 0);
    timer.reset(); // off the message thread: its core goes to the message thread
}

TEST(HostThreads, CreatePrepareAndDestroyOnTheHostsThreadWhileTheMessageThreadTicks)
{
    ScopedUserHome home;
    PluginMessageThread messageThread;
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    juce::MidiBuffer midi;

    for (int cycle = 0; cycle < 30; ++cycle)
    {
        SCOPED_TRACE(cycle);
        auto processor = std::make_unique<Tw2AudioProcessor>(Tw2AudioProcessor::TakeInstanceNumber());
        const double rate = rates[cycle % 3];
        processor->setRateAndBufferSizeDetails(rate, 256);
        processor->prepareToPlay(rate, 256);

        // Cycles of different lengths catch the timer and the loader threads
        // at different points: before the first tick, while the default
        // modules load, after.
        const int lifeMs = (cycle * 37) % 260;
        for (int lived = 0; lived < lifeMs; lived += 10)
        {
            midi.clear();
            processor->processBlock(block, midi);
            juce::Thread::sleep(10);
        }

        // A rate change, then the host lets the plug-in go.
        processor->releaseResources();
        processor->prepareToPlay(rates[(cycle + 1) % 3], 256);
        midi.clear();
        processor->processBlock(block, midi);
        processor.reset();
    }

    const juce::StringArray log = apptest::ReadLogLines(home.GetLogFile());
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log[log.size() - 1].endsWith("Destroying interface")) << log[log.size() - 1];
}
} // namespace
