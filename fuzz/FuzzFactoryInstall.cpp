// The factory install: a folder the input prepares (in each factory file's
// place nothing, the factory's text, a part of it, other bytes, a folder, a
// FIFO, a link to a device, to a FIFO, to nowhere outside the folder or
// round in a loop, a sparse file of up to 4 GiB, or a link to a file outside
// the folder that is empty, holds a part of the factory's text, the whole
// text, or the user's bytes (which the list may name, as for a script kept
// in a dotfiles folder and linked in), or to a folder there; the "Helpers"
// folder, or a link in its place to a folder outside or to nowhere; a list
// of what the factory wrote, true or not, or a link in its place to nowhere,
// to a device, or to a file outside that holds a list or other bytes; the
// marker of an unfinished install, or a link to nowhere or to a file of the
// user's in its place; temporaries of killed writes and a user's files named
// like temporaries),
// and a disk that fills at a point the input chooses, then the install of
// the example scripts as a first start runs it. Beyond the sanitizers it
// checks the install's promises: it ends without reading a special or huge
// file, it never changes a file of the user's (a link of any kind is one,
// and so is every file below a linked folder), every file it may write is
// the factory's afterwards unless its write failed, nothing outside the
// folder changes (no file there written, none made), the list it writes is
// a regular file of the folder, the sweep before it removes only our
// writer's temporaries, and a complete install leaves no marker and no
// temporary file.

#include "app/FactoryFiles.h"
#include "app/SettingsStore.h"
#include "engine/BoundedXml.h"
#include "fuzz/FuzzScratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    int Byte() { return position < size ? data[position++] : 0; }
    std::string Bytes(std::size_t count)
    {
        std::string bytes;
        while (count-- > 0 && position < size)
            bytes += static_cast<char>(data[position++]);
        return bytes;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

void Check(bool condition, const char* what, const std::string& path)
{
    if (!condition)
    {
        std::fprintf(stderr, "factory install: %s: %s\n", what, path.c_str());
        std::abort();
    }
}

// What a path is, links not followed: "missing", "folder", "link:<target>",
// "special", or "file:" and the bytes (the size alone past 1 MiB).
std::string State(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return "missing";
    if (S_ISDIR(status.st_mode))
        return "folder";
    if (S_ISLNK(status.st_mode))
    {
        char target[4096] = {};
        const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
        return "link:" + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    if (!S_ISREG(status.st_mode))
        return "special";
    if (status.st_size > (1 << 20))
        return "file of " + std::to_string(status.st_size);
    juce::MemoryBlock bytes;
    juce::File(path).loadFileAsData(bytes);
    return "file:" + std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

// The list's digest of some bytes (64-bit FNV-1a, as the install writes it).
std::string Digest(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Whether a temporary of the whole-file writer is below `folder`.
bool TemporaryLeft(const std::string& folder)
{
    bool found = false;
    fuzz::VisitBelow(folder, [&found](const std::string& path, const struct stat&) {
        juce::String written;
        found = found || IsWholeFileTemporaryName(juce::String::fromUTF8(path.substr(path.rfind('/') + 1).c_str()), written);
    });
    return found;
}

// Everything below `folder`, links not followed: each path with its State.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> found;
    fuzz::VisitBelow(folder, [&found](const std::string& path, const struct stat&) { found[path] = State(path); });
    return found;
}

// Whether a folder on the way from `root` to the factory file `name` is a
// link: the file then lies wherever the link leads.
bool BelowALink(const std::string& root, const std::string& name)
{
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        if (State(root + "/" + name.substr(0, slash)).rfind("link:", 0) == 0)
            return true;
    return false;
}

// A small file of `text` made in place (no temporary, no retry).
void WriteSmall(const juce::File& file, const char* text)
{
    if (file.create())
        (void)file.appendText(text);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const juce::File folder = fuzz::ScratchFolder().getChildFile("factory");
    folder.deleteRecursively(); // never follows a link
    folder.createDirectory();
    const std::string root = folder.getFullPathName().toStdString();
    // Where the links to nowhere point: a folder that exists, so that a
    // write through one of them would make its file there.
    const juce::File outside = fuzz::ScratchFolder().getChildFile("factory-outside");
    outside.deleteRecursively();
    outside.createDirectory();
    const std::string nowhere = outside.getFullPathName().toStdString() + "/";
    const std::vector<FactoryFile>& scripts = GetFactoryScripts();

    Input in(data, size);
    // A file outside the folder that a link leads to: made with `bytes`.
    int madeOutside = 0;
    const auto outsideFile = [&](const std::string& bytes) {
        const juce::File made = outside.getChildFile("linked-" + juce::String(madeOutside++));
        (void)fuzz::WriteBytes(made, bytes.data(), bytes.size());
        return made.getFullPathName().toStdString();
    };
    // The helpers' folder, or a link in its place (to a folder outside, which
    // then receives what the input makes below it, or to nowhere).
    const int helpers = in.Byte() % 3;
    if (helpers == 1)
    {
        outside.getChildFile("helpers").createDirectory();
        (void)::symlink((nowhere + "helpers").c_str(), (root + "/Helpers").c_str());
    }
    else if (helpers == 2)
        (void)::symlink((nowhere + "no-helpers").c_str(), (root + "/Helpers").c_str());

    std::string record;
    std::vector<std::string> usersLookalikes;
    for (std::size_t index = 0; index < scripts.size(); ++index)
    {
        const FactoryFile& script = scripts[index];
        const juce::File file = folder.getChildFile(juce::String(script.name) + ".lua");
        file.getParentDirectory().createDirectory();
        const std::string path = file.getFullPathName().toStdString();
        const std::string text = script.text;
        const int choice = in.Byte();
        switch (choice % 17)
        {
        case 0: break; // missing
        case 1: (void)fuzz::WriteBytes(file, text.data(), text.size()); break;
        case 2:
            (void)fuzz::WriteBytes(file, text.data(), static_cast<std::size_t>(in.Byte()) * text.size() / 256);
            break;
        case 3:
        {
            const std::string bytes = in.Bytes(static_cast<std::size_t>(in.Byte()));
            (void)fuzz::WriteBytes(file, bytes.data(), bytes.size());
            break;
        }
        case 4: file.createDirectory(); break;
        case 5: (void)::mkfifo(path.c_str(), 0600); break;
        case 6: (void)::symlink("/dev/zero", path.c_str()); break;
        case 7:
            (void)::mkfifo((path + ".fifo").c_str(), 0600);
            (void)::symlink((path + ".fifo").c_str(), path.c_str());
            break;
        case 8: (void)::symlink((nowhere + std::to_string(index) + ".lua").c_str(), path.c_str()); break;
        case 9: (void)::symlink(path.c_str(), path.c_str()); break;
        case 10:
            if (file.replaceWithText({}))
                (void)::truncate(path.c_str(), (static_cast<off_t>(in.Byte()) << 24) + in.Byte());
            break;
        // Links to files kept outside the folder: empty, a part of the
        // factory's text, all of it, the user's bytes.
        case 11: (void)::symlink(outsideFile({}).c_str(), path.c_str()); break;
        case 12:
        {
            const std::size_t part = static_cast<std::size_t>(in.Byte()) * text.size() / 256;
            (void)::symlink(outsideFile(text.substr(0, part)).c_str(), path.c_str());
            break;
        }
        case 13: (void)::symlink(outsideFile(text).c_str(), path.c_str()); break;
        case 14:
        {
            // A file the list names, as after an upgrade (or one it does
            // not name).
            const std::string bytes = in.Bytes(static_cast<std::size_t>(in.Byte()));
            (void)::symlink(outsideFile(bytes).c_str(), path.c_str());
            if (choice & 0x80)
                record += Digest(bytes) + " " + script.name + "\n";
            break;
        }
        case 15:
        {
            const juce::File linked = outside.getChildFile("folder-" + juce::String(static_cast<int>(index)));
            linked.createDirectory();
            WriteSmall(linked.getChildFile("inside"), "mine");
            (void)::symlink(linked.getFullPathName().toRawUTF8(), path.c_str());
            break;
        }
        default:
        {
            // The user's edit of a file the factory wrote once, or another
            // version's text: the list holds its digest.
            const std::string bytes = in.Bytes(static_cast<std::size_t>(in.Byte()));
            (void)fuzz::WriteBytes(file, bytes.data(), bytes.size());
            if (choice & 0x80)
                record += Digest(bytes) + " " + script.name + "\n";
        }
        }
        // A temporary of a write that a kill ended, named as the writer
        // names its own, and a user's hidden file of a name like the
        // framework's temporaries, which stays.
        if (choice & 0x40)
            WriteSmall(WholeFileTemporaryFor(file), "half");
        if (choice & 0x20)
        {
            const juce::File mine = file.getSiblingFile("." + file.getFileNameWithoutExtension() + "_temp1.lua");
            WriteSmall(mine, "mine");
            if (State(mine.getFullPathName().toStdString()) == "file:mine")
                usersLookalikes.push_back(mine.getFullPathName().toStdString());
        }
    }
    const int listChoice = in.Byte() % 7;
    const juce::File list = folder.getChildFile(".factory");
    const std::string listPath = list.getFullPathName().toStdString();
    if (listChoice == 1)
        list.replaceWithText(record);
    else if (listChoice == 2)
    {
        const std::string bytes = in.Bytes(static_cast<std::size_t>(in.Byte()) * 4);
        (void)fuzz::WriteBytes(list, bytes.data(), bytes.size());
    }
    else if (listChoice == 3)
        (void)::symlink("/dev/zero", listPath.c_str());
    else if (listChoice == 4)
        (void)::symlink((nowhere + ".factory").c_str(), listPath.c_str());
    else if (listChoice == 5)
        (void)::symlink(outsideFile(record).c_str(), listPath.c_str()); // a list kept elsewhere
    else if (listChoice == 6)
        (void)::symlink(outsideFile(in.Bytes(static_cast<std::size_t>(in.Byte()))).c_str(), listPath.c_str());
    const int markerChoice = in.Byte() % 4;
    const std::string markerPath = root + "/.factory-pending";
    if (markerChoice == 1)
        folder.getChildFile(".factory-pending").create();
    else if (markerChoice == 2)
        (void)::symlink((nowhere + ".factory-pending").c_str(), markerPath.c_str());
    else if (markerChoice == 3)
        (void)::symlink(outsideFile(in.Bytes(static_cast<std::size_t>(in.Byte()))).c_str(), markerPath.c_str());

    // As a start does: the temporaries of killed writes go first.
    (void)RemoveStaleSaveTemporariesBelow(folder, { ".lua", ".factory", ".factory-pending" },
                                          juce::Time::getCurrentTime() + juce::RelativeTime::days(1));
    Check(!TemporaryLeft(root), "a temporary of a killed write stays", root);
    for (const std::string& mine : usersLookalikes)
        Check(State(mine) == "file:mine", "the sweep removed a user's file", mine);

    // Which bytes each place held, and whether the install may replace them.
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> listed;
    {
        // Only a regular file of the folder is the list: a link in its place
        // is not read.
        juce::String text;
        juce::StringArray lines;
        if (State(listPath).rfind("file:", 0) == 0 && boundedxml::ReadTextFile(list, 1 << 20, text).isEmpty())
            lines.addLines(text);
        for (const juce::String& line : lines)
            if (line.indexOfChar(' ') == 16 && line.length() > 17)
                listed[line.fromFirstOccurrenceOf(" ", false, false).toStdString()] = line.substring(0, 16).toStdString();
    }
    for (const FactoryFile& script : scripts)
        before[script.name] = State(root + "/" + script.name + ".lua");
    const std::map<std::string, std::string> outsideBefore = Snapshot(outside.getFullPathName().toStdString());

    // The disk fills after a number of writes the input chooses (or never).
    const int room = in.Byte();
    int writes = 0;
    SetFactoryFileWriter([&](const juce::File& file, const void* bytes, size_t length) {
        return writes++ < room && WriteFileWholeAtName(file, bytes, length);
    });
    const FactoryInstall install = InstallFactoryFiles(folder, scripts, ".lua");
    SetFactoryFileWriter({});

    for (const FactoryFile& script : scripts)
    {
        const std::string path = root + "/" + script.name + ".lua";
        const std::string text = script.text;
        const std::string& was = before[script.name];
        const std::string now = State(path);
        // Into a folder that takes no file none is tried.
        const bool failed = install.unwritableFolder.isNotEmpty() || install.failed.contains(juce::String(path));
        // A link in the file's place, whatever it leads to, is the user's,
        // and so is everything below a linked folder.
        bool replaceable = was == "missing" && !BelowALink(root, script.name);
        if (was.rfind("file:", 0) == 0 && !BelowALink(root, script.name))
        {
            const std::string bytes = was.substr(5);
            const auto known = listed.find(script.name);
            replaceable = bytes == text || (bytes.size() < text.size() && text.compare(0, bytes.size(), bytes) == 0)
                          || (known != listed.end() && known->second == Digest(bytes));
        }
        if (replaceable && !failed)
            Check(now == "file:" + text, "not the factory's text", path);
        else
            Check(now == was, "the user's file changed", path);
    }
    Check(Snapshot(outside.getFullPathName().toStdString()) == outsideBefore, "something outside the folder changed",
          nowhere);
    if (install.failed.isEmpty() && install.unwritableFolder.isEmpty())
    {
        // A link in the marker's place that no write replaced is no marker.
        Check(State(markerPath).rfind("file:", 0) != 0 && !IsFactoryInstallPending(folder),
              "the marker of a complete install stays", root);
        if (install.written > 0)
            Check(State(listPath).rfind("file:", 0) == 0, "the list is no regular file of the folder", listPath);
    }
    Check(!TemporaryLeft(root), "a temporary file left", root);
    return 0;
}
