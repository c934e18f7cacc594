/*
 * Runs one plug-in scan on its own std::thread. The thread and the scanner share a ScanState, so a
 * detached thread never depends on the Scan or scanner objects. The scanner's mutex guards only
 * the Scan pointer, and the state's own mutex guards `finished`. Deleting a Scan requests a stop,
 * then joins or detaches the thread.
 */
#include "app/PluginScanner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

// What the scan's thread shares with the scanner: it lives as long as either
// holds it, so that a thread left to end on its own still has it.
struct ScanState
{
    ScanStatusRing status;
    std::atomic<bool> stopRequested { false };
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false; // guarded by mutex; set as the thread's last act
};

struct PluginScanner::Scan
{
    Scan(PluginScanner::RegistryFactory makeRegistry, const juce::File& recordsFolder, const juce::String& folderList,
         bool rescan)
        : state(std::make_shared<ScanState>())
    {
        thread = std::thread([state = state, makeRegistry = std::move(makeRegistry), recordsFolder, folderList,
                              rescan] {
            juce::Thread::setCurrentThreadName("Plugin scanner thread");
            {
                // The registry is made and destroyed inside this block, so it is gone before
                // `finished` is set.
                std::unique_ptr<PluginRegistry> registry =
                    makeRegistry != nullptr ? makeRegistry() : MakeSystemPluginRegistry();
                if (registry != nullptr)
                    RunPluginScan(*registry, recordsFolder, folderList, rescan, state->status,
                                  [&state] { return state->stopRequested.load(std::memory_order_relaxed); });
            }
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
            state->ended.notify_all();
        });
    }

    ~Scan()
    {
        state->stopRequested.store(true);
        bool finished = false;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            // The predicate rechecks `finished` under the lock, so a notify sent before this wait
            // is not missed.
            finished = state->ended.wait_for(lock, std::chrono::milliseconds(kStopWaitMilliseconds),
                                             [this] { return state->finished; });
        }
        if (finished)
            thread.join();
        else
            thread.detach();
    }

    bool IsFinished() const
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->finished;
    }

    std::shared_ptr<ScanState> state;
    std::thread thread;
};

PluginScanner::PluginScanner(RegistryFactory factory) : makeRegistry(std::move(factory)) {}

PluginScanner::~PluginScanner()
{
    Stop();
}

bool PluginScanner::Start(const juce::File& recordsFolder, const juce::String& folderList, bool rescan)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // A finished scan that has not been collected also blocks a new start.
    if (scan != nullptr)
        return false;
    scan = std::make_unique<Scan>(makeRegistry, recordsFolder, folderList, rescan);
    return true;
}

bool PluginScanner::Exists() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return scan != nullptr;
}

bool PluginScanner::IsRunning() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return scan != nullptr && !scan->IsFinished();
}

bool PluginScanner::CollectFinished()
{
    std::unique_ptr<Scan> finished;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (scan == nullptr || !scan->IsFinished())
            return false;
        // Moved out under the lock so that the join happens outside it and the views' reads are
        // not held up.
        finished = std::move(scan);
    }
    finished.reset(); // joins a thread that has ended
    return true;
}

bool PluginScanner::PopStatusText(juce::String& text)
{
    std::shared_ptr<ScanState> state;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (scan == nullptr)
            return false;
        // The shared pointer is copied so that Pop can run outside the lock even if Stop deletes
        // the Scan meanwhile.
        state = scan->state;
    }
    return state->status.Pop(text);
}

std::unique_ptr<PluginScanner::Scan> PluginScanner::Take()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return std::move(scan);
}

void PluginScanner::Stop()
{
    // Deleted outside the lock: the views see no scan at once.
    Take().reset();
}
