// What the catalogue reads at every start, when it is not what it claims:
// scanned plug-in records and plug-in metadata files that are crafted, huge
// or no regular files are skipped with a line that names them, and a cabinet
// or reverb folder such as "/" or "/proc" is searched within bounds.

#include "AppTestSupport.h"

#include "app/ModuleCatalogue.h"
#include "app/PluginRecords.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "engine/BoundedFolderSearch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace
{
using apptest::ScopedUserHome;

void MakeLink(const juce::File& link, const juce::String& target)
{
    ASSERT_EQ(::symlink(target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

juce::StringArray Relative(const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray names;
    for (const auto& file : files)
        names.add(file.getRelativePathFrom(root));
    return names;
}

struct TempTree
{
    juce::File root = apptest::TestRoot().getNonexistentChildFile("tree", "");
    TempTree() { root.createDirectory(); }
    ~TempTree() { root.deleteRecursively(); }

    juce::File Add(const juce::String& path)
    {
        const juce::File file = root.getChildFile(path);
        file.getParentDirectory().createDirectory();
        file.create();
        return file;
    }
};
// The catalogue's sources with the built-in modules of a started controller
// and no folders.
ModuleCatalogueSources BuiltInSources(Tw2AudioProcessor& processor)
{
    TonewireInterface& controller = processor.GetController();
    EXPECT_TRUE(apptest::RunQueuedCommands(controller));
    ModuleCatalogueSources sources;
    sources.mother = &controller.GetModuleAPI();
    sources.builtIns = &controller.GetBuiltInProcessors();
    return sources;
}
} // namespace

TEST(CatalogueFilesTest, RecordsAndMetadataThatAreNotWhatTheyClaimAreSkippedWithALine)
{
    ScopedUserHome home;
    const juce::File records = home.GetDataFolder().getChildFile("Plugins64");
    const juce::File metadata = home.GetDataFolder().getChildFile("PluginsMetaData");
    ASSERT_TRUE(records.createDirectory() && metadata.createDirectory());

    juce::PluginDescription good;
    good.name = "Good Echo";
    good.pluginFormatName = "LV2";
    good.fileOrIdentifier = "urn:test:good";
    ASSERT_TRUE(records.getChildFile("LV2_GoodEcho.txt").replaceWithText(MakePluginRecordText(good)));
    ASSERT_TRUE(records.getChildFile("LV2_Marker.txt").create()); // a crash marker: skipped in silence

    struct Case
    {
        juce::File file;
        const char* reason;
    };
    std::vector<Case> cases;
    const auto text = [&](const juce::File& file, const juce::String& content, const char* reason) {
        ASSERT_TRUE(file.replaceWithText(content));
        cases.push_back({ file, reason });
    };
    // A record nested deep overflowed the stack at every start (within the
    // size limit here, which a 50,000-deep one exceeds); the 1.5 GB files
    // were read whole at every start.
    text(records.getChildFile("LV2_Deep.txt"), "<PLUGIN>" + apptest::NestedElements(2000) + "</PLUGIN>", "nests deeper than 16 elements");
    // The framework's parser never ended on this one.
    text(records.getChildFile("LV2_Endless.txt"), "<PLUGIN><?>x<?>y</PLUGIN>",
         "is not well-formed XML: not well-formed (invalid token) at line 1");
    text(records.getChildFile("LV2_Twice.txt"), "<PLUGIN name='A' format='LV2' name='B'/>",
         "is not well-formed XML: duplicate attribute at line 1");
    text(records.getChildFile("VST3_Laughs.txt"), "<!DOCTYPE PLUGIN [<!ENTITY a \"&a;&a;\">]><PLUGIN name='&a;'/>",
         "holds a document type declaration");
    text(records.getChildFile("LV2_Other.txt"), "<patch/>", "has the root element <patch>, not <PLUGIN>");
    ASSERT_TRUE(apptest::MakeSparseFile(records.getChildFile("LV2_Huge.txt"), juce::int64 { 1536 } << 20));
    cases.push_back({ records.getChildFile("LV2_Huge.txt"), "is 1536 MiB, more than the 16 KiB allowed" });
    ASSERT_TRUE(apptest::MakeFifo(records.getChildFile("LV2_Fifo.txt")));
    cases.push_back({ records.getChildFile("LV2_Fifo.txt"), "is not a regular file" });

    const char hiddenBytes[] = { 1, 4, 0, 0, 0, 0, 'E', 'c', 'h', 'o' };
    ASSERT_TRUE(metadata.getChildFile("Echo.txt").replaceWithData(hiddenBytes, sizeof(hiddenBytes)));
    ASSERT_TRUE(apptest::MakeSparseFile(metadata.getChildFile("Huge.txt"), juce::int64 { 1536 } << 20));
    cases.push_back({ metadata.getChildFile("Huge.txt"), "is 1536 MiB, more than the 4 KiB allowed" });
    ASSERT_TRUE(apptest::MakeFifo(metadata.getChildFile("Fifo.txt")));
    cases.push_back({ metadata.getChildFile("Fifo.txt"), "is not a regular file" });

    {
        Tw2AudioProcessor processor { 0 };
        TonewireInterface& controller = processor.GetController();
        EXPECT_TRUE(apptest::RunQueuedCommands(controller));
        juce::StringArray effects;
        for (const auto& d : controller.GetPluginCatalogue().GetTypes(PluginCatalogue::kEffects))
            if (d.pluginFormatName == "LV2" || d.pluginFormatName == "VST3")
                effects.add(d.name);
        EXPECT_EQ(effects, juce::StringArray { "Good Echo" });
        EXPECT_TRUE(controller.GetPluginCatalogue().IsHidden("Echo"));
    }

    const juce::StringArray log = apptest::ReadLogLines(home.GetLogFile());
    const juce::String all = log.joinIntoString("\n");
    for (const Case& c : cases)
    {
        const juce::String kind = c.file.isAChildOf(records) ? "Plug-in record skipped: " : "Plug-in metadata file skipped: ";
        EXPECT_TRUE(all.contains(kind + c.file.getFullPathName() + " " + c.reason)) << c.file.getFileName() << "\n" << all;
    }
    EXPECT_FALSE(all.contains("LV2_Marker.txt"));
    EXPECT_FALSE(all.contains("LV2_GoodEcho.txt"));
    EXPECT_EQ(records.getChildFile("LV2_Huge.txt").getSize(), juce::int64 { 1536 } << 20);
}

TEST(CatalogueFilesTest, AFolderSearchGoesByPathAndFollowsLinksWithinBounds)
{
    TempTree tree;
    tree.Add("z.wav");
    tree.Add("a/b.wav");
    tree.Add("a-x.wav"); // before "a/b.wav" by full path
    tree.Add("a/notes.txt");
    tree.Add(".hidden/h.wav");
    juce::String deep;
    for (int level = 1; level <= 20; ++level)
        deep << "d" << level << "/";
    tree.Add(deep + "too-deep.wav");
    tree.Add("d1/d2/shallow.wav");
    // A name that is no UTF-8 text (a surrogate's form), which the framework
    // decodes all the same and no patch or settings file could name again.
    const std::string notUtf8 = tree.root.getFullPathName().toStdString() + "/Sur\xed\xa0\x80.wav";
    const int descriptor = ::open(notUtf8.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);
    ASSERT_TRUE(apptest::MakeFifo(tree.root.getChildFile("fifo.wav")));
    MakeLink(tree.root.getChildFile("inside.wav"), tree.root.getChildFile("z.wav").getFullPathName());
    MakeLink(tree.root.getChildFile("again"), tree.root.getChildFile("a").getFullPathName()); // entered once
    MakeLink(tree.root.getChildFile("loop"), "."); // back to the root
    MakeLink(tree.root.getChildFile("system"), "/proc");
    MakeLink(tree.root.getChildFile("zero.wav"), "/dev/zero");
    MakeLink(tree.root.getChildFile("gone.wav"), "nowhere");
    // Elsewhere: a folder, a file, and a link from there back into the tree.
    TempTree outside;
    outside.Add("outside.wav");
    outside.Add("shared/s.wav");
    MakeLink(outside.root.getChildFile("shared/back"), tree.root.getFullPathName());
    MakeLink(tree.root.getChildFile("linked.wav"), outside.root.getChildFile("outside.wav").getFullPathName());
    MakeLink(tree.root.getChildFile("shared"), outside.root.getChildFile("shared").getFullPathName());

    BoundedFolderSearch search;
    const BoundedFolderSearch::Result found = search.Find(tree.root, "*.wav");
    EXPECT_EQ(Relative(found.files, tree.root),
              (juce::StringArray { ".hidden/h.wav", "a-x.wav", "a/b.wav", "d1/d2/shallow.wav", "inside.wav",
                                   "linked.wav", "shared/s.wav", "z.wav" }));
    EXPECT_EQ(found.deepestLevel, 16);
    EXPECT_EQ(found.stopped, "it has folders more than 16 levels deep");
    EXPECT_EQ(Relative(found.notRegular, tree.root), juce::StringArray { "fifo.wav" });

    // At the file limit the search stops: "a-x.wav" and "a/b.wav" come
    // first, and no folder after "a" is read.
    search.maxFiles = 3;
    const BoundedFolderSearch::Result first = search.Find(tree.root, "*.wav");
    EXPECT_EQ(Relative(first.files, tree.root), (juce::StringArray { ".hidden/h.wav", "a-x.wav", "a/b.wav" }));
    EXPECT_EQ(first.entriesRead, 15 + 1 + 2); // the root's, ".hidden"'s and "a"'s entries
    EXPECT_EQ(first.stopped, "");

    search.maxFiles = 1000;
    search.maxEntries = 10;
    const BoundedFolderSearch::Result cut = search.Find(tree.root, "*.wav");
    EXPECT_EQ(cut.entriesRead, 11);
    EXPECT_EQ(cut.stopped, "it holds more than 10 entries");
    // Only entries of the root were read: its files among them are listed.
    for (const juce::File& file : cut.files)
        EXPECT_EQ(file.getParentDirectory(), tree.root) << file.getFullPathName();
}

// A folder of more entries than the bound lists the files among those it
// read, in order of their names: a user's impulse file in a crowded folder
// still loads.
TEST(CatalogueFilesTest, AFolderPastTheEntryBoundListsWhatWasRead)
{
    TempTree tree;
    BoundedFolderSearch search;
    search.maxFiles = 2 * search.maxEntries;
    for (int i = 0; i < search.maxEntries; ++i)
        ASSERT_TRUE(tree.root.getChildFile("n" + juce::String(i).paddedLeft('0', 5) + ".wav").create().wasOk());
    tree.Add("Room.wav");
    const BoundedFolderSearch::Result found = search.Find(tree.root, "*.wav");
    EXPECT_EQ(found.stopped, "it holds more than " + juce::String(search.maxEntries) + " entries");
    // One of the entries was not read; the others are listed, by name.
    ASSERT_EQ(found.files.size(), search.maxEntries);
    for (int i = 1; i < found.files.size(); ++i)
        EXPECT_LT(found.files[i - 1].getFileName(), found.files[i].getFileName());
}

// A link to "/" beside links back up: the walk takes the whole file system
// as far as its bounds let it, and never the kernel's.
TEST(CatalogueFilesTest, ALinkToTheRootFolderIsWalkedWithinBounds)
{
    TempTree tree;
    MakeLink(tree.root.getChildFile("loop"), ".");
    MakeLink(tree.root.getChildFile("root"), "/");
    MakeLink(tree.root.getChildFile("up"), "..");
    for (const int maxEntries : { 50, 2000 })
    {
        BoundedFolderSearch search;
        search.maxEntries = maxEntries;
        search.maxFiles = maxEntries; // as the user folders' walks do
        const BoundedFolderSearch::Result found = search.Find(tree.root, "*");
        EXPECT_EQ(found.entriesRead, maxEntries + 1);
        EXPECT_EQ(found.stopped, "it holds more than " + juce::String(maxEntries) + " entries");
        EXPECT_LE(found.files.size(), maxEntries);
        for (const juce::File& file : found.files)
        {
            char real[PATH_MAX];
            ASSERT_NE(::realpath(file.getFullPathName().toRawUTF8(), real), nullptr) << file.getFullPathName();
            for (const char* system : { "/proc/", "/sys/", "/dev/" })
                EXPECT_FALSE(juce::String(real).startsWith(system)) << real;
        }
    }
}

TEST(CatalogueFilesTest, CabinetsInTheRootFolderAndReverbsInProcCostAStartLittle)
{
    // The whole file system and the kernel's: each start used to take more
    // than a minute. The bound is what the search reads, not a time.
    BoundedFolderSearch search;
    const BoundedFolderSearch::Result root = search.Find(juce::File("/"), "*.wav");
    EXPECT_LE(root.entriesRead, search.maxEntries + 1);
    EXPECT_LE(root.files.size(), search.maxFiles);
    for (const juce::File& file : root.files)
        EXPECT_FALSE(file.getFullPathName().startsWith("/proc/") || file.getFullPathName().startsWith("/sys/"));
    const BoundedFolderSearch::Result proc = search.Find(juce::File("/proc"), "*");
    EXPECT_EQ(proc.entriesRead, 0);
    EXPECT_TRUE(proc.files.isEmpty());
    EXPECT_EQ(proc.stopped, "it lies in a special file system");

    ScopedUserHome home;
    Tw2AudioProcessor processor { 0 };
    ModuleCatalogueSources sources = BuiltInSources(processor);
    sources.cabinetFolders = { "/usr" };
    sources.reverbFolders = { "/proc" };
    juce::StringArray log;
    sources.log = [&](const juce::String& line) { log.add(line); };
    const ModuleCatalogueLists lists = BuildModuleCatalogue(sources);
    EXPECT_LE(lists.cabinets.size(), 6u + ModuleCatalogueSources::kMaxImpulseFiles);
    EXPECT_TRUE(log.contains("The search of /proc stopped early: it lies in a special file system"))
        << log.joinIntoString("\n");
    EXPECT_EQ(lists.reverbs.size(), 3u); // the fixed entries only
}

// The cabinets a link leads to from outside the folder are not listed: the
// loader reads impulses only from inside the impulse folders, so the list
// offers what loads and nothing else.
TEST(CatalogueFilesTest, ImpulsesThatALinkLeadsOutToAreNotListed)
{
    ScopedUserHome home;
    TempTree cabinets;
    TempTree outside;
    cabinets.Add("In.wav");
    cabinets.Add("sub/Deeper.wav");
    outside.Add("Out.wav");
    outside.Add("shared/Shared.wav");
    MakeLink(cabinets.root.getChildFile("Linked.wav"), outside.root.getChildFile("Out.wav").getFullPathName());
    MakeLink(cabinets.root.getChildFile("shared"), outside.root.getChildFile("shared").getFullPathName());
    MakeLink(cabinets.root.getChildFile("Again.wav"), cabinets.root.getChildFile("In.wav").getFullPathName());

    Tw2AudioProcessor processor { 0 };
    ModuleCatalogueSources sources = BuiltInSources(processor);
    sources.cabinetFolders = { cabinets.root.getFullPathName() };
    const ModuleCatalogueLists lists = BuildModuleCatalogue(sources);
    juce::StringArray listed;
    for (const auto& d : lists.cabinets)
        if (d.fileOrIdentifier.startsWith(cabinets.root.getFullPathName()))
            listed.add(d.fileOrIdentifier.substring(cabinets.root.getFullPathName().length() + 1));
    listed.sort(false);
    EXPECT_EQ(listed, (juce::StringArray { "Again.wav", "In.wav", "sub/Deeper.wav" }));
}
