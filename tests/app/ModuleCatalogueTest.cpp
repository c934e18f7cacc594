// The module catalogue (the lists of an empty user folder, scanned records
// by category, the cut at 1000 impulse files, every entry creatable) and the
// Mixer module that the catalogue lists among the reverbs.

#include "AppTestSupport.h"

#include "app/ExternalAudioSystem.h"
#include "app/MixerModule.h"
#include "app/ModuleCatalogue.h"
#include "app/PluginRecords.h"
#include "app/ProcessorCreation.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
using apptest::ScopedUserHome;

// Each test gets a fresh user home, a processor with its controller, and an empty "catalogue"
// folder under the config home. Catalogue builds read records from its "Plugins64" child, which
// only WriteRecord creates, so a test that writes none sees an empty user folder.
struct ModuleCatalogueTest : ::testing::Test
{
    // Members are built in declaration order, so the home exists before the folder below is taken
    // from its config home.
    ScopedUserHome home;
    Tw2AudioProcessor processor { 0 };
    // A reference into the processor, declared after it so the processor is already built.
    TonewireInterface& controller = processor.GetController();
    juce::File folder = home.GetConfigHome().getChildFile("catalogue");

    ModuleCatalogueTest()
    {
        // Runs the commands the processor queued while it was built, so every test starts from a
        // settled controller; a failure is reported but the setup goes on.
        EXPECT_TRUE(apptest::RunQueuedCommands(controller));
        folder.createDirectory();
    }

    // The controller's module API and built-in registry, and the records folder, which may not
    // exist. The cabinet folders, the log and the handed built-in entries stay at their defaults
    // unless a test sets them.
    ModuleCatalogueSources Sources()
    {
        ModuleCatalogueSources sources;
        sources.mother = &controller.GetModuleAPI();
        sources.builtIns = &controller.GetBuiltInProcessors();
        sources.recordsFolder = folder.getChildFile("Plugins64");
        return sources;
    }

    // Whether this build makes the module an entry names (the names that
    // creation answers itself always count).
    bool Made(const juce::String& identifier)
    {
        // The three names are accepted whatever the registry says.
        return controller.GetBuiltInProcessors().CanCreate(identifier) || identifier == "Mixer"
               || identifier == "Soundstage" || identifier == "MIDI Output";
    }

    // Writes one LV2 record file named after `name`, so a second record of the same name replaces
    // the first. Without an identifier it gets "urn:test:" plus the name, and `uid` sets both the
    // unique and the deprecated id.
    void WriteRecord(const juce::String& name, const juce::String& category, bool instrument,
                     const juce::String& identifier = {}, int uid = 7)
    {
        juce::PluginDescription d;
        d.name = name;
        d.pluginFormatName = "LV2";
        d.category = category;
        d.isInstrument = instrument;
        d.fileOrIdentifier = identifier.isNotEmpty() ? identifier : "urn:test:" + name;
        d.uniqueId = d.deprecatedUid = uid;
        const juce::File records = folder.getChildFile("Plugins64");
        records.createDirectory();
        records.getChildFile("LV2_" + name + ".txt").replaceWithText(MakePluginRecordText(d));
    }
};

// Names in list order; the tests join them with "|" so a difference in order fails too.
juce::StringArray Names(const std::vector<juce::PluginDescription>& list)
{
    juce::StringArray names;
    for (const auto& d : list)
        names.add(d.name);
    return names;
}

TEST_F(ModuleCatalogueTest, EmptyFoldersGiveTheFixedListsOfTheModulesOfThisBuild)
{
    // Nothing has been written, so no records folder exists and only the built-in entries can
    // appear.
    const ModuleCatalogueLists lists = BuildModuleCatalogue(Sources());

    // Name (identifier when it differs) in presentation order.
    using Expected = std::vector<std::pair<const char*, const char*>>;
    // A null identifier means the name is the identifier. An empty one means the entry is listed
    // in every build.
    const std::pair<const std::vector<juce::PluginDescription>*, Expected> expected[] = {
        { &lists.auxiliary, { { "Soundstage", nullptr }, { "Mixer", nullptr }, { "Microphone", nullptr },
                              { "Transient", nullptr } } },
        { &lists.instruments, { { "MDA Piano", nullptr }, { "MDA E-Piano", nullptr } } },
        { &lists.effects, { { "Spectrum", nullptr }, { "DudarErar", nullptr }, { "Microphone", nullptr },
                            { "Grav Expressor", nullptr }, { "Transient", nullptr }, { "Limiter", nullptr } } },
        { &lists.reverbs, { { "Reverb", "" }, { "Soundstage", nullptr }, { "Mixer", nullptr } } },
        { &lists.midiMachines, { { "MIDI Output", nullptr }, { "Sustain", nullptr }, { "Transposer", nullptr },
                                 { "Bassline", nullptr }, { "MIDI Legato", nullptr }, { "Dynamics", nullptr } } },
        { &lists.tools, { { "Chord Wheel", nullptr }, { "Poly Tuner", nullptr } } },
        { &lists.harmonicEffects, { { "Poly Filter", nullptr }, { "Grav EQ", nullptr } } },
        { &lists.harmonicInstruments, { { "EPiano MOD", "RAW EPiano" }, { "Trombone MOD", "RAW Trombone" },
                                        { "Bow MOD", nullptr }, { "Sax MOD", nullptr },
                                        { "Bass MOD", "RAW Finger Bass" }, { "Synth MOD", "RAW Synth" } } },
        { &lists.trackers, { { "Bowwire", nullptr }, { "Lowwire 2", nullptr }, { "Tonewire 2", nullptr },
                             { "Tonewire 3", nullptr } } },
    };
    for (const auto& [list, entries] : expected)
    {
        juce::StringArray wanted;
        for (const auto& [name, identifier] : entries)
        {
            // For example, "EPiano MOD" is wanted only if "RAW EPiano" can be made. "Reverb", with
            // its empty identifier, is always wanted.
            const juce::String made = identifier != nullptr ? identifier : name;
            if (made.isEmpty() || Made(made)) // "": always listed
                wanted.add(name);
        }
        EXPECT_EQ(Names(*list).joinIntoString("|"), wanted.joinIntoString("|"));
    }
    juce::StringArray cabinets;
    // The fixed cabinets run from the highest number down: "Cabinet 6" first and "Cabinet 1" last.
    for (int i = 6; i >= 1; --i)
        cabinets.add("Cabinet " + juce::String(i));
    EXPECT_EQ(Names(lists.cabinets), cabinets);
    // The last cabinet's identifier and uid, and the first reverb's identifier, are pinned
    // exactly. The patch tests name "Cabinet 1" by this identifier.
    EXPECT_EQ(lists.cabinets.back().fileOrIdentifier, "1_1801053456648607582");
    EXPECT_EQ(lists.cabinets.back().uniqueId, 2);
    EXPECT_EQ(lists.reverbs.front().fileOrIdentifier, "2751769258435193524");

    // Every entry of every list can be created from its description.
    controller.GetEngine()->PrepareToPlay(48000, 256);
    // The engine is prepared before any creation. Every entry is then made with the same slot
    // argument, so an entry that only describes itself fails here.
    for (const auto* list : { &lists.auxiliary, &lists.instruments, &lists.effects, &lists.cabinets, &lists.reverbs,
                              &lists.midiMachines, &lists.tools, &lists.harmonicEffects, &lists.harmonicInstruments,
                              &lists.trackers })
        for (const auto& entry : *list)
        {
            juce::String error;
            auto p = CreateProcessor(controller.GetBuiltInProcessors(), &controller.GetModuleAPI(),
                                     *controller.GetEngine(), entry, 9, error, controller.GetAudioSystem());
            // The entry's name and the creation error tell which entry failed.
            EXPECT_NE(p, nullptr) << entry.name << ": " << error;
        }
}

TEST_F(ModuleCatalogueTest, BuiltInsAreDescribedOnceAndThePianosWithoutMakingThem)
{
    // The processors described without being made (their sample tables)
    // describe themselves the same when made.
    const BuiltInProcessorRegistry& builtIns = controller.GetBuiltInProcessors();
    // Both spellings of each piano are checked, since either may be asked for.
    for (const char* name : { "MDA Piano", "mda Piano", "MDA E-Piano", "mda ePiano" })
    {
        juce::PluginDescription described, made;
        // Described without creating the processor. Compared as XML text below, so every field of
        // the description must match.
        ASSERT_TRUE(builtIns.Describe(&controller.GetModuleAPI(), name, described)) << name;
        const VSTHostProcessor::Ptr processor = builtIns.Create(&controller.GetModuleAPI(), name, 0);
        ASSERT_NE(processor, nullptr) << name;
        processor->FillInPluginDescription(made);
        EXPECT_EQ(described.createXml()->toString(), made.createXml()->toString()) << name;
    }

    // A build handed the entries described once gives the lists of one
    // that describes them itself, records and folders added alike.
    WriteRecord("Alpha", "Effect", false);
    // The same records feed both builds below, so the comparison covers records merged with the
    // built-ins, not the built-ins alone.
    WriteRecord("Hall", "Reverb", true);
    // The built-ins are described once, then handed to a build that would otherwise describe them
    // itself.
    const ModuleCatalogueLists fixed = DescribeBuiltInModules(&controller.GetModuleAPI(), builtIns);
    ModuleCatalogueSources handed = Sources();
    handed.builtInEntries = &fixed;
    const ModuleCatalogueLists once = BuildModuleCatalogue(handed);
    const ModuleCatalogueLists anew = BuildModuleCatalogue(Sources());
    // Each description's XML on its own line, so both order and content are compared.
    const auto text = [](const std::vector<juce::PluginDescription>& list) {
        juce::String all;
        for (const auto& d : list)
            all << d.createXml()->toString() << "\n";
        return all;
    };
    // Pointers to members walk all ten lists in both results.
    for (const auto member : { &ModuleCatalogueLists::auxiliary, &ModuleCatalogueLists::instruments,
                               &ModuleCatalogueLists::effects, &ModuleCatalogueLists::cabinets,
                               &ModuleCatalogueLists::reverbs, &ModuleCatalogueLists::midiMachines,
                               &ModuleCatalogueLists::tools, &ModuleCatalogueLists::harmonicEffects,
                               &ModuleCatalogueLists::harmonicInstruments, &ModuleCatalogueLists::trackers })
    {
        // Without this, two empty lists would compare equal and prove nothing.
        EXPECT_FALSE((anew.*member).empty());
        EXPECT_EQ(text(once.*member), text(anew.*member));
    }
}

TEST_F(ModuleCatalogueTest, RecordsGoByCategoryInNameOrderAndNeverReplaceABuiltInEntry)
{
    WriteRecord("Alpha", "Effect", false);
    WriteRecord("beta", "Effect", false);
    WriteRecord("Gamma", "Effect", false);
    // "Hall" is marked an instrument but goes to the reverbs: its category decides.
    WriteRecord("Hall", "Reverb", true);
    // Lower-case "reverb" is not taken as the reverb category; as an instrument, "Organ" ends up
    // first among the instruments.
    WriteRecord("Organ", "reverb", true);
    WriteRecord("Box", "Cabinet", false);
    // Same identifier as the built-in "Limiter": the test expects this record to be dropped, not
    // to replace the built-in.
    WriteRecord("Fake Limiter", "Effect", false, "Limiter", 4);
    // A record one folder deeper is found too, and with no category it is listed among the
    // effects.
    folder.getChildFile("Plugins64/Deep").createDirectory();
    juce::PluginDescription deep;
    deep.name = "Deep";
    deep.pluginFormatName = "VST3";
    deep.fileOrIdentifier = "/deep.vst3";
    folder.getChildFile("Plugins64/Deep/VST3_Deep.txt").replaceWithText(MakePluginRecordText(deep));

    const ModuleCatalogueLists lists = BuildModuleCatalogue(Sources());
    juce::StringArray effects = Names(lists.effects);
    // Only the first five effects are compared: the four records and the first entry after them.
    effects.removeRange(5, effects.size());
    // Records come before the built-ins, in descending name order with case ignored: Gamma, Deep,
    // beta, Alpha.
    EXPECT_EQ(effects.joinIntoString("|"), "Gamma|Deep|beta|Alpha|" + Names(lists.effects)[4]);
    EXPECT_FALSE(Names(lists.effects).contains("Fake Limiter"));
    EXPECT_EQ(Names(lists.reverbs)[0], "Hall");
    EXPECT_EQ(Names(lists.instruments)[0], "Organ");
    EXPECT_EQ(Names(lists.cabinets)[0], "Box");
}

TEST_F(ModuleCatalogueTest, ImpulseFoldersAreCutAtAThousandFilesInPathOrder)
{
    const juce::File cabinets = folder.getChildFile("cab");
    // 1001 impulse files, ir0000 to ir1000, in a subfolder, plus one non-wav file beside them.
    cabinets.getChildFile("sub").createDirectory();
    for (int i = 0; i < 1001; ++i)
        cabinets.getChildFile(juce::String::formatted("sub/ir%04d.wav", i)).create();
    cabinets.getChildFile("notes.txt").create();
    ModuleCatalogueSources sources = Sources();
    sources.cabinetFolders = { cabinets.getFullPathName() };
    juce::StringArray log;
    // The build's log lines are captured for the checks below.
    sources.log = [&](const juce::String& line) { log.add(line); };

    const ModuleCatalogueLists lists = BuildModuleCatalogue(sources);
    // 1000 impulse files plus the 6 fixed cabinets give 1006; the ".txt" file is not listed.
    ASSERT_EQ(lists.cabinets.size(), 1006u);
    // The last file added comes first: ir0999; ir1000 is the one left out.
    EXPECT_EQ(lists.cabinets.front().name, "ir0999");
    EXPECT_EQ(lists.cabinets.front().pluginFormatName, "Cabinet");
    EXPECT_EQ(lists.cabinets.front().fileOrIdentifier, cabinets.getChildFile("sub/ir0999.wav").getFullPathName());
    // The log names the scanned folder and holds the reverbs line.
    EXPECT_TRUE(log.contains("Loading Cabinets from: " + cabinets.getFullPathName()));
    EXPECT_TRUE(log.contains("  - Reverbs"));
    // The cut is told apart from a name found nowhere.
    EXPECT_EQ(lists.cutCabinetFolders, juce::StringArray(cabinets.getFullPathName()));
    // A cut file is still found on disk by its bare name, in a subfolder.
    EXPECT_EQ(FindImpulseFileInFolder(cabinets.getFullPathName(), "ir1000"), cabinets.getChildFile("sub/ir1000.wav"));
    // A name absent from the folder, a wildcard, a path and the empty name each give the empty
    // file.
    for (const char* none : { "ir9999", "ir*", "sub/ir1000", "" })
        EXPECT_EQ(FindImpulseFileInFolder(cabinets.getFullPathName(), none), juce::File()) << none;
    // Down to exactly 1000 files.
    cabinets.getChildFile("sub/ir1000.wav").deleteFile();
    EXPECT_TRUE(BuildModuleCatalogue(sources).cutCabinetFolders.isEmpty()) << "exactly 1000 files are all listed";
}

// A display name given twice (the same file name in two sub-folders): a
// load by that name finds the first entry of the list, as the lists show it.
TEST_F(ModuleCatalogueTest, ADisplayNameGivenTwiceFindsTheFirstEntry)
{
    const juce::File cabinets = folder.getChildFile("twice");
    // The same file name in two subfolders gives two entries with one display name.
    for (const char* path : { "a/Room.wav", "b/Room.wav" })
    {
        cabinets.getChildFile(path).getParentDirectory().createDirectory();
        ASSERT_TRUE(cabinets.getChildFile(path).create().wasOk());
    }
    ModuleCatalogueSources sources = Sources();
    sources.cabinetFolders = { cabinets.getFullPathName() };
    PluginCatalogue catalogue;
    // The records folder does not exist, so only the built-ins and the two impulse files are
    // listed.
    catalogue.Rebuild(folder.getChildFile("no-records"), &sources);
    juce::String first;
    // The first matching entry in the order the list shows.
    for (const juce::PluginDescription& d : catalogue.GetTypes(PluginCatalogue::kCabinets))
        if (PluginDisplayName(d) == "Room" && first.isEmpty())
            first = d.fileOrIdentifier;
    ASSERT_TRUE(first.isNotEmpty());
    juce::PluginDescription found;
    ASSERT_TRUE(catalogue.FindByDisplayName(PluginCatalogue::kCabinets, "Room", found));
    EXPECT_EQ(found.fileOrIdentifier, first);
}

// The user data folder's own impulse folder is listed whatever the
// settings say; the folder they name is listed besides, once.
TEST_F(ModuleCatalogueTest, ImpulseFoldersAreTheUserFoldersOwnAndTheOneTheSettingsName)
{
    const juce::File data = folder.getChildFile("data");
    const juce::File own = data.getChildFile("cabinets");
    const juce::File other = folder.getChildFile("elsewhere");
    const juce::File link = folder.getChildFile("link");
    // The link points at the user folder's own impulse folder, so naming it must not list that
    // folder twice.
    ASSERT_TRUE(own.createDirectory() && other.createDirectory());
    ASSERT_TRUE(own.createSymbolicLink(link, true));
    const juce::String ownPath = own.getFullPathName();
    // An empty setting gives the own folder only. Another folder is listed after it. The own
    // folder named plainly, with a trailing slash or through the link, is listed once.
    const std::pair<juce::String, juce::StringArray> cases[] = {
        { {}, { ownPath } },
        { other.getFullPathName(), { ownPath, other.getFullPathName() } },
        { ownPath, { ownPath } },
        { ownPath + "/", { ownPath } },
        { link.getFullPathName(), { ownPath } },
    };
    for (const auto& [setting, listed] : cases)
        EXPECT_EQ(ImpulseCatalogueFolders(data, "cabinets", setting), listed) << setting;
}

TEST_F(ModuleCatalogueTest, TheControllersListsHoldTheCatalogue)
{
    const auto& catalogue = controller.GetPluginCatalogue();
    juce::PluginDescription found;
    EXPECT_TRUE(catalogue.FindByDisplayName(PluginCatalogue::kReverbs, "Mixer", found));
    // A cabinet's display name carries its identifier in parentheses.
    EXPECT_TRUE(catalogue.FindByDisplayName(PluginCatalogue::kCabinets, "Cabinet 3 (1_3756670761186685747)", found));
    EXPECT_EQ(catalogue.GetUnsearchedTypes(PluginCatalogue::kAuxiliary).getFirst().name, "Soundstage");
    EXPECT_EQ(catalogue.GetTypes(PluginCatalogue::kMidiMachines).getFirst().name, "MIDI Output");
}

TEST_F(ModuleCatalogueTest, MixerHandsLaterSlotsAnEmptyFrameAndListsOutputsAndFormats)
{
    juce::PluginDescription description;
    // Asked for by identifier with the built-in format, as a catalogue entry would be.
    description.fileOrIdentifier = "Mixer";
    description.pluginFormatName = "Built-in";
    juce::String error;
    auto p = CreateProcessor(controller.GetBuiltInProcessors(), &controller.GetModuleAPI(), *controller.GetEngine(),
                             description, 24, error, controller.GetAudioSystem());
    ASSERT_NE(p, nullptr) << error;
    auto* mixer = dynamic_cast<MixerProcessor*>(p.get());
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->GetName(), "Mixer");

    auto& outputs = mixer->GetMixer().GetOutputSelector();
    ASSERT_GE(outputs.GetNumItems(), 2);
    EXPECT_STREQ(outputs.GetItemName(0), "No MIDI Output");
    EXPECT_STREQ(outputs.GetItemName(1), "Virtual MIDI");
    // One past the last item has no name.
    EXPECT_EQ(outputs.GetItemName(outputs.GetNumItems()), nullptr);
    auto& formats = mixer->GetMixer().GetFormatSelector();
    ASSERT_EQ(formats.GetNumItems(), 3);
    EXPECT_STREQ(formats.GetItemName(2), "MIDI 2.0 MPE");

    // Choosing an output hands it to the audio system; "No MIDI Output" is
    // no output the routing knows and changes nothing.
    ExternalAudioSystem& audio = *controller.GetAudioSystem();
    // Cleared first, so the selection below is what sets the output.
    ASSERT_TRUE(audio.SetMidiOutput(""));
    outputs.SelectItem(1);
    EXPECT_EQ(audio.GetMidiOutputName(), "Virtual MIDI");
    // Item 0 leaves the output as it was.
    outputs.SelectItem(0);
    EXPECT_EQ(audio.GetMidiOutputName(), "Virtual MIDI");

    // The audio and the input frame are untouched; later slots get an empty
    // frame, even after one of them wrote into it.
    mixer->Prepare(48000, 256);
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    // One voice in the input frame, to show below that it reaches neither the returned frame nor
    // is cleared.
    frame->voiceCount = 1;
    frame->voices[0].note = 64;
    AudioBlock block;
    block.format = AudioBlock::kMono;
    block.numSamples = 4;
    // Four mono samples with one non-zero value, checked below to be untouched.
    block.SetStoredCount(4);
    block.Channel1()[2] = 0.25f;
    // Two rounds: the second shows that what was written into the returned frame in the first is
    // gone.
    for (int round = 0; round < 2; ++round)
    {
        CadenzFrame* out = mixer->Process(block, frame.get());
        ASSERT_NE(out, nullptr);
        ASSERT_NE(out, frame.get());
        EXPECT_EQ(out->voiceCount, 0);
        EXPECT_EQ(out->eventCount, 0);
        // Writes into the returned frame as a later slot might.
        out->voiceCount = 1;
        out->eventCount = 1;
    }
    // The input frame keeps its voice, and the audio keeps its format and samples.
    EXPECT_EQ(frame->voiceCount, 1);
    EXPECT_EQ(block.format, AudioBlock::kMono);
    EXPECT_EQ(block.Channel1()[2], 0.25f);
}
} // namespace
