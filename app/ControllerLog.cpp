#include "app/ControllerLog.h"

#include <algorithm>
#include <iterator>

namespace
{
constexpr const char* kLevelWords[] = { "Info", "Warning", "Error", "Notification", "Comment" };
} // namespace

ControllerLog::ControllerLog() = default;
ControllerLog::~ControllerLog() = default;

void ControllerLog::Open(const juce::File& file, const juce::String& welcome)
{
    logger = std::make_unique<juce::FileLogger>(file, welcome, kSizeLimit);
}

void ControllerLog::WriteLine(const juce::String& text)
{
    if (logger != nullptr)
        logger->logMessage(text);
}

void ControllerLog::Write(int level, const juce::String& text)
{
    const int index = std::clamp(level, 0, static_cast<int>(std::size(kLevelWords)) - 1);
    WriteLine(juce::String(kLevelWords[index]) + ": " + text);
}
