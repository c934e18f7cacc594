#pragma once

// The controller's log file: one file per product and mode in the user
// data folder, cut to its last 128 KiB when it is opened, with a header of
// asterisks, the welcome line and the start date (the framework's file
// logger writes the header), then one line per message.
//
// Threads: Open on the message thread at start-up; WriteLine and Write from
// any thread but the audio thread (the file logger takes its own
// lock).

#include <juce_core/juce_core.h>

#include <memory>

class ControllerLog
{
public:
    static constexpr juce::int64 kSizeLimit = 131072; // bytes kept at start-up

    // The level words of Write, for 0 to 4; other levels are held to that range.
    static constexpr int kInfo = 0;
    static constexpr int kWarning = 1;
    static constexpr int kError = 2;
    static constexpr int kNotification = 3;
    static constexpr int kComment = 4;

    ControllerLog();
    ~ControllerLog();

    // Opens `file` (cut to its last kSizeLimit bytes from a line break) and
    // writes the header with `welcome`.
    void Open(const juce::File& file, const juce::String& welcome);

    // Appends `text` as one line (messagetext::Line: control characters,
    // line breaks among them, escaped; cut at kLineLength characters);
    // nothing before Open.
    void WriteLine(const juce::String& text);
    // Appends "<level word>: <text>" ("Info", "Warning", "Error",
    // "Notification", "Comment").
    void Write(int level, const juce::String& text);

    juce::FileLogger* GetLogger() const noexcept { return logger.get(); }

private:
    std::unique_ptr<juce::FileLogger> logger;
};
