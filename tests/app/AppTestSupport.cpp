/*
 * Shared setup for the app tests. A global gtest environment points HOME and XDG_CONFIG_HOME into
 * a scratch folder and starts JUCE's GUI support before the first test, then removes that folder
 * after the last test. ScopedUserHome points XDG_CONFIG_HOME at a fresh folder for one test and
 * puts the old value back on destruction. Other helpers find the build and source trees, read logs
 * and saved settings, run a controller's queued commands to completion, and make sparse files,
 * FIFOs and a lock shared by all test processes.
 */
#include "tests/app/AppTestSupport.h"

#include "app/SettingsStore.h"
#include "app/TonewireInterface.h"
#include "engine/CadenzPlayer.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WorkWatch.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace apptest
{
namespace
{
// Set by RedirectHome. ownsTestRoot is true only in the process that made the folder, so a child
// process never deletes its parent's folder.
juce::File testRoot;
bool ownsTestRoot = false;

// Points every later look-up of the home or configuration folder into the
// test run's own folder. A child process of a test works in its parent's
// folder, which the parent removes.
void RedirectHome()
{
    // A child process reuses its parent's folder. HOME and XDG_CONFIG_HOME are already set because
    // it inherits the parent's environment.
    if (const char* parentRoot = std::getenv(kChildRootVariable))
    {
        testRoot = juce::File(parentRoot);
        return;
    }
    testRoot = testsupport::MakeScratchFolder("tonewire-app-tests");
    ownsTestRoot = true;
    ::setenv(kChildRootVariable, testRoot.getFullPathName().toRawUTF8(), 1); // inherited by child processes
    const juce::File home = testRoot.getChildFile("home");
    home.createDirectory();
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
}

// Set up before the first test and torn down after the last (not when the
// executable only lists its tests).
class FrameworkEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        RedirectHome();
        // The variables are redirected first, so JUCE starts up already seeing the test folders.
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        // JUCE is shut down before the folder it may have used is deleted.
        initialiser.reset();
        if (ownsTestRoot)
            testRoot.deleteRecursively();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
::testing::Environment* const frameworkEnvironment = ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);
} // namespace

ScopedUserHome::ScopedUserHome()
{
    previous = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    // Placed inside the test root when there is one, so anything left over goes with it; otherwise
    // a standalone scratch folder is used.
    configHome = testRoot.exists() ? testsupport::MakeScratchFolder("config", testRoot)
                                   : testsupport::MakeScratchFolder("tonewire-config");
    ::setenv("XDG_CONFIG_HOME", configHome.getFullPathName().toRawUTF8(), 1);
}

ScopedUserHome::~ScopedUserHome()
{
    ::setenv("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
    configHome.deleteRecursively();
}

juce::File TestRoot()
{
    return testRoot;
}

juce::File ScopedUserHome::GetDataFolder() const
{
    return configHome.getChildFile(kMakerFolderName);
}

juce::File ScopedUserHome::GetLogFile(const juce::String& product) const
{
    return GetDataFolder().getChildFile(product + " Log Standalone.txt");
}

juce::File ScopedUserHome::GetSettingsFile(const juce::String& product) const
{
    return GetDataFolder().getChildFile(product + ".settings");
}

juce::StringArray ReadLogLines(const juce::File& log)
{
    juce::StringArray lines;
    // Splits on newlines, then trims a trailing carriage return so CRLF logs read the same as LF
    // logs.
    lines.addTokens(log.loadFileAsString(), "\n", "");
    for (auto& line : lines)
        line = line.trimCharactersAtEnd("\r");
    // "a\nb\n" splits into "a", "b", "", so the empty token after the last newline is dropped.
    if (!lines.isEmpty() && lines[lines.size() - 1].isEmpty())
        lines.remove(lines.size() - 1); // after the last line end
    return lines;
}

SavedSettings::SavedSettings(const juce::File& file)
{
    // If parsing fails, values stays empty; a repeated name keeps its last value, because set
    // replaces it.
    if (const auto xml = juce::parseXML(file))
        for (const auto* value : xml->getChildWithTagNameIterator("VALUE"))
            values.set(value->getStringAttribute("name"), value->getStringAttribute("val"));
}

juce::File PluginArtefacts()
{
    const juce::File root = BuildRoot().getChildFile("app/plugin/Tonewire_artefacts");
    // Takes the first Tonewire.lv2 bundle found and returns its grandparent; if none is found, it
    // returns a path that does not exist.
    for (const auto& found : root.findChildFiles(juce::File::findDirectories, true, "Tonewire.lv2"))
        return found.getParentDirectory().getParentDirectory(); // <config>/LV2/Tonewire.lv2
    return root.getChildFile("not-built");
}

juce::File BuildRoot()
{
    // <build>/tests/app/<executable>
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getParentDirectory();
}

juce::File SourceRoot()
{
    juce::StringArray cache;
    // The cache line looks like "CMAKE_HOME_DIRECTORY:<type>=<path>", and the trimmed text after
    // "=" is the path; an empty File means the cache or the line was missing.
    BuildRoot().getChildFile("CMakeCache.txt").readLines(cache);
    for (const auto& line : cache)
        if (line.startsWith("CMAKE_HOME_DIRECTORY:"))
            return juce::File(line.fromFirstOccurrenceOf("=", false, false).trim());
    return {};
}

bool RunQueuedCommands(TonewireInterface& controller)
{
    // Polls until nothing is queued or running, calling timerCallback on each poll to drive the
    // controller as its timer would. Returns what WaitUntil reports.
    return testsupport::WaitUntil(
        [&] { return controller.GetNumQueuedCommands() == 0 && !controller.HasRunningCommand(); }, {},
        [&] { controller.timerCallback(); });
}

void ExpectDefaultModules(TonewireInterface& controller)
{
    // A slot with no processor reads as "<empty>", so a failed check shows it plainly.
    const auto nameIn = [&](int slot) {
        const auto processor = controller.GetPlayer()->slots[slot].GetProcessor();
        return processor != nullptr ? processor->GetName() : juce::String("<empty>");
    };
    EXPECT_EQ(nameIn(CadenzPlayer::kTrackingSlot), "Tonewire 2");
    EXPECT_EQ(nameIn(3), "Dynamics");
    EXPECT_EQ(nameIn(6), "MIDI Output");
}

// Each level takes 3 bytes for "<a>" and 4 for "</a>", hence depth * 7; for example, depth 2 gives
// "<a><a></a></a>", 14 bytes.
juce::String NestedElements(int depth)
{
    juce::String text;
    text.preallocateBytes(static_cast<size_t>(depth) * 7);
    for (int i = 0; i < depth; ++i)
        text << "<a>";
    for (int i = 0; i < depth; ++i)
        text << "</a>";
    return text;
}

bool MakeSparseFile(const juce::File& file, juce::int64 size)
{
    // O_TRUNC drops any old contents; ftruncate then sets the length without writing data, which
    // leaves the file sparse.
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0)
        return false;
    // The descriptor is closed whatever the outcome; the result reflects only whether the resize
    // worked.
    const bool sized = ::ftruncate(descriptor, size) == 0;
    ::close(descriptor);
    return sized;
}

JackServerLock::JackServerLock()
{
    // One fixed path in the temp folder is shared by every test process, so the lock keeps them
    // from using JACK at the same time.
    const std::string path = (std::filesystem::temp_directory_path() / "tonewire-tests-jack.lock").string();
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(descriptor, 0) << path << ": " << std::strerror(errno);
    if (descriptor >= 0)
        while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR)
        {
        }
}

JackServerLock::~JackServerLock()
{
    if (descriptor >= 0)
        ::close(descriptor); // and with it the lock
}

bool MakeFifo(const juce::File& file)
{
    // mkfifo fails if something already exists at the path, so this returns false then.
    return ::mkfifo(file.getFullPathName().toRawUTF8(), 0600) == 0;
}
} // namespace apptest
