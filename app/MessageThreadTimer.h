#pragma once

// A timer whose callback runs on the framework's message thread and which
// any thread may stop and destroy.
//
// A plain juce::Timer may not be stopped or destroyed off the message thread
// while it runs: the framework picks the timer under its own lock, lets the
// lock go, and only then calls it back, so a callback can be running, or
// about to start on an object being destroyed, while another thread stops
// it. Hosted as a plug-in that other thread is the host's: it creates,
// prepares and destroys the processor on a thread of its own while the
// framework's message thread runs the timers.
//
// Hand-over
//   The framework's timer is a small core object that holds the callback
//   and a mutex. A callback runs under the mutex and only while the core is
//   not stopped; Stop takes the mutex (so it waits for a callback that is
//   running), marks the core stopped and stops the framework's timer. After
//   Stop no callback of this timer runs or starts, from any thread's view.
//   The core itself may still be picked by a dispatch that has not reached
//   it yet, so the destructor of a timer that is not on the message thread
//   hands the core to the message thread, which deletes it after whatever
//   message it is running; a message that is never delivered deletes the
//   core when the framework drops it. On the message thread itself (or with
//   no message manager) the core is deleted at once.
//
// Threads: Start, Stop, IsRunning and destruction from any thread, but never
// Stop or destruction from inside the callback (it would wait for itself).

#include <atomic>
#include <functional>

class MessageThreadTimer
{
public:
    explicit MessageThreadTimer(std::function<void()> callback);
    // Stops the timer first.
    ~MessageThreadTimer();

    MessageThreadTimer(const MessageThreadTimer&) = delete;
    MessageThreadTimer& operator=(const MessageThreadTimer&) = delete;

    // Calls back every `intervalMs` milliseconds from now on (restarts the
    // count when running).
    void Start(int intervalMs);
    // Returns once no callback runs and none will start.
    void Stop();
    bool IsRunning() const { return running.load(std::memory_order_relaxed); }

private:
    class Core;
    Core* core;
    std::atomic<bool> running { false };
};
