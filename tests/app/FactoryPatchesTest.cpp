// The factory patches of a first start: which are written for which
// instrument, the modules each names slot by slot (those this system does
// not have too), how they load and survive a save, that the table behind
// them stays as it is, and that a patch the user changed survives the next
// version.

#include "AppTestSupport.h"

#include "app/FactoryPatches.h"
#include "app/PatchFormat.h"
#include "app/TonewireInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
using apptest::ScopedUserHome;
using namespace patchformat;

std::unique_ptr<TonewireInterface> MakeController(int code, const juce::String& version = "2.8.0")
{
    auto controller = std::make_unique<TonewireInterface>(code, code == TonewireInterface::kBass ? "Lowwire" : "Tonewire",
                                                          version, "Standalone",
                                                          juce::AudioProcessor::wrapperType_LV2, 0, "");
    EXPECT_TRUE(apptest::RunQueuedCommands(*controller));
    return controller;
}

juce::Array<juce::File> PatchFiles(TonewireInterface& controller)
{
    // Searches the per-instrument patch folder recursively for every .opatch file and sorts the
    // list, so the count check and the per-file loop see a stable order whatever order the file
    // system reports.
    auto files = controller.GetUserFolder("Patches").findChildFiles(juce::File::findFiles, true, "*.opatch");
    files.sort();
    return files;
}

juce::String NameInSlot(TonewireInterface& controller, int slot)
{
    // Indexes the player's slots directly by the numbers in kSlots. An empty slot yields an empty
    // string, which the loading checks compare with "" for slots that must stay empty.
    auto p = controller.GetPlayer()->slots[slot].GetProcessor();
    return p != nullptr ? p->GetName() : juce::String();
}

// The patch slots: player slot, module key as the loader reads it, state key.
struct SlotKeys
{
    // The player slot number, which is also the leading number of each cell in kModules.
    int slot;
    // The patch key that names the module; an empty slot still has this key, with an empty value.
    const char* module;
    // The patch key for the module's saved state; the cabinet slots 23 and 26 must have none.
    const char* state;
};
// Both tests of the first case walk these 14 rows in order, once to read the file and once to
// check what loaded, so a slot missing here is checked neither way.
const SlotKeys kSlots[] = {
    { 3, "midimachine1", "midimachine1-state" },
    { 4, "midimachine2", "midimachine2-state" },
    { 5, "midimachine3", "midimachine3-state" },
    { 6, "midimachine4", "midimachine4-state" },
    { 7, "tool", "tool-state" },
    { 8, "instrument-64", "instrument-state-64" },
    { 9, "instrument-effect-64", "instrument-effect-state-64" },
    { 20, "stomp-effect-64", "stomp-effect-state-64" },
    { 21, "amp-64", "amp-state-64" },
    { 22, "amp-effect-64", "amp-effect-state-64" },
    { 23, "amp-cabinet", "amp-cabinet-state" },
    { 24, "master-effect-64", "master-effect-state-64" },
    { 26, "reverb-cabinet", "reverb-cabinet-state" },
    { 27, "reverb", "reverb-state" },
};

// The modules of every factory patch by player slot; A, B and C are the
// three cabinets the patches use. Every slot not named is empty.
const std::map<juce::String, const char*> kModules = {
    { "Space Blues", "3 Sustain|7 Keyboard|8 DX10 FM Synth|9 Flanger|20 DudarErar|21 Delay|22 Chorus|23 A|24 Delay|27 Reverb" },
    { "Thunder Pad 1", "3 Sustain|7 Keyboard|8 DX10 FM Synth|9 DudarErar|20 DudarErar|22 Chorus|23 A|24 Delay|27 Reverb" },
    { "Thunder Pad 2", "3 Sustain|7 Keyboard|8 DX10 FM Synth|9 DudarErar|20 DudarErar|22 Chorus|23 A|24 Delay|27 Reverb" },
    { "Acoustic Piano", "3 Sustain|4 Transposer|8 MDA Piano|27 Reverb" },
    { "Bluesy Ambient Pad", "3 Sustain|7 Keyboard|8 JX10 AM Synth|9 DudarErar|20 DudarErar|21 Tube Amp|22 Delay|23 A|24 Delay|27 Reverb" },
    { "Classic Fusion", "3 Sustain|7 Keyboard|8 MDA E-Piano|9 DudarErar|20 DudarErar|21 Delay|22 Chorus|24 Delay|27 Reverb" },
    { "Classic Organ", "3 Sustain|5 Transposer|7 Poly Tuner|8 JX10 AM Synth|9 DudarErar|20 DudarErar|21 Delay|22 Chorus|23 A|24 Flanger|27 Reverb" },
    { "Double Lead", "3 Sustain|4 Transposer|7 Poly Tuner|8 JX10 AM Synth|9 DudarErar|20 DudarErar|21 Tube Amp|23 A|24 Delay|27 Reverb" },
    { "Drawbar Rock", "3 Sustain|8 JX10 AM Synth|9 DudarErar|20 DudarErar|21 KS9 Screamer|22 Tube Amp|24 Delay|26 B|27 Reverb" },
    { "DX Bass & Lead", "5 Transposer|7 Keyboard|8 DX10 FM Synth|9 DudarErar|20 DudarErar|21 Chorus|23 A|24 Chorus|27 Reverb" },
    { "Electric Piano Duett", "3 Sustain|7 Keyboard|8 MDA E-Piano|20 DudarErar|23 A|24 Delay|27 Reverb" },
    { "Strum, I'll Sing for You", "3 Transposer|7 Keyboard|8 JX10 AM Synth|20 DudarErar|27 Reverb" },
    { "Poly Tuner", "7 Poly Tuner|8 MDA Piano|21 Direct" },
    { "External MIDI Output", "6 MIDI Output" },
    { "Rhodes", "3 Sustain|4 Transposer|7 Keyboard|8 MDA E-Piano|27 Reverb" },
    { "Funky DX Duett", "3 Transposer|7 Keyboard|8 DX10 FM Synth|9 DudarErar|20 DudarErar|21 Chorus|23 A|24 Chorus|27 Reverb" },
    { "Groovy Organ", "5 Sustain|7 Keyboard|8 JX10 AM Synth|9 DudarErar|21 DudarErar|26 B|27 Reverb" },
    { "Jazzrock Duett", "3 Sustain|7 Keyboard|8 DX10 FM Synth|9 DudarErar|20 DudarErar|21 Tube Amp|22 Chorus|23 A|24 Delay|27 Reverb" },
    { "Monolegato Bass", "3 Transposer|7 Keyboard|8 JX10 AM Synth|9 DudarErar|20 DudarErar|23 A|24 Flanger|27 Reverb" },
    { "Monolegato Lead", "3 Transposer|7 Keyboard|8 JX10 AM Synth|9 DudarErar|20 DudarErar|23 A|24 Delay|27 Reverb" },
    { "Monolegato Space Lead", "3 Transposer|7 Keyboard|8 JX10 AM Synth|9 DudarErar|20 DudarErar|23 A|24 Delay|27 Reverb" },
    { "Monolegato Spooky Lead", "3 Transposer|4 MIDI Output|7 Keyboard|8 JX10 AM Synth|9 DudarErar|20 DudarErar|23 A|24 Delay|27 Reverb" },
    { "Reggae FM", "3 Sustain|7 Keyboard|8 DX10 FM Synth|9 DudarErar|20 DudarErar|21 Delay|22 Flanger|23 A|24 Delay|27 Reverb" },
    { "Bassline Playalong", "3 Bassline|4 Add Bass Note|7 Keyboard|8 JX10 AM Synth|9 Flanger|20 KS9 Screamer|21 Delay|23 C|27 Reverb" },
    { "Canon in D", "4 Transposer|5 Arpeggiator|7 Chord Wheel|8 DX10 FM Synth|21 Direct|27 Reverb" },
    { "Bass Jazz", "4 Transposer|8 JX10 AM Synth|20 Grav Harmonic EQ|24 Tube Amp|26 C|27 Reverb" },
    { "Weeping", "3 Sustain|4 Transposer|5 Add Bass Note|7 Keyboard|8 JX10 AM Synth|22 Chorus|23 C|27 Reverb" },
    { "Bass Synth", "3 Sustain|4 Transposer|5 Add Bass Note|7 Poly Tuner|8 JX10 AM Synth|22 Chorus|23 C|27 Reverb" },
    { "Sub bass", "3 Sustain|4 Transposer|7 MIDI Monitor|8 JX10 AM Synth|21 Direct|26 C|27 Reverb" },
    { "Drawbar Bass", "5 Sustain|8 JX10 AM Synth|20 Grav Harmonic EQ|24 Tube Amp|26 C|27 Reverb" },
    { "Glide Synth", "4 Transposer|5 Add Bass Note|8 JX10 AM Synth|9 Delay|21 Tube Amp|23 C|27 Reverb" },
    { "Grav Feedback", "20 Grav Harmonic EQ|21 KS9 Screamer|24 Delay|27 Reverb" },
    { "Fretless Synth", "3 Sustain|4 Transposer|5 Add Bass Note|7 Poly Tuner|8 JX10 AM Synth|27 Reverb" },
    { "Percussive", "3 Sustain|4 Arpeggiator|5 Transposer|7 Chord Wheel|8 DX10 FM Synth|21 Direct|27 Reverb" },
    { "Pianoman", "3 Sustain|4 Arpeggiator|5 Transposer|7 Chord Wheel|8 MDA Piano|21 Direct|27 Reverb" },
};

// These modules are named by factory patches but not present on this system; a patch must still
// name them, and loading one reports it as a failure while its slot stays empty.
const juce::StringArray& kAbsent = apptest::FactoryModulesNotHere();

// Turns one kModules row into a slot-to-name map, mapping the cabinet letters to their full names.
// For example, "23 A" gives slot 23 the first cabinet name, and "8 DX10 FM Synth" gives slot 8
// "DX10 FM Synth". An unknown patch yields an empty map, so every slot would be expected empty;
// the per-file check for a table entry comes first.
std::map<int, juce::String> ExpectedModules(const juce::String& patch)
{
    const std::map<juce::String, juce::String> cabinets = { { "A", "Cabinet 5 (1_7208130393260858084)" },
                                                            { "B", "Cabinet 5 (1_1801053456648607582)" },
                                                            { "C", "Cabinet 1 (1_1801053456648607582)" } };
    std::map<int, juce::String> modules;
    const auto found = kModules.find(patch);
    if (found == kModules.end())
        return modules;
    for (const juce::String& cell : juce::StringArray::fromTokens(found->second, "|", ""))
    {
        // Takes everything after the first space, so multi-word names stay whole, while
        // getIntValue below reads only the leading digits of the same cell.
        const juce::String name = cell.fromFirstOccurrenceOf(" ", false, false);
        modules[cell.getIntValue()] = cabinets.count(name) != 0 ? cabinets.at(name) : name;
    }
    return modules;
}

juce::ValueTree ReadPatch(const juce::File& file)
{
    // A file that cannot be read gives an invalid tree, which the callers assert against before
    // reading any key.
    const auto xml = ReadPatchFile(file);
    return xml != nullptr ? juce::ValueTree::fromXml(*xml) : juce::ValueTree();
}
} // namespace

TEST(FactoryPatches, EachPatchNamesItsModulesLoadsThoseThatAreHereAndKeepsTheRest)
{
    struct Case
    {
        int code;
        int count;
        const char* folder;
    };
    // Guitar writes 23 patches and bass 12. The 35 table rows cover both sets, so every file name
    // must be a table key. The folder asked for as "Patches" resolves to a different name for the
    // bass.
    const Case cases[] = { { TonewireInterface::kGuitar, 23, "Patches" }, { TonewireInterface::kBass, 12, "BassPatches" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Each instrument gets a fresh user home, so its controller finds no patches and writes
        // the whole factory set.
        ScopedUserHome home;
        auto controller = MakeController(c.code);
        const auto files = PatchFiles(*controller);
        ASSERT_EQ(files.size(), c.count);
        EXPECT_EQ(controller->GetUserFolder("Patches").getFileName(), c.folder);

        for (const juce::File& file : files)
        {
            const juce::String name = file.getFileNameWithoutExtension();
            SCOPED_TRACE(name);
            ASSERT_EQ(kModules.count(name), 1u);
            juce::MemoryBlock bytes;
            ASSERT_TRUE(file.loadFileAsData(bytes));
            const juce::String text = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                                             static_cast<int>(bytes.getSize()));
            // Pins the exact header, the blank line after it and CR LF line ends, not just XML
            // that parses.
            EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<patch>\r\n"));
            EXPECT_TRUE(text.endsWith("</patch>\r\n"));
            const juce::ValueTree patch = ReadPatch(file);
            ASSERT_TRUE(patch.isValid());

            // The file names every module of the table, absent ones included;
            // a module that is here loads into its slot with the file's state.
            const std::map<int, juce::String> expected = ExpectedModules(name);
            juce::StringArray expectedFailures;
            for (const SlotKeys& s : kSlots)
            {
                const auto cell = expected.find(s.slot);
                const juce::String module = cell != expected.end() ? cell->second : juce::String();
                EXPECT_EQ(ReadPatchValue(patch, s.module, "<none>"), module) << s.module;
                // A state where a module here keeps one; none for the tool,
                // the MIDI output and a module that is not here; cabinets
                // have no state entry.
                const bool absent = kAbsent.contains(module);
                const juce::String state = ReadPatchValue(patch, s.state, "<none>");
                // Cabinet slots must not carry a state key at all.
                if (s.slot == 23 || s.slot == 26)
                {
                    EXPECT_EQ(state, "<none>") << s.state;
                }
                else
                {
                    EXPECT_EQ(state.isNotEmpty(), module.isNotEmpty() && !absent && s.slot != 7 && module != "MIDI Output")
                        << s.state;
                }
                // This builds the exact message the loader is expected to report for each absent
                // module; the texts are compared after both lists are sorted.
                if (absent)
                    expectedFailures.add(module + " (slot " + juce::String(s.slot)
                                         + "): no module of that name exists for this slot");
            }
            // The 32 and 64 instrument keys must name the same module; a missing key on both sides
            // compares equal as empty.
            EXPECT_EQ(ReadPatchValue(patch, "instrument-32", {}), ReadPatchValue(patch, "instrument-64", {}));
            EXPECT_EQ(ReadPatchValue(patch, "pitch-bend-range", {}), "2");
            // Only the guitar's patches carry a master mix type; the key's presence, not its
            // value, is checked.
            EXPECT_EQ(HasPatchValue(patch, "master-mix-type"), c.code == TonewireInterface::kGuitar);

            juce::StringArray failures;
            // Loading succeeds even when absent modules are reported, and the reports are compared
            // as sorted lists, so their order does not matter.
            EXPECT_TRUE(controller->LoadPatchByName(name, &failures));
            failures.sort(false);
            expectedFailures.sort(false);
            EXPECT_EQ(failures, expectedFailures);
            for (const SlotKeys& s : kSlots)
            {
                const auto cell = expected.find(s.slot);
                const juce::String module = cell != expected.end() ? cell->second : juce::String();
                const juce::String loaded = NameInSlot(*controller, s.slot);
                if (module.isEmpty() || kAbsent.contains(module))
                {
                    EXPECT_EQ(loaded, "") << s.slot;
                }
                else
                {
                    // This is a prefix match, so a loaded processor whose name is the leading part
                    // of the table name passes. An example is a cabinet entry whose table name
                    // carries a suffix in parentheses.
                    EXPECT_TRUE(loaded.isNotEmpty() && module.startsWith(loaded)) << s.slot << ": " << loaded;
                }
            }
            const int polyphony = ReadPatchValueInt(patch, "polyphony", -1);
            // The bass ends up in mode 1 whatever the patch names, while the guitar takes the
            // patch's own polyphony value. A patch without that key reads -1 and fails for the
            // guitar.
            EXPECT_EQ(controller->GetPlayer()->polyphonyMode, c.code == TonewireInterface::kBass ? 1 : polyphony);
            // No factory patch holds a value to its range, nor does it with
            // the six voices the guitar's patches name: the bass playing one
            // voice whatever a patch names is no held value.
            juce::ValueTree sixVoices = patch.createCopy();
            // The copy differs from the file only in asking for six voices, so any held value it
            // reports comes from the voice count alone.
            WritePatchValueInt(sixVoices, "polyphony", 6);
            for (const juce::ValueTree& applied : { patch, sixVoices })
            {
                juce::StringArray held;
                const auto xml = applied.createXml();
                // The third argument collects the values loading held back; it must stay empty for
                // both the file and its six-voice copy.
                EXPECT_TRUE(controller->LoadPatch(xml.get(), nullptr, &held));
                EXPECT_TRUE(held.isEmpty()) << held.joinIntoString("\n");
            }
            // The last load was the six-voice copy, so the patch is loaded again before saving;
            // otherwise the copy would record six voices.
            ASSERT_TRUE(controller->LoadPatchByName(name));

            // Saved as it loaded, it keeps every name and every state it held
            // (a module that is here adds its own state where the file had
            // none); loaded and saved again, nothing changes.
            ASSERT_TRUE(controller->WritePatchFile(name + " copy"));
            const juce::File copy = file.getSiblingFile(name + " copy.opatch");
            const juce::ValueTree saved = ReadPatch(copy);
            for (int i = 0; i < patch.getNumChildren(); ++i)
            {
                const juce::ValueTree entry = patch.getChild(i);
                const juce::String key = entry.getType().toString();
                // A state key left empty in the file may be filled by the module that loaded, so
                // only its value is allowed to differ. Every other entry, empty slots included,
                // must come back equivalent.
                if (key.contains("-state") && entry["value"].toString().isEmpty())
                    continue;
                EXPECT_TRUE(saved.getChildWithName(entry.getType()).isEquivalentTo(entry))
                    << key << ": " << ReadPatchValue(saved, key, "<none>");
            }
            const juce::String first = copy.loadFileAsString();
            ASSERT_TRUE(controller->LoadPatchByName(name + " copy"));
            ASSERT_TRUE(controller->WritePatchFile(name + " copy"));
            // A second load-and-save round must give the same text, so saving is stable once a
            // patch has passed through the player.
            EXPECT_EQ(copy.loadFileAsString(), first);
            // Removing the copy leaves the folder holding only the factory files for the next
            // patch in the loop.
            ASSERT_TRUE(copy.deleteFile());
        }
    }
}

// Everything the table says (modules, programs, levels, playing values,
// descriptions, element order) reaches the texts, built with a state maker
// that writes the module, slot and program it is asked for: the texts are
// pinned line by line in FactoryPatchTable.txt beside this file, each patch
// under a line "== <instrument>: <name>". A failure names the patch and the
// lines that changed; a deliberate change of the table comes with a new
// file, which the failure writes out.
TEST(FactoryPatches, TheTableIsPinned)
{
    // The state maker joins its inputs into text, for example "MDA Piano", slot 8, kind 2 and
    // program 0 give "MDA Piano/8/2/0". The pinned texts then record exactly which module, slot
    // and program each state was asked for, without any real module.
    const FactoryStateMaker stateOf = [](int slot, int kind, const juce::String& name, int program) {
        return name + "/" + juce::String(slot) + "/" + juce::String(kind) + "/" + juce::String(program);
    };
    std::map<juce::String, juce::StringArray> built;
    juce::StringArray order;
    for (const auto& [code, instrument] : { std::pair { TonewireInterface::kGuitar, "guitar" },
                                            std::pair { TonewireInterface::kBass, "bass" } })
        for (const FactoryPatchText& patch : BuildFactoryPatches(code, stateOf))
        {
            const juce::String heading = "== " + juce::String(instrument) + ": " + patch.name;
            ASSERT_TRUE(patch.text.endsWith("\r\n")) << heading;
            juce::StringArray lines;
            // This splits on CR LF only. A text ending without CR LF would lose its tail here,
            // which the check just above rules out.
            for (int start = 0, end; (end = patch.text.indexOf(start, "\r\n")) >= 0; start = end + 2)
                lines.add(patch.text.substring(start, end));
            // A lone CR or LF left inside a split line shows a line end other than CR LF somewhere
            // in the text.
            for (const juce::String& line : lines)
                ASSERT_FALSE(line.containsAnyOf("\r\n")) << heading << ": a line end other than CR LF";
            // Keyed by heading, so two patches with the same instrument and name would leave only
            // the later one to compare.
            built[heading] = lines;
            order.add(heading);
        }
    // An instrument other than guitar or bass gets no factory patches at all.
    EXPECT_TRUE(BuildFactoryPatches(TonewireInterface::kViolin, stateOf).empty());

    const juce::File pinnedFile = apptest::SourceRoot().getChildFile("tests/app/FactoryPatchTable.txt");
    std::map<juce::String, juce::StringArray> pinned;
    juce::String current;
    // fromLines accepts any line end, so the pinned file may be checked out with LF or CR LF.
    // Lines before the first heading belong to no patch and are ignored.
    for (const juce::String& line : juce::StringArray::fromLines(pinnedFile.loadFileAsString()))
    {
        if (line.startsWith("== "))
            pinned[current = line];
        else if (current.isNotEmpty())
            pinned[current].add(line);
    }
    // Removes the trailing blank lines that separate patches, so a patch's last real line lines up
    // with the built one.
    for (auto& [heading, lines] : pinned)
        while (!lines.isEmpty() && lines[lines.size() - 1].isEmpty())
            lines.remove(lines.size() - 1); // the blank line between two patches
    // A missing or unreadable file parses to no patches. Without this check that would show only
    // as every patch being new.
    EXPECT_FALSE(pinned.empty()) << "no table in " << pinnedFile.getFullPathName();

    bool same = true;
    // The map is walked in heading order, not build order; the order list kept above is what the
    // written table follows.
    for (const auto& [heading, lines] : built)
    {
        const auto was = pinned.find(heading);
        if (was == pinned.end())
        {
            ADD_FAILURE() << heading.substring(3) << " is new";
            same = false;
            continue;
        }
        // The loop runs to the longer of the two lists. A StringArray index past its end gives an
        // empty string, so an added or dropped line reports as a mismatch against "".
        for (int i = 0; i < std::max(lines.size(), was->second.size()); ++i)
            if (lines[i] != was->second[i])
            {
                ADD_FAILURE() << heading.substring(3) << ", line " << i + 1 << ": " << lines[i].quoted() << ", pinned "
                              << was->second[i].quoted();
                same = false;
            }
    }
    // A pinned patch the build no longer makes is reported by name.
    for (const auto& [heading, lines] : pinned)
        if (built.count(heading) == 0)
        {
            ADD_FAILURE() << heading.substring(3) << " is gone";
            same = false;
        }
    if (!same)
    {
        juce::String table;
        // The new table is written in build order with the same heading and blank-line layout the
        // parser above reads, so it can replace the pinned file as it is.
        for (const juce::String& heading : order)
            table << heading << "\n" << built[heading].joinIntoString("\n") << "\n\n";
        // The new table goes under the build root, not beside the source, so a failing run never
        // overwrites the pinned table.
        const juce::File now = apptest::BuildRoot().getChildFile("tests/app/FactoryPatchTable.txt");
        now.replaceWithText(table, false, false, "\n");
        ADD_FAILURE() << "the table as it is now: " << now.getFullPathName();
    }
}

TEST(FactoryPatches, OnlyGuitarAndBassHaveThemAndAChangedPatchIsKept)
{
    {
        ScopedUserHome home;
        // A violin controller starts in its own fresh home and must find no patch files there.
        auto controller = MakeController(TonewireInterface::kViolin);
        EXPECT_EQ(PatchFiles(*controller).size(), 0);
    }

    // One home spans both starts below, so the second controller sees the files the first one
    // wrote and the edits made to them.
    ScopedUserHome home;
    juce::File edited;
    juce::String original;
    {
        // The inner scope ends the first controller before the second is made for the next
        // version.
        auto controller = MakeController(TonewireInterface::kGuitar);
        edited = controller->GetUserFolder("Patches").getChildFile("Rhodes.opatch");
        original = edited.loadFileAsString();
        ASSERT_TRUE(original.contains("MDA E-Piano"));
        // The edit changes the Rhodes file in place; the next start must keep it.
        ASSERT_TRUE(edited.replaceWithText(original.replace("MDA E-Piano", "MDA Piano")));
        // Reggae FM is deleted so that the next start must write it again.
        ASSERT_TRUE(controller->GetUserFolder("Patches").getChildFile("Reggae FM.opatch").deleteFile());
    }
    // The next version writes its patches again: the user's one stays, the
    // deleted one returns, the rest is as before.
    auto controller = MakeController(TonewireInterface::kGuitar, "2.9.0");
    // 23 again means the deleted patch is back and no patch was doubled.
    EXPECT_EQ(PatchFiles(*controller).size(), 23);
    // The closing quote after the name requires "MDA Piano" to end a quoted value. The next check
    // makes sure the factory text did not come back in the edited file.
    EXPECT_TRUE(edited.loadFileAsString().contains("MDA Piano\""));
    EXPECT_FALSE(edited.loadFileAsString().contains("MDA E-Piano"));
}
