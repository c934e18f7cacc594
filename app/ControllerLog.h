#pragma once

// The controller's log file: one file per product and mode in the user
// data folder, with a header of asterisks, the welcome line and the start
// date, then one line per message, each ending in CR LF.
//
// The log is kept small, whatever the file holds and however much a run
// writes:
//   - at start a log of more than kSizeLimit bytes is cut to its last
//     kSizeLimit bytes, from the first line break in them on (a zero byte
//     before any line break leaves it as it is);
//   - a log of more than kGenerationLimit bytes is not cut: it is kept
//     whole as the earlier generation, "<name>.old.txt" beside it (in place
//     of an earlier one), and a new log is begun. This happens at start and
//     also during a run, when a message would take the log past the limit;
//     the new log's first line names the earlier one.
// So the log and its earlier generation hold at most about twice
// kGenerationLimit bytes, and a link to a file of gigabytes is moved aside
// at start, never appended to.
//
// The log is only ever a regular file (a link to one counts). It is opened
// without waiting, and judged by what was opened: a FIFO would block the
// start (and a host that loads the plug-in) for ever, and a device could
// take lines without end. Something else in its place, or a file that
// cannot be opened, is named in one line on the standard error stream, and
// the run keeps no log; the start goes on.
//
// One descriptor stays open for the run, and keeps its number when a new
// generation begins, so that the crash report (app/CrashReport.h) can write
// to it from a signal handler. A log file removed during the run is begun
// again at the next message, which says so.
//
// Threads: Open on the message thread at start-up; WriteLine and Write from
// any thread but the audio thread (one lock makes each message one
// uninterrupted write).

#include <juce_core/juce_core.h>

#include <mutex>

class ControllerLog
{
public:
    static constexpr juce::int64 kSizeLimit = 131072; // bytes kept at start-up
    static constexpr juce::int64 kGenerationLimit = juce::int64 { 4 } << 20;

    // The level words of Write, for 0 to 4; other levels are held to that range.
    static constexpr int kInfo = 0;
    static constexpr int kWarning = 1;
    static constexpr int kError = 2;
    static constexpr int kNotification = 3;
    static constexpr int kComment = 4;

    ControllerLog();
    ~ControllerLog();
    ControllerLog(const ControllerLog&) = delete;
    ControllerLog& operator=(const ControllerLog&) = delete;

    // Opens `file` (cut or moved aside as above) and writes the header with
    // `welcome`. Without a usable file, says so on the standard error
    // stream and keeps no log.
    void Open(const juce::File& file, const juce::String& welcome);

    // Appends `text` as one line (messagetext::Line: control characters,
    // line breaks among them, escaped; cut at kLineLength characters);
    // nothing before Open or without a log.
    void WriteLine(const juce::String& text);
    // Appends "<level word>: <text>" ("Info", "Warning", "Error",
    // "Notification", "Comment").
    void Write(int level, const juce::String& text);

    // The log's descriptor, opened for appending, for the crash report; -1
    // without a log. It stays valid, with the same number, until the log is
    // destroyed.
    int GetDescriptor() const noexcept { return descriptor; }

    // Where the earlier generation of `file` is kept: "<name>.old.txt".
    static juce::File EarlierGeneration(const juce::File& file);

private:
    // Appends `bytes` whole, after beginning a new generation when they
    // would take the log past kGenerationLimit. Under `mutex`.
    void Append(const juce::String& bytes);
    // Moves the log aside as the earlier generation (unless that happened
    // already through another descriptor) and puts a new log under this
    // descriptor's number. False when there is no new log. Under `mutex`.
    bool BeginNextGeneration();
    // Puts a new log under the descriptor's number where the file was
    // removed. False when it cannot be made. Under `mutex`.
    bool BeginAgain();

    std::mutex mutex;
    juce::File file;
    int descriptor = -1;
    juce::int64 size = 0;  // of the file under the descriptor, as far as this log wrote it
    bool stopped = false; // a new generation could not be begun
};
