#include "app/ControllerLog.h"

#include "engine/MessageText.h"
#include "app/FactoryFiles.h"
#include "app/SettingsStore.h"
#include "engine/BoundedXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{
constexpr const char* kLevelWords[] = { "Info", "Warning", "Error", "Notification", "Comment" };

// What a file of this kind is, for a message: "is a FIFO" ...
juce::String DescribeNotRegular(const struct stat& status)
{
    if (S_ISFIFO(status.st_mode))
        return "is a FIFO";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return "is a device";
    if (S_ISDIR(status.st_mode))
        return "is a folder";
    return "is not a regular file";
}

// Opens the log for appending when it is a regular file, or makes it when
// there is none. What is there is judged before it is opened (opening a
// device may do something) and again by what was opened, without waiting
// (a FIFO would block). -1 with `problem` set otherwise.
int OpenForAppending(const juce::File& file, juce::String& problem, juce::int64& size)
{
    const std::string path = file.getFullPathName().toStdString();
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    {
        problem = DescribeNotRegular(status) + ", not a regular file";
        return -1;
    }
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (descriptor < 0)
    {
        // A FIFO that nobody reads refuses a writer that does not wait.
        problem = errno == ENXIO ? juce::String("is a FIFO, not a regular file")
                                 : "cannot be opened: " + juce::String(std::strerror(errno));
        return -1;
    }
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        problem = DescribeNotRegular(status) + ", not a regular file";
        return -1;
    }
    size = static_cast<juce::int64>(status.st_size);
    return descriptor;
}

// Writes all of `data`; false when the file takes no more.
bool WriteAll(int descriptor, const char* data, size_t count)
{
    while (count > 0)
    {
        const ssize_t n = ::write(descriptor, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Cuts a regular log of more than kSizeLimit bytes to what follows the
// first line break in its last kSizeLimit bytes (the break included). Only
// those bytes are read. A zero byte before any line break, or a file that
// cannot be read or written, leaves the log as it is.
void CutToItsEnd(const juce::File& file)
{
    const int descriptor =
        ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    struct stat status {};
    std::vector<char> tail;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > ControllerLog::kSizeLimit)
    {
        tail.resize(static_cast<size_t>(ControllerLog::kSizeLimit));
        const off_t start = status.st_size - static_cast<off_t>(ControllerLog::kSizeLimit);
        size_t got = 0;
        while (got < tail.size())
        {
            const ssize_t n = ::pread(descriptor, tail.data() + got, tail.size() - got, start + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        tail.resize(got);
    }
    ::close(descriptor);

    const auto stop = std::find_if(tail.begin(), tail.end(), [](char c) { return c == '\n' || c == '\r' || c == 0; });
    if (stop == tail.end() || *stop == 0)
        return;
    const auto from = static_cast<size_t>(stop - tail.begin());
    WriteFileWhole(file, tail.data() + from, tail.size() - from);
}

juce::String ToLine(const juce::String& text)
{
    return text + "\r\n";
}
} // namespace

ControllerLog::ControllerLog() = default;

ControllerLog::~ControllerLog()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

juce::File ControllerLog::EarlierGeneration(const juce::File& file)
{
    return file.getSiblingFile(file.getFileNameWithoutExtension() + ".old" + file.getFileExtension());
}

void ControllerLog::Open(const juce::File& logFile, const juce::String& welcome)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    stopped = false;
    file = logFile;

    file.getParentDirectory().createDirectory();
    const juce::Array<juce::File> removed = RemoveStaleSaveTemporaries(file);

    const auto say = [&](const juce::String& problem) {
        std::fprintf(stderr, "Log file %s %s: this run keeps no log\n", file.getFullPathName().toRawUTF8(),
                     problem.toRawUTF8());
    };
    struct stat status {};
    if (::stat(file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size > kSizeLimit && status.st_size <= kGenerationLimit)
        CutToItsEnd(file);

    juce::String problem;
    juce::int64 openedSize = 0;
    descriptor = OpenForAppending(file, problem, openedSize);
    if (descriptor < 0)
    {
        say(problem);
        return;
    }
    const bool movedAside = openedSize > kGenerationLimit;
    if (movedAside && !BeginNextGeneration())
    {
        ::close(descriptor);
        descriptor = -1;
        say("is " + boundedxml::DescribeSize(openedSize) + ", more than the "
            + boundedxml::DescribeSize(kGenerationLimit) + " a log may hold, and cannot be moved aside");
        return;
    }

    juce::String header;
    header << "\r\n"
           << "**********************************************************" << "\r\n"
           << welcome << "\r\n"
           << "Log started: " << juce::Time::getCurrentTime().toString(true, true) << "\r\n";
    Append(ToLine(header));
    if (movedAside)
        Append(ToLine("The earlier log (" + boundedxml::DescribeSize(openedSize) + ") is kept as "
                      + EarlierGeneration(file).getFullPathName()));
    for (const juce::File& temporary : removed)
        Append(ToLine("Removed the temporary file of an unfinished cut of the log: " + temporary.getFullPathName()));
}

void ControllerLog::WriteLine(const juce::String& text)
{
    // One message, one line: a name or path it quotes cannot begin a line
    // of its own, and a text read from a file cannot make it a wall.
    const std::lock_guard<std::mutex> lock(mutex);
    Append(ToLine(messagetext::Line(text.trimCharactersAtEnd("\r\n"))));
}

void ControllerLog::Write(int level, const juce::String& text)
{
    const int index = std::clamp(level, 0, static_cast<int>(std::size(kLevelWords)) - 1);
    WriteLine(juce::String(kLevelWords[index]) + ": " + text);
}

void ControllerLog::Append(const juce::String& bytes)
{
    if (descriptor < 0 || stopped)
        return;
    const size_t count = bytes.getNumBytesAsUTF8();
    // The file's own size: another controller of the same product and mode
    // may append to it too.
    struct stat status {};
    const bool known = ::fstat(descriptor, &status) == 0;
    // Deleted during the run (the user cleared it): begun again under its
    // name, so that the rest of the run's lines are not lost.
    if (known && status.st_nlink == 0)
    {
        if (!BeginAgain())
            return;
        const juce::String first = ToLine("Log begun again: the log file was removed during this run");
        WriteAll(descriptor, first.toRawUTF8(), first.getNumBytesAsUTF8());
    }
    const juce::int64 current = known && status.st_nlink > 0 ? static_cast<juce::int64>(status.st_size) : 0;
    if (current > 0 && current + static_cast<juce::int64>(count) > kGenerationLimit)
    {
        if (!BeginNextGeneration())
        {
            const juce::String last = ToLine("The log has reached " + boundedxml::DescribeSize(kGenerationLimit)
                                             + " and no new log file can be begun: nothing more is written in this run");
            WriteAll(descriptor, last.toRawUTF8(), last.getNumBytesAsUTF8());
            stopped = true;
            return;
        }
        const juce::String first = ToLine("Log continued: the earlier lines of this run are in "
                                          + EarlierGeneration(file).getFullPathName());
        WriteAll(descriptor, first.toRawUTF8(), first.getNumBytesAsUTF8());
    }
    WriteAll(descriptor, bytes.toRawUTF8(), count);
}

bool ControllerLog::BeginAgain()
{
    juce::String problem;
    juce::int64 newSize = 0;
    file.getParentDirectory().createDirectory();
    const int next = OpenForAppending(file, problem, newSize);
    if (next < 0)
        return false;
    const bool taken = ::dup2(next, descriptor) >= 0; // the crash report's number stays
    ::close(next);
    return taken;
}

bool ControllerLog::BeginNextGeneration()
{
    const std::string path = file.getFullPathName().toStdString();
    // Moved aside only while it is still the file under the descriptor:
    // another log of the same file may have begun the next one already.
    struct stat mine {}, there {};
    if (::fstat(descriptor, &mine) == 0 && ::stat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev
        && mine.st_ino == there.st_ino)
        ::rename(path.c_str(), EarlierGeneration(file).getFullPathName().toRawUTF8());

    juce::String problem;
    juce::int64 newSize = 0;
    const int next = OpenForAppending(file, problem, newSize);
    if (next < 0)
        return false;
    // The new file takes the old one's number, in one step: the crash
    // report may write to it at any moment.
    const bool taken = newSize < kGenerationLimit && ::dup2(next, descriptor) >= 0;
    ::close(next);
    return taken;
}
