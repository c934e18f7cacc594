/*
 * Gives each fuzz process its own temporary folder, made once on first use, with XDG_CONFIG_HOME
 * pointed at its "config" folder and the whole tree removed at normal exit. UserDataFolder and any
 * writer that first calls ScratchFolder therefore resolve user paths inside that folder.
 * WriteInput makes the parent folder and writes the input through WriteBytes, aborting when the
 * write fails. VisitBelow walks a tree depth-first without following links.
 */
#include "fuzz/FuzzScratch.h"

#include "app/SettingsStore.h"

#include <dirent.h>

#include <cstdlib>
#include <string>

namespace fuzz
{
const juce::File& ScratchFolder()
{
    // Never destroyed, so that the clean-up at exit still finds it.
    static const juce::File& folder = *new juce::File([] {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer.
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tonewire-fuzz-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        juce::File made;
        if (::mkdtemp(pattern.data()) != nullptr)
            made = juce::File(pattern);
        // A failed mkdtemp leaves `made` empty; aborting keeps any target from running against the
        // real configuration folder.
        if (made == juce::File())
            std::abort();
        const juce::File config = made.getChildFile("config");
        config.createDirectory();
        ::setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
        return made;
    }());
    // Registered once, after the folder exists; the lambda needs no capture because `folder` is
    // static.
    static const int cleanUp = std::atexit([] { folder.deleteRecursively(); });
    (void)cleanUp;
    return folder;
}

juce::File UserDataFolder()
{
    // Called so that the scratch folder exists and XDG_CONFIG_HOME is set before GetUserDataFolder
    // runs.
    ScratchFolder();
    return GetUserDataFolder();
}

bool WriteBytes(const juce::File& file, const void* data, std::size_t size)
{
    if (size > 0)
        return file.replaceWithData(data, size);
    // deleteFile also returns true when there is no file, so an empty input always ends as an
    // existing empty file.
    return file.deleteFile() && file.create().wasOk();
}

juce::File WriteInput(const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    file.getParentDirectory().createDirectory();
    if (!WriteBytes(file, data, size))
        std::abort(); // the scratch folder must take every input
    return file;
}

void VisitBelow(const std::string& folder, const std::function<void(const std::string& path, const struct stat& status)>& visit)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* item = ::readdir(listing))
    {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat status {};
        // lstat reports a link as a link, so S_ISDIR is false for it and links to folders are
        // never entered; entries gone since readdir are skipped.
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        // Each folder is visited before anything inside it.
        visit(path, status);
        if (S_ISDIR(status.st_mode))
            VisitBelow(path, visit);
    }
    ::closedir(listing);
}
} // namespace fuzz
