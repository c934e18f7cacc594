#include "app/CommandQueue.h"

#include "app/ControllerLog.h"
#include "engine/ThreadContracts.h"

// ----- Commands -----

ThreadedControllerCommand::ThreadedControllerCommand(const juce::String& threadName) : juce::Thread(threadName) {}

ThreadedControllerCommand::~ThreadedControllerCommand()
{
    // The controller stops a running command before deleting it; this only
    // keeps the thread from outliving its object when someone else did not.
    stopThread(-1);
}

juce::String ThreadedControllerCommand::Invoke()
{
    if (startThread())
        return {};
    done.store(true, std::memory_order_release);
    return "Could not start the thread \"" + getThreadName() + "\"";
}

juce::String ThreadedControllerCommand::GetResult()
{
    return IsFinished() ? result : juce::String();
}

void ThreadedControllerCommand::Stop()
{
    signalThreadShouldExit();
    waitForThreadToExit(-1);
}

void ThreadedControllerCommand::run()
{
    result = Run();
    done.store(true, std::memory_order_release);
}

// ----- Queue -----

CommandQueue::CommandQueue(ControllerLog& logToUse) : log(logToUse) {}

CommandQueue::~CommandQueue() = default;

void CommandQueue::Post(std::unique_ptr<ControllerCommand> command)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (command == nullptr)
        return;

    std::unique_ptr<ControllerCommand> dropped;
    {
        const juce::SpinLock::ScopedLockType scoped(lock);
        if (writePosition - readPosition >= static_cast<std::uint64_t>(kMaxQueued))
        {
            // Full: the oldest request goes, the newest always gets in.
            dropped = std::move(slots[readPosition % kSlots]);
            ++readPosition;
        }
        slots[writePosition % kSlots] = std::move(command);
        ++writePosition;
    }
    // `dropped` is deleted here, outside the lock; it was never invoked.
}

int CommandQueue::GetNumQueued() const
{
    const juce::SpinLock::ScopedLockType scoped(lock);
    return static_cast<int>(writePosition - readPosition);
}

std::unique_ptr<ControllerCommand> CommandQueue::Take()
{
    const juce::SpinLock::ScopedLockType scoped(lock);
    if (readPosition == writePosition)
        return nullptr;
    std::unique_ptr<ControllerCommand> command = std::move(slots[readPosition % kSlots]);
    ++readPosition;
    return command;
}

void CommandQueue::Finish(std::unique_ptr<ControllerCommand> command)
{
    const juce::String result = command->GetResult();
    if (result.isNotEmpty())
        log.Write(ControllerLog::kError, result);
}

void CommandQueue::RunQueued()
{
    TONEWIRE_ASSERT_MESSAGE_THREAD();
    if (!running.empty() && running.back()->IsFinished())
    {
        std::unique_ptr<ControllerCommand> finished = std::move(running.back());
        running.pop_back();
        Finish(std::move(finished));
    }
    if (!running.empty())
        return; // nothing new starts while a command works

    // One pass: commands that these commands post wait for the next tick.
    for (int pending = GetNumQueued(); pending > 0; --pending)
    {
        std::unique_ptr<ControllerCommand> command = Take();
        if (command == nullptr)
            break;
        const juce::String error = command->Invoke();
        if (error.isNotEmpty())
            log.Write(ControllerLog::kError, error);
        if (!command->IsFinished())
        {
            running.push_back(std::move(command));
            break;
        }
        Finish(std::move(command));
    }
}

void CommandQueue::StopAll()
{
    for (auto& command : running)
    {
        command->Stop();
        Finish(std::move(command));
    }
    running.clear();

    // Never invoked: they are simply deleted.
    while (Take() != nullptr)
    {
    }
}
