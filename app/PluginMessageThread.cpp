#include "app/PluginMessageThread.h"

#include <juce_core/juce_core.h>

#include <sys/prctl.h>

namespace
{
// The name the framework gives the message thread it starts for a plug-in.
constexpr const char* kFrameworkThreadName = "JUCE Plugin Message Thread";
} // namespace

void RelaxPluginMessageThread()
{
    thread_local bool done = false;
    if (done)
        return;
    done = true;
    const juce::Thread* thread = juce::Thread::getCurrentThread();
    if (thread == nullptr || thread->getThreadName() != kFrameworkThreadName)
        return;
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(kPluginMessageThreadSlackMs) * 1000000UL, 0, 0, 0);
}
