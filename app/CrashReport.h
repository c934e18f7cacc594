#pragma once

// The crash report: when the process receives a fatal signal (SIGFPE,
// SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS), the current controller's log
// file receives "Crash:", the call stack (at most 128 frames, one line per
// frame, innermost first) and the audio bridge's description, or "No audio
// system". Then the signal goes on to the disposition that was there before,
// so a crash inside a host ends the way it would have ended without the
// plug-in: the report never kills the host itself.
//
// Signal safety: the handler allocates nothing, takes no lock and uses no
// stdio. It writes with write(2) into a descriptor that the controller opened
// ahead of time, formats the description itself, and lists the frames with
// backtrace_symbols_fd. The unwinder behind backtrace is loaded at
// installation, so the first backtrace inside the handler does not load a
// library.
//
// Hosts: the handler is installed only for signals whose disposition is the
// default one. A signal that the host (or anything loaded before) handles or
// ignores keeps its handler, and the report never runs for it. The last
// controller of the process to go puts back the dispositions it replaced,
// where the report's handler is still the one installed, so that no handler
// points into a plug-in that the host may unload.

#include <atomic>

class ExternalAudioSystem;

// What one controller gives the report. Written by the controller's
// construction and destruction (message thread), read by the handler.
struct CrashReportTarget
{
    // The log file, opened for appending; -1 while there is none.
    std::atomic<int> logDescriptor { -1 };
    // The controller's audio bridge; null while there is none.
    std::atomic<const ExternalAudioSystem*> audioSystem { nullptr };
};

class CrashReport
{
public:
    static constexpr int kMaxFrames = 128;

    // Counts the callers; the first installs the handler. Message thread.
    static void Install();
    // The last caller out puts back the replaced dispositions.
    static void Uninstall();

    // The target the next report writes to (the current controller's).
    static void SetTarget(CrashReportTarget* target);
    // Clears the current target when it is `target`.
    static void ClearTarget(CrashReportTarget* target);

    // Whether the report's handler is installed for `signalNumber` now.
    static bool IsHandling(int signalNumber);

    // The report's body, as the handler writes it: safe inside a signal
    // handler.
    static void Write(const CrashReportTarget& target);
};
