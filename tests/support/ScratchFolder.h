#pragma once

#include <juce_core/juce_core.h>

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
