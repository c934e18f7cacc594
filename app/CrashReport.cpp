#include "app/CrashReport.h"

#include "app/ExternalAudioSystem.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace
{
constexpr int kSignals[] = { SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS };
constexpr int kSignalCount = static_cast<int>(sizeof(kSignals) / sizeof(kSignals[0]));

std::atomic<CrashReportTarget*> currentTarget { nullptr };
// Set by the first report, so that threads crashing together write one.
std::atomic<bool> reportWritten { false };

std::mutex installMutex;
int installCount = 0; // guarded by installMutex
// The dispositions the handler replaced; written before the handler is
// installed for that signal and not changed while it is.
struct sigaction previous[kSignalCount];
bool replaced[kSignalCount] = {}; // guarded by installMutex

void WriteAll(int fd, const char* text, std::size_t length)
{
    while (length > 0)
    {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void WriteText(int fd, const char* text)
{
    WriteAll(fd, text, std::strlen(text));
}

int IndexOf(int signalNumber)
{
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signalNumber)
            return i;
    return -1;
}

void HandleFatalSignal(int signalNumber, siginfo_t*, void*)
{
    const int savedErrno = errno;

    CrashReportTarget* target = currentTarget.load(std::memory_order_acquire);
    if (target != nullptr && !reportWritten.exchange(true))
        CrashReport::Write(*target);

    // Back to what was there before, and the signal again: it stays blocked
    // while this handler runs and is delivered as the handler returns.
    const int index = IndexOf(signalNumber);
    if (index >= 0)
        ::sigaction(signalNumber, &previous[index], nullptr);
    else
        ::signal(signalNumber, SIG_DFL);
    errno = savedErrno;
    ::raise(signalNumber);
}

bool IsDefault(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool IsOurs(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &HandleFatalSignal;
}
} // namespace

void CrashReport::Install()
{
    const std::lock_guard<std::mutex> lock(installMutex);
    if (installCount++ > 0)
        return;

    // The first backtrace of a process loads the unwinder (which allocates):
    // do it here, not in the handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    for (int i = 0; i < kSignalCount; ++i)
    {
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || !IsDefault(current))
            continue; // someone else handles or ignores it

        previous[i] = current;
        struct sigaction action {};
        action.sa_sigaction = &HandleFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO; // no restart after an interrupted call
        replaced[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

void CrashReport::Uninstall()
{
    const std::lock_guard<std::mutex> lock(installMutex);
    if (installCount == 0 || --installCount > 0)
        return;

    for (int i = 0; i < kSignalCount; ++i)
    {
        if (!replaced[i])
            continue;
        replaced[i] = false;
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) == 0 && IsOurs(current))
            ::sigaction(kSignals[i], &previous[i], nullptr);
    }
}

void CrashReport::SetTarget(CrashReportTarget* target)
{
    currentTarget.store(target, std::memory_order_release);
}

void CrashReport::ClearTarget(CrashReportTarget* target)
{
    CrashReportTarget* expected = target;
    currentTarget.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool CrashReport::IsHandling(int signalNumber)
{
    struct sigaction current {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && IsOurs(current);
}

void CrashReport::Write(const CrashReportTarget& target)
{
    const int fd = target.logDescriptor.load(std::memory_order_acquire);
    if (fd < 0)
        return;

    WriteText(fd, "Crash:\r\n");

    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    WriteText(fd, "\r\n");

    if (const ExternalAudioSystem* audio = target.audioSystem.load(std::memory_order_acquire))
    {
        char description[ExternalAudioSystem::kDescriptionCapacity];
        const int length = audio->WriteDescription(description, static_cast<int>(sizeof(description)));
        WriteAll(fd, description, static_cast<std::size_t>(length));
        WriteText(fd, "\r\n");
    }
    else
    {
        WriteText(fd, "No audio system\r\n");
    }
}
