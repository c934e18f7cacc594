// The plug-in scan: screening through a registry (a fake one here, the
// system's LV2 and VST3 formats at the end), the records and crash markers
// it leaves, the status texts, the scanner thread, the catalogue that reads
// the records, and the controller's timer collecting a finished scan.

#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"

#include "app/PluginCatalogue.h"
#include "app/PluginRecords.h"
#include "app/PluginScanner.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"

#include "tests/support/WorkWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <csignal>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using apptest::ScopedUserHome;

// A registry of made-up plug-ins. Shared with the scanner's thread through a
// shared pointer; `lookedUp` records every LookUp.
struct FakePlugin
{
    juce::String name;
    bool midiOnly = false;
    bool instrument = false;
    bool registered = true; // GetRegistration finds it
    bool installed = true;  // LookUp finds it
    bool crashes = false;   // LookUp ends the process
};

struct FakeRegistryData
{
    std::map<juce::String, FakePlugin> plugins; // by identifier, in identifier order
    std::mutex mutex;
    juce::StringArray lookedUp;
};

class FakeRegistry : public PluginRegistry
{
public:
    explicit FakeRegistry(std::shared_ptr<FakeRegistryData> data) : data(std::move(data)) {}

    juce::StringArray FindIdentifiers(const juce::FileSearchPath&) override
    {
        juce::StringArray result;
        for (const auto& [identifier, plugin] : data->plugins)
            result.add(identifier);
        return result;
    }
    PluginRegistration GetRegistration(const juce::String& identifier) override
    {
        const FakePlugin& plugin = data->plugins.at(identifier);
        PluginRegistration registration;
        registration.found = plugin.registered;
        registration.name = plugin.registered ? plugin.name : juce::String();
        registration.midiOnly = plugin.midiOnly;
        return registration;
    }
    bool LookUp(const juce::String& identifier, PluginDetails& details) override
    {
        const FakePlugin& plugin = data->plugins.at(identifier);
        {
            const std::lock_guard<std::mutex> lock(data->mutex);
            data->lookedUp.add(identifier);
        }
        if (plugin.crashes)
            std::abort();
        if (!plugin.installed)
            return false;
        details.name = plugin.name;
        details.manufacturer = "Maker";
        details.version = "1.0.0";
        details.instrument = plugin.instrument;
        return true;
    }

private:
    std::shared_ptr<FakeRegistryData> data;
};

std::shared_ptr<FakeRegistryData> MakeData(const std::map<juce::String, FakePlugin>& plugins)
{
    auto data = std::make_shared<FakeRegistryData>();
    data->plugins = plugins;
    return data;
}

juce::File FreshFolder(const juce::String& name)
{
    const juce::File folder = apptest::TestRoot().getChildFile(name + "-" + juce::String(::getpid()));
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

juce::StringArray DrainStatus(ScanStatusRing& ring)
{
    juce::StringArray texts;
    juce::String text;
    while (ring.Pop(text))
        texts.add(text);
    return texts;
}

juce::StringArray NamesIn(const juce::Array<juce::PluginDescription>& list)
{
    juce::StringArray names;
    for (const auto& entry : list)
        names.add(PluginDisplayName(entry));
    return names;
}

TEST(PluginScreeningTest, SkipsTheSystemsOwnPlugInsAndMidiProcessorsAndKeysTheRest)
{
    struct Case
    {
        const char* identifier;
        FakePlugin plugin;
        const char* key; // nullptr: skipped
    };
    const Case cases[] = {
        { "LV2:urn:a", { "Space Echo 2.1" }, "LV2_SpaceEcho21" },
        { "LV2:urn:b", { "Tonewire" }, nullptr },
        { "LV2:urn:c", { "tonewire echo" }, "LV2_tonewireecho" }, // the test is case-sensitive
        { "LV2:urn:d", { "Big Lowwire" }, nullptr },
        { "LV2:urn:e", { "Bowwire X" }, nullptr },
        { "LV2:urn:f", { "Quillon to MIDI" }, nullptr },
        { "LV2:urn:g", { "MIDI Quillon" }, nullptr },
        { "LV2:urn:h", { "MIDI Monitor" }, "LV2_MIDIMonitor" },
        { "LV2:urn:i", { "Quillon" }, "LV2_Quillon" },
        { "LV2:urn:j", { "Channel Filter", true }, nullptr }, // MIDI only
        { "LV2:urn:k", { "" }, nullptr },
        { "LV2:urn:l", { juce::String(juce::CharPointer_UTF8("\xc3\xa9\xc3\xa9 !")) }, "LV2_" }, // nothing safe
        { "VST3:/x/Unknown.vst3", { "Unknown", false, false, false }, "VST3_VST3xUnknownvst3" },
    };
    std::map<juce::String, FakePlugin> plugins;
    for (const auto& c : cases)
        plugins[c.identifier] = c.plugin;

    const juce::File folder = FreshFolder("screening");
    FakeRegistry registry(MakeData(plugins));
    CandidateTable candidates(true);
    ScreenPlugins(candidates, false, folder, {}, registry);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.identifier);
        if (c.key == nullptr)
            EXPECT_FALSE(candidates.getAllValues().contains(c.identifier));
        else
            EXPECT_EQ(candidates[c.key], c.identifier);
    }
    EXPECT_EQ(candidates.size(), 6);
    // Two lines per candidate, LF only, in the order they were added.
    const juce::String screening = folder.getChildFile("screening.txt").loadFileAsString();
    EXPECT_TRUE(screening.startsWith("LV2_SpaceEcho21\nLV2:urn:a\nLV2_tonewireecho\nLV2:urn:c\n")) << screening;
    EXPECT_FALSE(screening.contains("\r"));

    // Keys that differ only in letter case share a candidate: the later
    // plug-in replaces the earlier one in place, and both are listed.
    FakeRegistry twins(MakeData({ { "LV2:urn:1", { "Echo" } }, { "LV2:urn:2", { "Delay" } }, { "LV2:urn:3", { "ECHO" } } }));
    ScreenPlugins(candidates, false, folder, {}, twins);
    EXPECT_EQ(candidates.getAllKeys().joinIntoString(","), "LV2_Echo,LV2_Delay");
    EXPECT_EQ(candidates["LV2_Echo"], "LV2:urn:3");
    EXPECT_EQ(folder.getChildFile("screening.txt").loadFileAsString(),
              "LV2_Echo\nLV2:urn:1\nLV2_Delay\nLV2:urn:2\nLV2_ECHO\nLV2:urn:3\n");

    // Nothing installed: an empty table and an empty file.
    FakeRegistry none(MakeData({}));
    ScreenPlugins(candidates, false, folder, {}, none);
    EXPECT_EQ(candidates.size(), 0);
    EXPECT_TRUE(folder.getChildFile("screening.txt").existsAsFile());
    EXPECT_EQ(folder.getChildFile("screening.txt").getSize(), 0);
}

TEST(PluginRecordTest, ARecordIsTheDescriptionAsWrappedXmlAndTheCatalogueFilesItByKind)
{
    const juce::File folder = FreshFolder("records");
    auto data = MakeData({ { "LV2:urn:test:echo", { "Echo & Co" } },
                           { "LV2:urn:test:organ", { "Organ", false, true } } });
    FakeRegistry registry(data);
    ScanStatusRing status;
    ScanOnePlugin(status, "LV2_EchoCo", "LV2:urn:test:echo", folder, registry);
    ScanOnePlugin(status, "LV2_Organ", "LV2:urn:test:organ", folder, registry);
    EXPECT_EQ(DrainStatus(status).joinIntoString("|"), "Found: Echo & Co|Found: Organ");

    juce::MemoryBlock bytes;
    ASSERT_TRUE(folder.getChildFile("LV2_EchoCo.txt").loadFileAsData(bytes));
    EXPECT_EQ(bytes.toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
              "<PLUGIN name=\"Echo &amp; Co\" format=\"LV2\" category=\"\" manufacturer=\"Maker\"\r\n"
              "        version=\"1.0.0\" file=\"urn:test:echo\" uid=\"0\" isInstrument=\"0\"\r\n"
              "        fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"0\" numOutputs=\"0\"\r\n"
              "        isShell=\"0\"/>\r\n");

    // Other files of the folder are no records: a crash marker, a file of
    // another pattern, a record of a category's list.
    folder.getChildFile("LV2_Broken.txt").create();
    folder.getChildFile("screening.txt").replaceWithText("LV2_X\nLV2:urn:x\n");
    folder.getChildFile("sub").createDirectory();
    folder.getChildFile("sub/VST3_Room.txt")
        .replaceWithText("<plugin name=\"Room\" format=\"VST3\" category=\"Reverb\" file=\"/r.vst3\" uid=\"7f\"/>");

    PluginCatalogue catalogue;
    catalogue.Rebuild(folder);
    EXPECT_EQ(NamesIn(catalogue.GetTypes(PluginCatalogue::kEffects)).joinIntoString("|"), "Echo & Co (LV2)");
    EXPECT_EQ(NamesIn(catalogue.GetTypes(PluginCatalogue::kInstruments)).joinIntoString("|"), "Organ (LV2)");
    const auto reverbs = catalogue.GetTypes(PluginCatalogue::kReverbs);
    ASSERT_EQ(reverbs.size(), 1);
    EXPECT_EQ(PluginDisplayName(reverbs[0]), "Room (VST3)");
    EXPECT_EQ(reverbs[0].uniqueId, 0x7f);
    EXPECT_EQ(reverbs[0].deprecatedUid, 0x7f);
    juce::PluginDescription found;
    EXPECT_TRUE(catalogue.FindByDisplayName(PluginCatalogue::kEffects, "Echo & Co (LV2)", found));
    EXPECT_EQ(found.fileOrIdentifier, "urn:test:echo");
    EXPECT_FALSE(catalogue.FindByDisplayName(PluginCatalogue::kEffects, "Echo & Co", found));

    // A plug-in that is gone by its scan keeps its marker and is reported.
    data->plugins["LV2:urn:test:gone"] = { "Gone", false, false, true, false };
    ScanOnePlugin(status, "LV2_Gone", "LV2:urn:test:gone", folder, registry);
    EXPECT_EQ(folder.getChildFile("LV2_Gone.txt").getSize(), 0);
    EXPECT_EQ(DrainStatus(status).joinIntoString("|"),
              "... Error: LV2:urn:test:gone could not be opened. Are you sure it's correctly installed?");
}

// The lists are de-duplicated in one pass instead of through the framework's
// plug-in list, whose adding searches the whole list each time (20,000
// records took every start most of a minute). The outcome is the
// framework's: checked against its list, filled as the catalogue used to
// fill it (last entry first), on seeded lists with many duplicates.
TEST(PluginRecordTest, ListsHoldTheirEntriesAsTheFrameworksListWould)
{
    for (const int seed : { 1, 2, 3 })
    {
        SCOPED_TRACE("seed " + juce::String(seed));
        juce::Random random(seed);
        PluginEntries entries;
        for (int i = 0; i < 300; ++i)
        {
            juce::PluginDescription d;
            d.name = "Plug " + juce::String(i);
            d.fileOrIdentifier = "urn:" + juce::String(random.nextInt(40));
            d.uniqueId = random.nextInt(3);
            d.deprecatedUid = random.nextInt(2);
            d.isInstrument = random.nextBool();
            entries.push_back(d);
        }
        juce::KnownPluginList framework;
        for (auto d = entries.rbegin(); d != entries.rend(); ++d)
            framework.addType(*d);
        const juce::Array<juce::PluginDescription> expected = framework.getTypes();

        const PluginEntries unique = WithoutDuplicates(entries);
        ASSERT_EQ(static_cast<int>(unique.size()), expected.size());
        ASSERT_LT(unique.size(), entries.size());
        for (int i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ(unique[static_cast<size_t>(i)].name, expected[i].name) << i;
            EXPECT_TRUE(unique[static_cast<size_t>(i)].isDuplicateOf(expected[i])) << i;
            EXPECT_EQ(unique[static_cast<size_t>(i)].isInstrument, expected[i].isInstrument) << i;
        }
    }
}

// 20,000 small valid records (as many as the walk of the folder reads) all
// reach the controller's lists at start, a second record of one identifier once, and
// a look-up by name finds any of them. (The start's time, most of a minute
// before, is a benchmark's matter, not this test's.)
TEST(ControllerScanTest, TwentyThousandRecordsAllReachTheLists)
{
    ScopedUserHome home;
    const juce::File folder = GetPluginRecordsFolder(home.GetDataFolder());
    ASSERT_TRUE(folder.createDirectory());
    constexpr int kRecords = 19998; // and one more of an identifier already there
    for (int i = 0; i < kRecords; ++i)
    {
        juce::PluginDescription d;
        d.name = "Plug" + juce::String(i).paddedLeft('0', 5);
        d.pluginFormatName = "LV2";
        d.fileOrIdentifier = "urn:test:" + d.name;
        d.isInstrument = i % 2 == 1;
        const juce::String text = MakePluginRecordText(d);
        ASSERT_TRUE(folder.getChildFile("LV2_" + d.name + ".txt").replaceWithText(text, false, false, nullptr));
    }
    juce::PluginDescription again;
    again.name = "Plug00000 again";
    again.pluginFormatName = "LV2";
    again.fileOrIdentifier = "urn:test:Plug00000";
    ASSERT_TRUE(folder.getChildFile("LV2_Plug00000x.txt").replaceWithText(MakePluginRecordText(again), false, false, nullptr));

    Tw2AudioProcessor processor { 0 };
    const PluginCatalogue& catalogue = processor.GetController().GetPluginCatalogue();
    int effects = 0, instruments = 0;
    for (const auto& d : catalogue.GetTypes(PluginCatalogue::kEffects))
        effects += d.pluginFormatName == "LV2" ? 1 : 0;
    for (const auto& d : catalogue.GetTypes(PluginCatalogue::kInstruments))
        instruments += d.pluginFormatName == "LV2" ? 1 : 0;
    EXPECT_EQ(effects, kRecords / 2);
    EXPECT_EQ(instruments, kRecords / 2);
    juce::PluginDescription found;
    EXPECT_TRUE(catalogue.FindByDisplayName(PluginCatalogue::kInstruments, "Plug19997 (LV2)", found));
    EXPECT_EQ(found.fileOrIdentifier, "urn:test:Plug19997");
    // The first file of the identifier gives the fields.
    EXPECT_TRUE(catalogue.FindByDisplayName(PluginCatalogue::kEffects, "Plug00000 (LV2)", found));
    EXPECT_FALSE(catalogue.FindByDisplayName(PluginCatalogue::kEffects, "Plug00000 again (LV2)", found));
}

TEST(PluginScanTest, TheStatusRingKeepsTheNineNewestTexts)
{
    ScanStatusRing ring;
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(ring.Push(juce::String(i)));
    EXPECT_FALSE(ring.Push("full"));
    for (int i = 9; i < 12; ++i)
        ring.Report(juce::String(i));
    EXPECT_EQ(DrainStatus(ring).joinIntoString(","), "3,4,5,6,7,8,9,10,11");
    juce::String untouched = "x";
    EXPECT_FALSE(ring.Pop(untouched));
    EXPECT_EQ(untouched, "x");
}

// ----- Crash markers -----

constexpr const char* kCrashFolderVariable = "TONEWIRE_CRASH_SCAN_FOLDER";

std::map<juce::String, FakePlugin> CrashScanPlugins()
{
    FakePlugin crashing { "Crasher" };
    crashing.crashes = true;
    return { { "LV2:urn:1", { "Alpha" } }, { "LV2:urn:2", crashing }, { "LV2:urn:3", { "Gamma" } },
             { "LV2:urn:4", { "Delta" } } };
}

// Run by PluginScanTest.APlugInThatCrashesTheScanIsPassedOverNextTime in a
// child process, which the crashing plug-in ends.
TEST(PluginScanChild, DISABLED_ScanUntilAPlugInCrashes)
{
    const rlimit noCoreFile { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCoreFile);
    const char* folder = std::getenv(kCrashFolderVariable);
    ASSERT_NE(folder, nullptr);
    FakeRegistry registry(MakeData(CrashScanPlugins()));
    ScanStatusRing status;
    RunPluginScan(registry, juce::File(folder), {}, false, status);
}

TEST(PluginScanTest, APlugInThatCrashesTheScanIsPassedOverNextTime)
{
    const juce::File folder = FreshFolder("crash-scan");
    // A file of another letter case marks "Delta" as scanned before.
    folder.getChildFile("lv2_DELTA.txt").create();

    const std::string exe =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    apptest::ChildProgram child({ exe, "--gtest_filter=PluginScanChild.DISABLED_ScanUntilAPlugInCrashes",
                                  "--gtest_also_run_disabled_tests" },
                                folder.getSiblingFile("crash-scan-child.txt"),
                                { { kCrashFolderVariable, folder.getFullPathName().toStdString() } });
    EXPECT_EQ(child.WaitWhileWorking(), 128 + SIGABRT)
        << folder.getSiblingFile("crash-scan-child.txt").loadFileAsString();

    // The child recorded Alpha and left the crash marker of the crasher.
    EXPECT_GT(folder.getChildFile("LV2_Alpha.txt").getSize(), 0);
    ASSERT_TRUE(folder.getChildFile("LV2_Crasher.txt").existsAsFile());
    EXPECT_EQ(folder.getChildFile("LV2_Crasher.txt").getSize(), 0);
    EXPECT_FALSE(folder.getChildFile("LV2_Gamma.txt").exists());

    // The next scan looks up only what has no file yet: Gamma.
    auto data = MakeData(CrashScanPlugins());
    FakeRegistry registry(data);
    ScanStatusRing status;
    RunPluginScan(registry, folder, {}, false, status);
    EXPECT_EQ(data->lookedUp.joinIntoString(","), "LV2:urn:3");
    EXPECT_EQ(DrainStatus(status).joinIntoString("|"), "Scanning for plugins...|Found: Gamma");

    PluginCatalogue catalogue;
    catalogue.Rebuild(folder);
    EXPECT_EQ(NamesIn(catalogue.GetTypes(PluginCatalogue::kEffects)).joinIntoString("|"), "Alpha (LV2)|Gamma (LV2)");

    // A rescan deletes the records and markers and tries every plug-in again
    // (the crasher is made harmless here).
    data->plugins["LV2:urn:2"].crashes = false;
    data->lookedUp.clear();
    RunPluginScan(registry, folder, {}, true, status);
    EXPECT_EQ(data->lookedUp.joinIntoString(","), "LV2:urn:1,LV2:urn:2,LV2:urn:3,LV2:urn:4");
}

TEST(PluginScanTest, ACandidateWhoseFileCannotBeMadeIsReportedOnceAndTheScanEnds)
{
    const juce::File folder = FreshFolder("blocked-scan");
    // A folder that is not empty stands where Alpha's file would go.
    folder.getChildFile("LV2_Alpha.txt").createDirectory();
    folder.getChildFile("LV2_Alpha.txt/keep").create();

    auto data = MakeData({ { "LV2:urn:1", { "Alpha" } }, { "LV2:urn:2", { "Beta" } } });
    PluginScanner scanner([data] { return std::make_unique<FakeRegistry>(data); });
    ASSERT_TRUE(scanner.Start(folder, {}, false));
    EXPECT_FALSE(scanner.Start(folder, {}, false)) << "one scan at a time";
    testsupport::WaitUntil([&] { return !scanner.IsRunning(); });
    ASSERT_FALSE(scanner.IsRunning()) << "the scan did not end";

    juce::StringArray texts;
    juce::String text;
    while (scanner.PopStatusText(text))
        texts.add(text);
    EXPECT_EQ(texts.joinIntoString("|"), "Scanning for plugins...|Error: Couldnt find "
                                             + folder.getChildFile("LV2_Alpha.txt").getFullPathName()
                                             + "|Found: Beta");
    // Without its crash marker the plug-in was never looked up.
    EXPECT_EQ(data->lookedUp.joinIntoString(","), "LV2:urn:2");

    EXPECT_TRUE(scanner.CollectFinished());
    EXPECT_FALSE(scanner.Exists());
    EXPECT_TRUE(scanner.Start(folder, {}, true)) << "a finished scan makes way for the next";
    scanner.Stop();
    EXPECT_FALSE(scanner.Exists());
}

// What a scan writes into the records folder is written whole beside it
// or made new, never opened where it stands: "screening.txt" as a FIFO or a
// link to a device is replaced by the list, and a crash marker is not made
// through a link of its name that leads nowhere (which would have put it
// wherever the link points); that candidate is reported and not looked up.
TEST(PluginScanTest, AScanWritesNoFileThroughWhatStandsInItsPlace)
{
    struct Case
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
    };
    const Case cases[] = {
        { "fifo", [](const juce::File& f) { return apptest::MakeFifo(f); } },
        { "link to /dev/zero",
          [](const juce::File& f) { return ::symlink("/dev/zero", f.getFullPathName().toRawUTF8()) == 0; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File folder = FreshFolder("special-scan");
        const juce::File outside = folder.getSiblingFile(folder.getFileName() + "-outside.txt");
        outside.deleteFile();
        ASSERT_TRUE(c.make(folder.getChildFile("screening.txt")));
        ASSERT_EQ(::symlink(outside.getFullPathName().toRawUTF8(),
                            folder.getChildFile("LV2_Alpha.txt").getFullPathName().toRawUTF8()),
                  0);

        auto data = MakeData({ { "LV2:urn:1", { "Alpha" } }, { "LV2:urn:2", { "Beta" } } });
        PluginScanner scanner([data] { return std::make_unique<FakeRegistry>(data); });
        ASSERT_TRUE(scanner.Start(folder, {}, false));
        testsupport::WaitUntil([&] { return !scanner.IsRunning(); });
        ASSERT_FALSE(scanner.IsRunning()) << "the scan did not end";

        EXPECT_EQ(folder.getChildFile("screening.txt").loadFileAsString(), "LV2_Alpha\nLV2:urn:1\nLV2_Beta\nLV2:urn:2\n");
        EXPECT_FALSE(folder.getChildFile("screening.txt").isSymbolicLink());
        EXPECT_FALSE(outside.exists());
        EXPECT_EQ(data->lookedUp.joinIntoString(","), "LV2:urn:2");
        EXPECT_TRUE(folder.getChildFile("LV2_Beta.txt").existsAsFile());
        scanner.Stop();
        outside.deleteFile();
    }
}

TEST(PluginScanTest, StoppingAScanWaitsOnlyForThePlugInBeingScanned)
{
    const juce::File folder = FreshFolder("stopped-scan");
    std::map<juce::String, FakePlugin> plugins;
    for (int i = 0; i < 1000; ++i)
        plugins["LV2:urn:" + juce::String(i).paddedLeft('0', 4)] = { "P" + juce::String(i) };
    auto data = MakeData(plugins);
    PluginScanner scanner([data] { return std::make_unique<FakeRegistry>(data); });
    ASSERT_TRUE(scanner.Start(folder, {}, false));
    for (int i = 0; i < 500; ++i)
    {
        const std::lock_guard<std::mutex> lock(data->mutex);
        if (!data->lookedUp.isEmpty())
            break;
        juce::Thread::sleep(2);
    }
    scanner.Stop();
    const std::lock_guard<std::mutex> lock(data->mutex);
    EXPECT_LT(data->lookedUp.size(), 1000);
}

// ----- The controller -----

bool RunUntil(TonewireInterface& controller, const std::function<bool()>& done)
{
    return testsupport::WaitUntil(done, {}, [&] { controller.timerCallback(); }, 20);
}

// The scan has ended and every command it led to has run.
bool RunUntilSettled(TonewireInterface& controller)
{
    return RunUntil(controller, [&] {
        return !controller.GetPluginScanner().Exists() && controller.GetNumQueuedCommands() == 0
               && !controller.HasRunningCommand();
    });
}

TEST(ControllerScanTest, AFinishedScanRebuildsTheListsAndLeavesTheSlotsAlone)
{
    ScopedUserHome home;
    auto data = MakeData({ { "LV2:urn:echo", { "Echo" } } });
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_Standalone, 0, "", nullptr,
                                 [data] { return std::make_unique<FakeRegistry>(data); });
    ASSERT_TRUE(RunUntilSettled(controller));
    apptest::ExpectDefaultModules(controller);
    // The scanned plug-ins come first, before the built-in entries.
    EXPECT_EQ(NamesIn(controller.GetPluginCatalogue().GetTypes(PluginCatalogue::kEffects))[0], "Echo (LV2)");
    EXPECT_TRUE(controller.GetPluginRecordsFolder().getChildFile("LV2_Echo.txt").existsAsFile());

    // The user empties slot 3; a rescan from the browser finds a new
    // plug-in, and the lists follow while the slot stays empty.
    ASSERT_TRUE(controller.LoadPluginIntoSlot(3, 2, {}, {}).isEmpty());
    data->plugins["LV2:urn:organ"] = { "Organ", false, true };
    controller.StartPluginScan(true);
    ASSERT_TRUE(RunUntil(controller, [&] { return !controller.GetPluginScanner().Exists(); }));
    EXPECT_EQ(NamesIn(controller.GetPluginCatalogue().GetTypes(PluginCatalogue::kInstruments))[0], "Organ (LV2)");
    EXPECT_EQ(controller.GetPlayer()->slots[3].GetProcessor(), nullptr);
    EXPECT_EQ(controller.GetNumQueuedCommands(), 0);
    EXPECT_FALSE(controller.HasRunningCommand());
}

// The standalone application tracks and sends MIDI out of the box whatever
// its start-up scan comes to: a scan that finds no plug-in, one whose only
// plug-in is gone when it is looked up, and one without any plug-in format.
TEST(ControllerScanTest, TheDefaultModulesLoadWhenTheScanFindsNothingOrFails)
{
    struct Case
    {
        const char* what;
        PluginScanner::RegistryFactory registry;
    };
    const auto gone = MakeData({ { "LV2:urn:gone", { "Gone", false, false, true, false } } });
    const Case cases[] = {
        { "nothing found", [] { return std::make_unique<FakeRegistry>(MakeData({})); } },
        { "not installed", [gone] { return std::make_unique<FakeRegistry>(gone); } },
        { "no formats", [] { return std::unique_ptr<PluginRegistry>(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedUserHome home;
        TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                     juce::AudioProcessor::wrapperType_Standalone, 0, "", nullptr, c.registry);
        ASSERT_TRUE(RunUntilSettled(controller));
        apptest::ExpectDefaultModules(controller);
        // The lists hold the built-in modules only.
        for (const int list : { PluginCatalogue::kEffects, PluginCatalogue::kInstruments })
            for (const juce::PluginDescription& d : controller.GetPluginCatalogue().GetTypes(list))
                EXPECT_TRUE(d.pluginFormatName != "LV2" && d.pluginFormatName != "VST3") << d.name;
    }
}

TEST(ControllerScanTest, ThePlugInWrapperScansOnlyOnRequest)
{
    ScopedUserHome home;
    auto data = MakeData({ { "LV2:urn:echo", { "Echo" } } });
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "", nullptr,
                                 [data] { return std::make_unique<FakeRegistry>(data); });
    EXPECT_FALSE(controller.GetPluginScanner().Exists());
    controller.StartPluginScan(false);
    ASSERT_TRUE(RunUntil(controller, [&] { return !controller.GetPluginScanner().Exists(); }));
    // The scanned plug-ins come first, before the built-in entries.
    EXPECT_EQ(NamesIn(controller.GetPluginCatalogue().GetTypes(PluginCatalogue::kEffects))[0], "Echo (LV2)");
}

// ----- The system's plug-ins -----

juce::File ArtefactFolder(const juce::String& format)
{
    return apptest::PluginArtefacts().getChildFile(format);
}

TEST(SystemPluginScanTest, FindsTheInstalledLv2PlugInsAndSkipsTheSystemsOwn)
{
    const juce::File amp("/usr/lib/lv2/amp-swh.lv2");
    if (!amp.isDirectory())
        GTEST_SKIP() << "swh-lv2 is not installed (scripts/setup.sh --tests installs it)";
    const juce::File lv2 = ArtefactFolder("LV2");
    const juce::File vst3 = ArtefactFolder("VST3");
    ASSERT_TRUE(lv2.getChildFile("Tonewire.lv2").isDirectory()) << "build the plug-in (target Tonewire_All) first";
    ASSERT_TRUE(vst3.getChildFile("Tonewire.vst3").isDirectory());
    const juce::String folders = "\"" + lv2.getFullPathName() + "\";" + vst3.getFullPathName();

    // The registry sees the system's own builds...
    const std::unique_ptr<PluginRegistry> registry = MakeSystemPluginRegistry();
    const juce::StringArray identifiers = registry->FindIdentifiers(juce::FileSearchPath(folders));
    EXPECT_TRUE(identifiers.contains("LV2:https://example.org/tonewire"));
    EXPECT_TRUE(identifiers.contains("VST3:" + vst3.getChildFile("Tonewire.vst3").getFullPathName()));
    EXPECT_TRUE(identifiers.contains("LV2:http://plugin.org.uk/swh-plugins/amp"));

    // ...and the scan leaves them out, records the Debian plug-ins and the
    // catalogue lists them.
    const juce::File records = FreshFolder("system-scan");
    ScanStatusRing status;
    RunPluginScan(*registry, records, folders, false, status);
    const juce::String screening = records.getChildFile("screening.txt").loadFileAsString();
    EXPECT_FALSE(screening.contains("Tonewire")) << screening;
    EXPECT_TRUE(screening.contains("LV2_Simpleamplifier\nLV2:http://plugin.org.uk/swh-plugins/amp\n"));
    EXPECT_GT(records.getChildFile("LV2_Simpleamplifier.txt").getSize(), 0);

    PluginCatalogue catalogue;
    catalogue.Rebuild(records);
    juce::PluginDescription amplifier;
    ASSERT_TRUE(catalogue.FindByDisplayName(PluginCatalogue::kEffects, "Simple amplifier (LV2)", amplifier));
    EXPECT_EQ(amplifier.pluginFormatName, "LV2");
    EXPECT_EQ(amplifier.fileOrIdentifier, "http://plugin.org.uk/swh-plugins/amp");
    const int listed = catalogue.GetTypes(PluginCatalogue::kEffects).size()
                       + catalogue.GetTypes(PluginCatalogue::kInstruments).size();
    EXPECT_GE(listed, 50); // swh-lv2 alone brings about 90
    if (juce::File("/usr/lib/lv2/midifilter.lv2").isDirectory())
    {
        EXPECT_FALSE(screening.contains("MIDI Channel Filter")) << "MIDI-only plug-ins are left out";
    }

    // A recorded plug-in can be created from its catalogue entry.
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::String error;
    const auto instance = formats.createPluginInstance(amplifier, 48000.0, 256, error);
    EXPECT_NE(instance, nullptr) << error;
}
} // namespace

// A VST3 bundle whose library is no regular file: the dynamic loader is
// never handed it (a FIFO would hold the scan's thread for ever), neither
// by the scan's look-up nor by a load into a slot.
TEST(SystemPluginScanTest, AVst3LibraryThatIsNoRegularFileIsNeverLoaded)
{
    const juce::File folder = FreshFolder("vst3-library");
    struct Case
    {
        const char* what;
        std::function<int(const char*)> make;
        const char* refusal;
    };
    const Case cases[] = {
        { "a FIFO", [](const char* path) { return mkfifo(path, 0600); }, "is not a regular file (a FIFO or a device)" },
        { "a link to /dev/zero", [](const char* path) { return symlink("/dev/zero", path); },
          "is not a regular file (a FIFO or a device)" },
        { "a folder", [](const char* path) { return mkdir(path, 0700); }, "is a folder" },
    };
    int n = 0;
    for (const Case& c : cases)
    {
        const juce::File bundle = folder.getChildFile("Pipe" + juce::String(++n) + ".vst3");
        const juce::File library = VST3LibraryOfBundle(bundle.getFullPathName());
        ASSERT_TRUE(library.getParentDirectory().createDirectory().wasOk());
        ASSERT_EQ(c.make(library.getFullPathName().toRawUTF8()), 0) << c.what;
        EXPECT_TRUE(VST3LibraryRefusal(bundle.getFullPathName()).endsWith(c.refusal))
            << c.what << ": " << VST3LibraryRefusal(bundle.getFullPathName());

        // Waited for while this process works: a loader held by the FIFO
        // would stop working, and is then let go by a writer.
        auto lookUp = std::async(std::launch::async, [&] {
            PluginDetails details;
            return MakeSystemPluginRegistry()->LookUp("VST3:" + bundle.getFullPathName(), details);
        });
        const bool ended = testsupport::WaitUntil(
            [&] { return lookUp.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (!ended)
            ::close(::open(library.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(ended) << c.what << ": the look-up was held";
        EXPECT_FALSE(lookUp.get()) << c.what;
    }
}
