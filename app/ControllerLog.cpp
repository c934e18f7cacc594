#include "app/ControllerLog.h"

#include "engine/MessageText.h"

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
    // One message, one line: a name or path it quotes cannot begin a line
    // of its own, and a text read from a file cannot make it a wall.
    if (logger != nullptr)
        logger->logMessage(messagetext::Line(text.trimCharactersAtEnd("\r\n")));
}

void ControllerLog::Write(int level, const juce::String& text)
{
    const int index = std::clamp(level, 0, static_cast<int>(std::size(kLevelWords)) - 1);
    WriteLine(juce::String(kLevelWords[index]) + ": " + text);
}
