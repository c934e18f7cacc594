#pragma once

// The controller's command queue: requests to the controller as command
// objects, posted from the message thread and the GL thread and
// invoked one after another by the controller's 100 ms timer.
//
// A command is built by its producer with no controller attached; posting
// attaches the controller and hands the command over; the timer invokes it
// once and deletes it once it reports finished. A command that works on a
// thread of its own holds back every later command until it reports
// finished.
//
// The queue is a ring of kSlots owners under a short spin lock, so that the
// message thread and the GL thread may both post while
// the timer takes. Positions grow without bound; position p lives in slot
// p % kSlots. A full queue drops its oldest command (deleted, never
// invoked).
//
// Threads: Post and GetNumQueued from any thread but the host's render
// thread; RunQueued, HasRunning and StopAll on the message thread.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ControllerLog;
class TonewireInterface;

// A request to the controller.
class ControllerCommand
{
public:
    virtual ~ControllerCommand() = default;

    // Does the work, or starts it. The empty text means success; any other
    // text describes the failure and goes to the log.
    virtual juce::String Invoke() = 0;
    // Whether the work has ended. Asked right after Invoke and then once per
    // tick until true.
    virtual bool IsFinished() { return true; }
    // The failure text of work that went on after Invoke returned, read once
    // the command has finished; empty when there is none.
    virtual juce::String GetResult() { return {}; }
    // Ends work that is still going on, and returns only once it has ended.
    // The controller calls it at shut-down on a running command.
    virtual void Stop() {}

    // The controller the command was posted to; null until posted.
    TonewireInterface* interface = nullptr;
};

// A command that does its work on a thread of its own: Invoke starts the
// thread, which runs Run and sets the done flag as its last act.
class ThreadedControllerCommand : public ControllerCommand, protected juce::Thread
{
public:
    explicit ThreadedControllerCommand(const juce::String& threadName);
    // Waits for the thread if it is still running.
    ~ThreadedControllerCommand() override;

    juce::String Invoke() override;
    bool IsFinished() override { return done.load(std::memory_order_acquire); }
    juce::String GetResult() override;
    // Asks the thread to exit (Run should look at threadShouldExit) and
    // waits until it has.
    void Stop() override;

protected:
    // The work, on the command's thread; returns the failure text.
    virtual juce::String Run() = 0;

private:
    void run() override;

    juce::String result;
    std::atomic<bool> done { false };
};

class CommandQueue
{
public:
    static constexpr int kSlots = 100; // one stays free
    static constexpr int kMaxQueued = kSlots - 1;

    // Failure texts go to `log` as errors.
    explicit CommandQueue(ControllerLog& log);
    ~CommandQueue();

    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Queues the command and takes ownership (null is ignored). When 99
    // commands are waiting the oldest is dropped to make room.
    void Post(std::unique_ptr<ControllerCommand> command);
    int GetNumQueued() const;
    // Whether a command's work is still going on.
    bool HasRunning() const { return !running.empty(); }

    // The timer's step: the running command's completion, then, unless a
    // command still works, the commands queued now, one after another, until
    // one keeps working after its Invoke. Commands that these commands post
    // wait for the next step.
    void RunQueued();

    // Stops the running command and deletes the queued ones, which are never
    // invoked.
    void StopAll();

private:
    std::unique_ptr<ControllerCommand> Take();
    void Finish(std::unique_ptr<ControllerCommand> command);

    ControllerLog& log;
    mutable juce::SpinLock lock;
    std::array<std::unique_ptr<ControllerCommand>, kSlots> slots;
    std::uint64_t readPosition = 0;  // guarded by lock
    std::uint64_t writePosition = 0; // guarded by lock
    // Commands whose work goes on after Invoke; at most one. Message thread.
    std::vector<std::unique_ptr<ControllerCommand>> running;
};
