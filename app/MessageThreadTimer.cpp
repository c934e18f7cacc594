#include "app/MessageThreadTimer.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

class MessageThreadTimer::Core : public juce::Timer
{
public:
    explicit Core(std::function<void()> f) : callback(std::move(f)) {}
    ~Core() override { stopTimer(); }

    void timerCallback() override
    {
        const std::lock_guard<std::mutex> lock(callbackMutex);
        if (!stopped)
            callback();
    }

    void Start(int intervalMs)
    {
        {
            const std::lock_guard<std::mutex> lock(callbackMutex);
            stopped = false;
        }
        startTimer(intervalMs);
    }

    void Stop()
    {
        {
            // Waits for a callback that is running now.
            const std::lock_guard<std::mutex> lock(callbackMutex);
            stopped = true;
        }
        stopTimer();
    }

private:
    std::mutex callbackMutex;
    bool stopped = true; // guarded by callbackMutex
    const std::function<void()> callback;
};

namespace
{
// Owns a timer on its way to the message thread; deleting the message (run or
// dropped undelivered) deletes the timer.
class DeleteOnMessageThread : public juce::MessageManager::MessageBase
{
public:
    explicit DeleteOnMessageThread(juce::Timer* t) : timer(t) {}
    void messageCallback() override { timer.reset(); }

private:
    std::unique_ptr<juce::Timer> timer;
};
} // namespace

MessageThreadTimer::MessageThreadTimer(std::function<void()> callback) : core(new Core(std::move(callback))) {}

MessageThreadTimer::~MessageThreadTimer()
{
    Stop();
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        delete core;
        return;
    }
    // A post that fails (the message loop was told to quit) drops the
    // message, and with it the core, at once.
    (new DeleteOnMessageThread(core))->post();
}

void MessageThreadTimer::Start(int intervalMs)
{
    running.store(true, std::memory_order_relaxed);
    core->Start(intervalMs);
}

void MessageThreadTimer::Stop()
{
    core->Stop();
    running.store(false, std::memory_order_relaxed);
}
