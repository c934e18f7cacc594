/*
 * Answers the platform's queries: a system name fixed per build, a message-thread test that never
 * creates the message manager, and wall-clock milliseconds.
 */
#include "engine/EngineHost.h"

#include <juce_events/juce_events.h>

#include <chrono>

juce::String MacPlatform::GetName() const
{
#if JUCE_LINUX
    return "Linux";
#elif JUCE_MAC
    return "Mac";
#else
    return juce::SystemStats::getOperatingSystemName();
#endif
}

bool MacPlatform::IsMessageThread() const
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

std::int64_t MacPlatform::GetMillisecondCounter() const
{
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Splits the microseconds into whole seconds and remainder; 1500123456 µs gives 1500 s and
    // 123456 µs, so 1500123 ms.
    return MillisecondsAt(now / 1000000, now % 1000000);
}
