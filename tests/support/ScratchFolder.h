#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace testsupport
{
// Creates a new folder "<prefix>-XXXXXX" inside `parent` and returns it.
// mkdtemp picks the suffix and creates the folder in one step, so two test
// processes started together never take the same folder (looking for a
// free name first and creating it afterwards lets both take it, and one
// then deletes it under the other).
inline juce::File MakeScratchFolder(const juce::String& prefix,
                                    const juce::File& parent = juce::File::getSpecialLocation(juce::File::tempDirectory))
{
    std::string pattern = parent.getChildFile(prefix + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder like " + pattern);
    return juce::File(juce::String::fromUTF8(pattern.c_str()));
}

// `file` as the system names it: the folders on its way with every link
// resolved, its own name as it is (a link stays the link), and what does
// not exist on its way (a file not yet made, or gone) as given. The
// temporary folder may be reached through a link (TMPDIR a link to a
// folder on another disk), so a path that the product reports resolved is
// compared with this, never with the path as the test spelled it.
inline juce::File RealName(const juce::File& file)
{
    const juce::File folder = file.getParentDirectory();
    if (folder == file)
        return file;
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(folder.getFullPathName().toRawUTF8(), nullptr), &std::free);
    const juce::String real = resolved != nullptr ? juce::String::fromUTF8(resolved.get())
                                                  : RealName(folder).getFullPathName();
    // Joined as text: getChildFile reads a name that begins with "~" as a
    // home folder's.
    return juce::File(juce::File::addTrailingSeparator(real) + file.getFileName());
}

// A scratch folder of the test's own, removed with its contents at the end.
class ScratchFolder
{
public:
    explicit ScratchFolder(const juce::String& prefix = "tonewire-test",
                           const juce::File& parent = juce::File::getSpecialLocation(juce::File::tempDirectory))
        : folder(MakeScratchFolder(prefix, parent))
    {
    }
    ~ScratchFolder() { folder.deleteRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const juce::File& Get() const { return folder; }

private:
    juce::File folder;
};
} // namespace testsupport
