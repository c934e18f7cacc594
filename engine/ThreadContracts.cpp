/*
 * Counts per thread how many AudioThreadMarks are alive; a thread is the audio thread while its
 * count is positive.
 */
#include "engine/ThreadContracts.h"

namespace threads
{
namespace
{
thread_local int audioMarks = 0;
} // namespace

bool IsAudioThread() noexcept
{
    return audioMarks > 0;
}

bool IsMessageThreadOrNone() noexcept
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread();
}

AudioThreadMark::AudioThreadMark() noexcept
{
    ++audioMarks;
}

AudioThreadMark::~AudioThreadMark()
{
    --audioMarks;
}
} // namespace threads
