// Patches: the file's exact text, load-then-save round trips, module states
// through a save and a load, MIDI learn and polyphony by controller, string
// tuning, patches of older versions, program numbers and the patch list,
// refused names and failed writes.

#include "AppTestSupport.h"

#include "app/FactoryFiles.h"
#include "app/GlobalParameters.h"
#include "app/PatchFormat.h"
#include "app/PatchLibrary.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "engine/GravAmpWiring.h"
#include "modules/dsp/ConvolverEffect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iostream>

namespace
{
using apptest::ScopedUserHome;
using namespace patchformat;

struct PatchTest : ::testing::Test
{
    ScopedUserHome home;
    Tw2AudioProcessor processor { 0 };
    TonewireInterface& controller = processor.GetController();
    CadenzPlayer& player = *controller.GetPlayer();

    PatchTest() { EXPECT_TRUE(apptest::RunQueuedCommands(controller)); }

    juce::File Folder() { return controller.GetUserFolder("Patches"); }

    juce::String NameInSlot(int slot)
    {
        auto p = player.slots[slot].GetProcessor();
        return p != nullptr ? p->GetName() : juce::String();
    }

    juce::MemoryBlock StateInSlot(int slot)
    {
        juce::MemoryBlock bytes;
        if (auto p = player.slots[slot].GetProcessor())
            p->GetState(bytes);
        return bytes;
    }

    bool Apply(const juce::String& text, juce::StringArray* failures = nullptr)
    {
        auto xml = juce::XmlDocument::parse(text);
        EXPECT_NE(xml, nullptr) << text;
        return controller.LoadPatch(xml.get(), failures);
    }

    juce::String Entry(const juce::String& key, const juce::String& fallback = "<none>")
    {
        return ReadPatchValue(controller.CopyPatchState(), key, fallback);
    }

    void ControlChange(int cc, int byte)
    {
        controller.MidiMessage(nullptr, juce::MidiMessage(0xb3, cc, byte));
    }
};

TEST(PatchFormatTest, WrittenTextIsExact)
{
    ScopedUserHome home;
    const juce::File file = home.GetConfigHome().getChildFile("Exact.opatch");

    ASSERT_EQ(WritePatchFile(juce::ValueTree("patch"), file), "");
    EXPECT_EQ(file.loadFileAsString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<patch/>\r\n");

    juce::ValueTree state("patch");
    WritePatchValue(state, "description", juce::String::fromUTF8("a \"b\" & <c>\n^`\xc3\xa9'"));
    WritePatchValueInt(state, "polyphony", 6);
    juce::ValueTree group = GetOrAddGroup(state, "midilearn");
    WritePatchValueInt(group, SettingCcKey("master mix"), 21);
    WritePatchValueDouble(state, "master-gain", 2.0);
    WritePatchValueDouble(state, "master-mix", 0.75);
    WritePatchValueInt64(state, TuningKey(10), 71005507584);
    WritePatchValue(state, "polyphony", "3"); // the first entry is updated in place
    ASSERT_EQ(WritePatchFile(state, file), "");
    EXPECT_EQ(file.loadFileAsString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<patch>\r\n"
              "  <description value=\"a &quot;b&quot; &amp; &lt;c&gt;&#10;&#94;&#96;&#233;'\"/>\r\n"
              "  <polyphony value=\"3\"/>\r\n"
              "  <midilearn>\r\n"
              "    <master-mix-cc value=\"21\"/>\r\n"
              "  </midilearn>\r\n"
              "  <master-gain value=\"2.0\"/>\r\n"
              "  <master-mix value=\"0.75\"/>\r\n"
              "  <tuning-guitar value=\"71005507584\"/>\r\n"
              "</patch>\r\n");

    // Read back: the line break and the other characters return.
    const auto xml = ReadPatchFile(file);
    ASSERT_NE(xml, nullptr);
    const juce::ValueTree read = juce::ValueTree::fromXml(*xml);
    EXPECT_EQ(ReadPatchValue(read, "description", {}), juce::String::fromUTF8("a \"b\" & <c>\n^`\xc3\xa9'"));
    EXPECT_EQ(ReadPatchValueInt64(read, "tuning-guitar", 0), 71005507584);

    // Characters XML does not allow (pasted into a text, say) are written
    // by the framework as references, and read back.
    juce::ValueTree pasted("patch");
    const juce::String text = juce::String("a") + juce::String::charToString(0x01) + "b"
                              + juce::String::charToString(0xfffe) + "c\td";
    WritePatchValue(pasted, "description", text);
    ASSERT_EQ(WritePatchFile(pasted, file), "");
    EXPECT_TRUE(file.loadFileAsString().contains("a&#1;b&#65534;c&#9;d"));
    const auto readable = ReadPatchFile(file);
    ASSERT_NE(readable, nullptr);
    EXPECT_EQ(ReadPatchValue(juce::ValueTree::fromXml(*readable), "description", {}), text);

    // State blobs: byte count, ".", six bits a character; nothing is empty.
    EXPECT_EQ(StateToText(juce::MemoryBlock("abc", 3)), "3.gI1X");
    EXPECT_EQ(StateToText(juce::MemoryBlock()), "");
    juce::MemoryBlock back;
    ASSERT_TRUE(back.fromBase64Encoding("3.gI1X"));
    EXPECT_EQ(back, juce::MemoryBlock("abc", 3));
}

TEST(PatchFormatTest, ReadingRules)
{
    const auto xml = juce::XmlDocument::parse(
        "<other><polyphony value=' 6.0'/><a value='x'/><a value='y'/><n value='abc'/><e/></other>");
    ASSERT_NE(xml, nullptr);
    const juce::ValueTree state = juce::ValueTree::fromXml(*xml);
    EXPECT_EQ(ReadPatchValueInt(state, "polyphony", 1), 6);
    EXPECT_EQ(ReadPatchValueInt(state, "n", 5), 0);
    EXPECT_EQ(ReadPatchValueInt(state, "e", 5), 5);     // no "value": the default
    EXPECT_EQ(ReadPatchValueInt(state, "none", 5), 5);
    EXPECT_EQ(ReadPatchValue(state, "a", {}), "x");      // the first of two
    EXPECT_EQ(ReadPatchValue(state, "", "d"), "d");
    EXPECT_EQ(ReadPatchFile(juce::File("/nonexistent/x.opatch")), nullptr);
}

TEST_F(PatchTest, LoadThenSaveKeepsWhatNothingReadsAndIsStable)
{
    const juce::File file = Folder().getChildFile("Keep.opatch");
    ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<patch author=\"me\">\n"
                                     "  <description value=\"hello\"/>\n"
                                     "  <amp-64 value=\"\"/>\n"
                                     "  <amp-64 value=\"Second\"/>\n"
                                     "  <instrument-gain value=\"0.62000000476837158203\"/>\n"
                                     "  <master-gain value  =  \"1.75\"/>\n"
                                     "  <tuning-bass value=\"33825\"/>\n"
                                     "  <custom value=\"z\">text is ignored</custom>\n"
                                     "</patch>\n"));
    ASSERT_TRUE(controller.LoadPatchByName("Keep"));
    ASSERT_TRUE(controller.WritePatchFile("Keep"));
    const juce::String first = file.loadFileAsString();

    const auto xml = ReadPatchFile(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("author"), "me");
    juce::StringArray order;
    for (auto* child : xml->getChildIterator())
        order.add(child->getTagName() + "=" + child->getStringAttribute("value"));
    // The file's entries keep their places and texts; the second "amp-64" is
    // carried unchanged; what the loader and the writer add comes after.
    const juce::StringArray head { "description=hello", "amp-64=",           "amp-64=Second",
                                   "instrument-gain=0.62000000476837158203", "master-gain=1.75",
                                   "tuning-bass=33825",                      "custom=z" };
    for (int i = 0; i < head.size(); ++i)
        EXPECT_EQ(order[i], head[i]) << i;
    EXPECT_TRUE(order.contains("tuning-guitar=71005507584"));
    EXPECT_TRUE(order.contains("polyphony=6"));
    EXPECT_TRUE(order.contains("amp-32="));
    EXPECT_TRUE(order.contains("midimachine1="));

    // A second load and save changes nothing at all.
    ASSERT_TRUE(controller.LoadPatchByName("Keep"));
    ASSERT_TRUE(controller.WritePatchFile("Keep"));
    EXPECT_EQ(file.loadFileAsString(), first);
}

TEST_F(PatchTest, EveryModuleStateSurvivesASaveAndALoad)
{
    struct Module
    {
        int slot;
        int kind;
        const char* name;
        bool keepsState; // modules whose settings live in their controls keep none
    };
    const std::vector<std::vector<Module>> setups = {
        { { 3, 2, "Arpeggiator", true }, { 4, 2, "Chord Wheel", true }, { 5, 2, "Bassline", true },
          { 6, 2, "MIDI Output", false }, { 9, 1, "Compressor", true }, { 20, 1, "DudarErar", true },
          { 22, 1, "Transient", false }, { 24, 1, "Peak Limiter", true },
          { 23, 3, "Cabinet 1 (1_1801053456648607582)", false }, { 27, 4, "Reverb (100_12345)", true } },
        { { 3, 2, "Dynamics", true }, { 4, 2, "MIDI Legato", true }, { 5, 2, "Sustain", true },
          { 6, 2, "Transposer", true }, { 7, 2, "Poly Tuner", false }, { 9, 1, "Limiter", true } },
    };
    // The synthesisers of this build (none: the instrument slot stays empty).
    const char* instruments[] = { "MDA Piano", "MDA E-Piano", "JX10 AM Synth", "DX10 FM Synth" };
    for (const auto& setup : setups)
        for (const char* instrument : instruments)
        {
            SCOPED_TRACE(instrument);
            if (controller.LoadPluginIntoSlot(8, 0, instrument, {}).isNotEmpty())
                controller.LoadPluginIntoSlot(8, 0, {}, {});
            for (const Module& m : setup)
                ASSERT_EQ(controller.LoadPluginIntoSlot(m.slot, m.kind, m.name, {}), "") << m.name;
            // Values away from the defaults, and a program other than the first.
            std::map<int, juce::MemoryBlock> before;
            std::map<int, juce::String> names;
            for (int slot : { 3, 4, 5, 6, 7, 8, 9, 20, 21, 22, 23, 24, 26, 27 })
            {
                names[slot] = NameInSlot(slot);
                auto p = player.slots[slot].GetProcessor();
                if (p == nullptr)
                    continue;
                if (p->GetNumPrograms() > 2)
                    p->SetCurrentProgram(2);
                for (int i = 0; i < p->GetNumParameters(); ++i)
                    p->SetParameter(i, 0.25 + 0.05 * (i % 7));
                // Modules whose settings are their controls: other control
                // values, through the state they keep.
                juce::MemoryBlock controls = StateInSlot(slot);
                if (controls.getSize() == 1204 && std::memcmp(controls.getData(), "TWC1", 4) == 0)
                {
                    for (int i = 0; i < 10; ++i)
                    {
                        const float value = 0.3f + 0.01f * static_cast<float>(i);
                        std::memcpy(static_cast<char*>(controls.getData()) + 4 + 12 * i, &value, 4);
                    }
                    p->SetState(controls.getData(), static_cast<int>(controls.getSize()));
                }
                before[slot] = StateInSlot(slot);
            }
            for (const Module& m : setup)
                if (m.keepsState)
                {
                    EXPECT_GT(before[m.slot].getSize(), 0u) << m.name;
                }

            ASSERT_TRUE(controller.WritePatchFile("States"));
            ASSERT_TRUE(controller.LoadPatchByName("Default"));
            for (const auto& [slot, name] : names)
                EXPECT_EQ(NameInSlot(slot), "") << slot;
            juce::StringArray failures;
            ASSERT_TRUE(controller.LoadPatchByName("States", &failures)) << failures.joinIntoString("\n");
            for (const auto& [slot, name] : names)
                EXPECT_EQ(NameInSlot(slot), name) << slot;
            // Compared as byte strings: the framework's block comparison
            // hands an empty block's null data to memcmp.
            const auto bytesOf = [](const juce::MemoryBlock& b) {
                return std::string(static_cast<const char*>(b.getData()), b.getSize());
            };
            for (const auto& [slot, bytes] : before)
                EXPECT_EQ(bytesOf(StateInSlot(slot)), bytesOf(bytes)) << "slot " << slot << " " << NameInSlot(slot);
            EXPECT_EQ(Entry("instrument-64"), Entry("instrument-32"));
        }
}

TEST_F(PatchTest, MidiLearnAndControlChanges)
{
    ASSERT_TRUE(controller.LoadPatchByName("Default"));
    GlobalParameters& globals = controller.GetGlobalParameters();
    ModulationAssignment before[CadenzPlayer::kSearchedModulators];
    for (int i = 0; i < CadenzPlayer::kSearchedModulators; ++i)
        before[i] = player.modulators[i].assignment;
    auto modulatorsUnchanged = [&] {
        for (int i = 0; i < CadenzPlayer::kSearchedModulators; ++i)
            if (player.modulators[i].assignment.source != before[i].source
                || player.modulators[i].assignment.rate != before[i].rate)
                return false;
        return true;
    };
    auto learnedCc = [&](const char* name) {
        const juce::ValueTree group = controller.CopyPatchState().getChildWithName("midilearn");
        return ReadPatchValue(group, SettingCcKey(name), "<none>");
    };

    // A plain controller is recorded; the player, which has a MIDI
    // controller modulator already, keeps its modulators as they are.
    ControlChange(7, 127);
    EXPECT_EQ(globals.GetControllerValue(7), 1.0f);
    EXPECT_TRUE(controller.GetMidiLearnMap().empty());
    EXPECT_TRUE(modulatorsUnchanged());

    // Learning: the controller becomes the parameter's, its value cell stays,
    // and the player's modulator of the parameter's number reads it.
    ASSERT_TRUE(controller.SetMidiLearnTarget(12));
    ControlChange(21, 64);
    EXPECT_EQ(controller.GetMidiLearnMap(), (std::map<int, int> { { 21, 12 } }));
    EXPECT_EQ(learnedCc("master mix"), "21");
    EXPECT_EQ(globals.GetLearnTarget(), GlobalParameters::kNoLearnTarget);
    EXPECT_EQ(globals.GetControllerValue(21), 0.0f);
    const ModulationAssignment learned = player.modulators[12].assignment;
    EXPECT_EQ(learned.source, kModulationMidiController);
    EXPECT_EQ(learned.rate, 21.0f);
    EXPECT_FLOAT_EQ(learned.amount, 64.0f / 127.0f);
    EXPECT_EQ(learned.controller, 21);
    EXPECT_EQ(learned.external, globals.ControllerCell(21));
    before[12] = learned;
    EXPECT_TRUE(modulatorsUnchanged()) << "only modulator 12 follows the learning";

    // The same controller learned for another parameter moves over; a
    // parameter keeps one controller.
    ASSERT_TRUE(controller.SetMidiLearnTarget(1));
    ControlChange(21, 127);
    ASSERT_TRUE(controller.SetMidiLearnTarget(1));
    ControlChange(30, 127);
    EXPECT_EQ(controller.GetMidiLearnMap(), (std::map<int, int> { { 30, 1 } }));

    // Input past the tables is refused.
    EXPECT_FALSE(controller.SetMidiLearnTarget(20));
    EXPECT_FALSE(controller.SetMidiLearnTarget(-1));
    EXPECT_EQ(globals.GetLearnTarget(), GlobalParameters::kNoLearnTarget);
    const juce::uint8 bad[] = { 0xb0, 200, 5 };
    controller.MidiMessage(nullptr, juce::MidiMessage(bad, 3));
    EXPECT_EQ(controller.GetMidiLearnMap().size(), 1u);

    // Learned assignments travel with the patch; two parameters naming one
    // controller: the later row of the table keeps it.
    ASSERT_TRUE(Apply("<patch><midilearn><master-mix-cc value='9'/><polyphony-cc value='9'/>"
                      "<amp-gain-cc value='10'/><legato-cc value='300'/></midilearn></patch>"));
    EXPECT_EQ(controller.GetMidiLearnMap(), (std::map<int, int> { { 9, 12 }, { 10, 11 } }));
}

TEST_F(PatchTest, PolyphonyByALearnedController)
{
    struct Case
    {
        int patchPolyphony;
        int byte;
        int expected;
    };
    const Case cases[] = {
        { 6, 127, 6 }, // already on
        { 6, 63, 1 },  // 0.496 rounds to off
        { 1, 64, 6 },  // on: the voices of a patch that names none
        { 1, 0, 1 },   // already off
        { 3, 0, 1 },
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Apply("<patch><polyphony value='" + juce::String(c.patchPolyphony)
                          + "'/><midilearn><polyphony-cc value='22'/></midilearn></patch>"));
        ASSERT_EQ(player.polyphonyMode, c.patchPolyphony);
        ControlChange(22, c.byte);
        EXPECT_EQ(player.polyphonyMode, c.expected) << c.patchPolyphony << " " << c.byte;
        EXPECT_EQ(controller.GetPatchPolyphony(), c.expected) << c.patchPolyphony << " " << c.byte;
    }

    // The patch's own value: none gives 6, more than six is six.
    ASSERT_TRUE(Apply("<patch/>"));
    EXPECT_EQ(player.polyphonyMode, 6);
    EXPECT_EQ(Entry("polyphony"), "6");
    ASSERT_TRUE(Apply("<patch><polyphony value='99'/></patch>"));
    EXPECT_EQ(player.polyphonyMode, 6);
    // Polyphony 0 switches the instrument off.
    player.SetInstrument(TonewireInterface::kGuitar);
    ASSERT_TRUE(Apply("<patch><polyphony value='0'/></patch>"));
    EXPECT_EQ(player.polyphonyMode, 0);
    EXPECT_EQ(player.instrument, 0);
}

// Of a slot with 32- and 64-bit entries the "-64" ones name the module and
// its state; the "-32" ones are kept for the older edition only.
TEST_F(PatchTest, TheSixtyFourBitEntriesNameTheModules)
{
    ASSERT_TRUE(Apply("<patch><amp-32 value='Compressor'/><amp-64 value='DudarErar'/></patch>"));
    EXPECT_EQ(NameInSlot(21), "DudarErar");
}

TEST_F(PatchTest, StringTuningFromTheMask)
{
    struct Case
    {
        const char* mask; // null: no entry
        std::vector<int> notes;
        const char* written;
    };
    const Case cases[] = {
        { nullptr, { 40, 45, 50, 55, 59, 64 }, "71005507584" },
        { "0", { 40, 45, 50, 55, 59, 64 }, "71005507584" },
        { "33825", { 28, 33, 38, 43 }, "33825" },
        { "1023", { 28, 29, 30, 31, 32, 33, 34 }, "127" }, // ten bits: the seven lowest
        { "-9223372036854775808", { 91 }, "-9223372036854775808" },
    };
    for (const Case& c : cases)
    {
        const juce::String entry = c.mask != nullptr ? "<tuning-guitar value='" + juce::String(c.mask) + "'/>" : "";
        ASSERT_TRUE(Apply("<patch>" + entry + "<tuning-bass value='5'/></patch>"));
        std::vector<int> notes;
        for (int i = 0; i < player.tuning.stringCount; ++i)
            notes.push_back(player.tuning.openStringNote[i]);
        EXPECT_EQ(notes, c.notes) << (c.mask ? c.mask : "none");
        EXPECT_EQ(Entry("tuning-guitar"), c.written);
        EXPECT_EQ(Entry("tuning-bass"), "5");
    }
}

// Patches of older versions carry a transposition and a sustain amount.
// This system's Transposer and Sustain take no such values, so a patch
// keeps them as they are and its machines stay in their own slots: a save
// and a second load change neither.
TEST_F(PatchTest, PatchesOfOlderVersionsKeepTheirValuesAndTheirMachines)
{
    struct Case
    {
        int pitchShift;
        int sustain;
    };
    for (const Case c : { Case { 14, 0 }, Case { 7, 50 }, Case { -5, -3 }, Case { 0, 0 } })
    {
        SCOPED_TRACE(c.pitchShift);
        ASSERT_TRUE(Apply("<patch><pitch-shift value='" + juce::String(c.pitchShift) + "'/><sustain value='"
                          + juce::String(c.sustain)
                          + "'/><midimachine1 value='MIDI Legato'/><midimachine2 value='Dynamics'/>"
                            "<midimachine3 value='Sustain'/><midimachine4 value='Transient'/></patch>"));
        for (int round = 0; round < 2; ++round)
        {
            const juce::StringArray machines { NameInSlot(3), NameInSlot(4), NameInSlot(5), NameInSlot(6) };
            EXPECT_EQ(machines, juce::StringArray({ "MIDI Legato", "Dynamics", "Sustain", "Transient" })) << round;
            EXPECT_EQ(Entry("pitch-shift"), juce::String(c.pitchShift)) << round;
            EXPECT_EQ(Entry("sustain"), juce::String(c.sustain)) << round;
            ASSERT_TRUE(controller.WritePatchFile("Legacy"));
            ASSERT_TRUE(controller.LoadPatchByName("Legacy"));
        }
    }
}

// A module that does not load (not a module of this system, an external
// plug-in that is not installed, a cabinet of that name): the slot is left
// empty, not holding the last patch's module; the failure is listed and
// the rest applies; the patch keeps the names and states it held through a
// save, until the user puts something into the slot. A module of another
// slot loads where the patch puts it, and is listed and logged.
TEST_F(PatchTest, ModulesThatDoNotLoadAreListedAndKeptInThePatch)
{
    ASSERT_EQ(NameInSlot(3), "Dynamics"); // a default module
    ASSERT_EQ(controller.LoadPluginIntoSlot(8, 0, "MDA Piano", {}), "");
    juce::StringArray failures;
    EXPECT_TRUE(Apply("<patch><midimachine1 value='No Such Machine'/><midimachine1-state value='3.gI1X'/>"
                      "<midimachine2 value='Sustain'/><midimachine3 value='MDA E-Piano'/>"
                      "<instrument-32 value='Older Synth'/>"
                      "<instrument-64 value='Gone Synth (VST3)'/><instrument-state-64 value='3.gI1X'/>"
                      "<amp-cabinet value='Missing Cabinet'/><reverb value='Tonewire 2'/>"
                      "<tool value='Poly Tuner'/><polyphony value='3'/></patch>",
                      &failures));
    const juce::String outOfPlace = "; the module loads there all the same";
    const juce::StringArray expected {
        "No Such Machine (slot 3): no module of that name exists for this slot",
        "MDA E-Piano (slot 5): it is not one of the names slot 5 takes: it goes into 12 to 27 (the three chains and the "
        "master slots)" + outOfPlace,
        "Gone Synth (VST3) (slot 8): no module of that name exists for this slot",
        "Missing Cabinet (slot 23): no module of that name exists for this slot",
        "Tonewire 2 (slot 27): it is not one of the names slot 27 takes: it goes into 1 (the tracker)" + outOfPlace,
    };
    EXPECT_EQ(failures, expected);
    EXPECT_TRUE(apptest::ReadLogLines(home.GetLogFile())
                    .contains("Warning: Patch module out of place: " + failures[failures.size() - 1]));
    EXPECT_EQ(NameInSlot(5), "MDA E-Piano");
    EXPECT_EQ(NameInSlot(27), "Tonewire 2");
    EXPECT_EQ(NameInSlot(7), "Poly Tuner");
    EXPECT_EQ(NameInSlot(3), "");
    EXPECT_EQ(NameInSlot(8), "");
    EXPECT_EQ(NameInSlot(4), "Sustain");
    EXPECT_EQ(player.polyphonyMode, 3);

    ASSERT_TRUE(controller.WritePatchFile("Kept"));
    for (int round = 0; round < 2; ++round)
    {
        const auto xml = ReadPatchFile(Folder().getChildFile("Kept.opatch"));
        ASSERT_NE(xml, nullptr);
        const juce::ValueTree saved = juce::ValueTree::fromXml(*xml);
        EXPECT_EQ(ReadPatchValue(saved, "midimachine1", {}), "No Such Machine");
        EXPECT_EQ(ReadPatchValue(saved, "midimachine1-state", {}), "3.gI1X");
        EXPECT_EQ(ReadPatchValue(saved, "instrument-64", {}), "Gone Synth (VST3)");
        EXPECT_EQ(ReadPatchValue(saved, "instrument-state-64", {}), "3.gI1X");
        EXPECT_EQ(ReadPatchValue(saved, "instrument-32", {}), "Older Synth");
        EXPECT_EQ(ReadPatchValue(saved, "amp-cabinet", {}), "Missing Cabinet");
        EXPECT_EQ(ReadPatchValue(saved, "midimachine2", {}), "Sustain");
        ASSERT_TRUE(controller.LoadPatchByName("Kept"));
        ASSERT_TRUE(controller.WritePatchFile("Kept"));
    }

    // What the user loads or empties replaces the kept module.
    ASSERT_EQ(controller.LoadPluginIntoSlot(3, 2, "Transposer", {}), "");
    ASSERT_EQ(controller.LoadPluginIntoSlot(8, 0, {}, {}), "");
    ASSERT_TRUE(controller.WritePatchFile("Kept"));
    EXPECT_EQ(Entry("midimachine1"), "Transposer");
    EXPECT_EQ(Entry("instrument-64"), "");
    EXPECT_EQ(Entry("instrument-32"), "");
    EXPECT_EQ(Entry("instrument-state-64"), "");
    EXPECT_EQ(Entry("amp-cabinet"), "Missing Cabinet");

    EXPECT_FALSE(controller.LoadPatch(nullptr));
}

TEST_F(PatchTest, ProgramNumbersAndTheList)
{
    struct Case
    {
        const char* entry;
        int number;
    };
    const Case cases[] = {
        { "12", 12 },           { "012", 12 },     { "12 _Clean Lead", 12 }, { "Live/012 _Clean", 12 },
        { "12 Clean Lead", -1 }, { "12_Clean", -1 }, { "Clean 12", -1 },      { "12 _Live/Funk", -1 },
        { "0", 0 },             { "000 _First", 0 }, { "", -1 },              { "99999", -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatchLibrary::ProgramNumberOf(c.entry), c.number) << c.entry;

    // Only this test's patches: the factory ones aside.
    for (const juce::File& file : Folder().findChildFiles(juce::File::findFiles, false, "*.opatch"))
        ASSERT_TRUE(file.deleteFile());
    // Before any listing nothing is found.
    EXPECT_EQ(controller.PatchNameForProgram(3), "");
    for (const char* name : { "Live/03 _Funk", "7", "007 _Pad", "000 _Zero", "Default", "Test Piano", "1000", "alpha" })
        ASSERT_TRUE(controller.SavePatch(name, false)) << name;
    ASSERT_TRUE(Folder().getChildFile("Lead.OPATCH").replaceWithText("<patch/>"));
    // Files no patch name can name: hidden ones (and those in a hidden
    // folder), and names that are no UTF-8 text: Latin-1, an overlong "/"
    // and a surrogate's form, which some tools write (the framework decodes
    // the last two, into a name the settings could not save).
    for (const char* hidden : { ".hidden.opatch", "Live/.hid.opatch", ".git/Old.opatch" })
        ASSERT_TRUE(Folder().getChildFile(hidden).create() && Folder().getChildFile(hidden).replaceWithText("<patch/>"));
    for (const char* raw : { "Caf\xe9", "Over\xc0\xafLead", "Sur\xed\xa0\x80" })
    {
        const std::string path = Folder().getFullPathName().toStdString() + "/" + raw + ".opatch";
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(descriptor, 0) << raw;
        ASSERT_EQ(::write(descriptor, "<patch/>", 8), 8);
        ::close(descriptor);
    }

    const juce::StringArray list = controller.ListPatches(false);
    // Sorted without regard to case.
    EXPECT_EQ(list, juce::StringArray({ "000 _Zero", "007 _Pad", "1000", "7", "alpha", "Default", "Live/03 _Funk",
                                        "Test Piano" }));
    EXPECT_EQ(controller.PatchNameForProgram(3), "Live/03 _Funk");
    EXPECT_EQ(controller.PatchNameForProgram(7), "007 _Pad");
    EXPECT_EQ(controller.PatchNameForProgram(0), "000 _Zero");
    EXPECT_EQ(controller.PatchNameForProgram(1000), "");
    EXPECT_EQ(controller.PatchNameForProgram(-1), "");
    // Every listed name loads (a built-in patch may name modules this build
    // lacks; it is applied all the same).
    for (const juce::String& name : list)
    {
        controller.LoadPatchByName(name);
        EXPECT_EQ(controller.GetCurrentPatchName(), name);
    }

    // Without rescan the list stays; with rescan it is rebuilt.
    ASSERT_TRUE(Folder().getChildFile("New.opatch").replaceWithText("<patch/>"));
    EXPECT_FALSE(controller.ListPatches(false).contains("New"));
    EXPECT_TRUE(controller.ListPatches(true).contains("New"));

    // A program change picks the numbered patch, else the patch at its
    // position, and the patch loads at the next tick.
    controller.MidiMessage(nullptr, juce::MidiMessage::programChange(5, 3));
    controller.timerCallback();
    EXPECT_TRUE(apptest::RunQueuedCommands(controller));
    EXPECT_EQ(controller.GetCurrentPatchName(), "Live/03 _Funk");
    // The same program again does not load the patch again: what was changed
    // since stays.
    player.polyphonyMode = 2;
    controller.MidiMessage(nullptr, juce::MidiMessage::programChange(5, 3));
    controller.timerCallback();
    EXPECT_TRUE(apptest::RunQueuedCommands(controller));
    EXPECT_EQ(player.polyphonyMode, 2);
    // No patch carries 37: the nine-entry list's entry 37 mod 9 = 1 loads.
    ASSERT_EQ(controller.ListPatches(false).size(), 9);
    controller.MidiMessage(nullptr, juce::MidiMessage::programChange(1, 37));
    controller.timerCallback();
    EXPECT_TRUE(apptest::RunQueuedCommands(controller));
    EXPECT_EQ(controller.GetCurrentPatchName(), "007 _Pad");

    // The editor's name checks.
    for (const char* taken : { "TEST piano", "Default", "test ", "7", "../x", ".hidden" })
        EXPECT_TRUE(controller.IsPatchNameTaken(taken)) << taken;
    EXPECT_FALSE(controller.IsPatchNameTaken("Testing"));
    ASSERT_TRUE(controller.LoadPatchByName("Default"));
    EXPECT_FALSE(controller.IsEditablePatch(""));
    EXPECT_FALSE(controller.IsEditablePatch("RHODES"));
    EXPECT_TRUE(controller.IsEditablePatch("test piano 2"));
}

// A name that would leave the patches folder, or its list (a hidden file,
// which saved and loaded but was never listed, so that neither the selector
// nor a program change reached it again; a lone surrogate, whose file name
// is no UTF-8), is refused.
TEST_F(PatchTest, NamesThatLeaveThePatchesFolderOrItsListAreRefused)
{
    const juce::File outside = Folder().getParentDirectory().getChildFile("Escaped.opatch");
    ASSERT_TRUE(outside.replaceWithText("<patch><polyphony value='2'/></patch>"));
    ASSERT_TRUE(Folder().getChildFile(".hidden.opatch").replaceWithText("<patch><polyphony value='2'/></patch>"));
    const juce::String loneSurrogate = "Lead" + juce::String::charToString(0xd800);
    for (const juce::String& name : { juce::String("../Escaped"), juce::String("Live/../../Escaped"),
                                      juce::String("/tmp/Escaped"), juce::String("a\nb"), juce::String(".hidden"),
                                      juce::String("Live/.hid"), loneSurrogate })
    {
        EXPECT_FALSE(controller.LoadPatchByName(name)) << name;
        EXPECT_FALSE(controller.WritePatchFile(name)) << name;
        EXPECT_FALSE(controller.SavePatch(name, false)) << name;
        EXPECT_FALSE(controller.SavePatch(name, true)) << name;
    }
    EXPECT_NE(player.polyphonyMode, 2);
    EXPECT_EQ(outside.loadFileAsString(), "<patch><polyphony value='2'/></patch>");
    EXPECT_FALSE(juce::File("/tmp/Escaped.opatch").exists());
    EXPECT_FALSE(Folder().getChildFile("Live/.hid.opatch").exists());
    EXPECT_TRUE(controller.IsPatchNameTaken(loneSurrogate));
    EXPECT_EQ(Folder().getNumberOfChildFiles(juce::File::findFiles, "Lead*"), 0);
    // The reserved names.
    for (const char* name : { "Default", "test piano", "" })
        EXPECT_FALSE(controller.WritePatchFile(name)) << name;
    EXPECT_TRUE(controller.WritePatchFile("Testing"));
}

// Names that look like paths of their own are patches of the patches folder
// all the same: a folder "~" there (a slip of mkdir, or a shared folder
// linked in) was listed as "~/Bar", but loading and saving that name went to
// $HOME/Bar.opatch, and "~root/x" was written as /root/x.opatch. Each name is
// saved, listed, taken and loaded as the file below the folder that it
// names, and nothing outside changes.
TEST_F(PatchTest, NamesBeginningWithATildeStayInThePatchesFolder)
{
    const juce::File homeBar = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Bar.opatch");
    ASSERT_TRUE(homeBar.replaceWithText("<patch><polyphony value='2'/></patch>"));
    const auto inFolder = [&](const juce::String& name) {
        return juce::File(Folder().getFullPathName() + "/" + name + ".opatch");
    };
    ASSERT_TRUE(inFolder("~/Bar").create());
    ASSERT_TRUE(inFolder("~/Bar").replaceWithText("<patch><polyphony value='3'/></patch>"));
    ASSERT_TRUE(controller.ListPatches(true).contains("~/Bar"));
    ASSERT_TRUE(controller.LoadPatchByName("~/Bar"));
    EXPECT_EQ(player.polyphonyMode, 3);
    EXPECT_TRUE(controller.WritePatchFile("~/Bar"));
    EXPECT_TRUE(inFolder("~/Bar").loadFileAsString().contains("<instrument-64 value=\"\"/>"));

    const juce::File rootX("/root/x.opatch");
    const bool rootXWasThere = rootX.exists();
    for (const char* name : { "~", "~root/x", "~nobody", "~/New" })
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(controller.SavePatch(name, false));
        EXPECT_TRUE(inFolder(name).existsAsFile());
        EXPECT_TRUE(controller.IsPatchNameTaken(name));
        EXPECT_TRUE(controller.ListPatches(false).contains(name));
        EXPECT_TRUE(controller.LoadPatchByName(name));
        EXPECT_EQ(controller.GetCurrentPatchName(), name);
        EXPECT_TRUE(controller.WritePatchFile(name));
    }
    EXPECT_EQ(homeBar.loadFileAsString(), "<patch><polyphony value='2'/></patch>");
    EXPECT_EQ(rootX.exists(), rootXWasThere);
}

// The built-in texts answer only to their names in their own case: "test
// piano" and "default" are files of the patches folder like any other.
TEST_F(PatchTest, BuiltInPatchesAnswerOnlyToTheirExactNames)
{
    for (const char* name : { "test piano", "default" })
    {
        SCOPED_TRACE(name);
        controller.LoadPatchByName("Test Piano");
        EXPECT_FALSE(controller.LoadPatchByName(name)); // no such file
        EXPECT_EQ(controller.GetCurrentPatchName(), "Test Piano");
        ASSERT_TRUE(Folder().getChildFile(juce::String(name) + ".opatch").replaceWithText("<patch><polyphony value='2'/></patch>"));
        EXPECT_TRUE(controller.LoadPatchByName(name));
        EXPECT_EQ(player.polyphonyMode, 2);
        EXPECT_EQ(NameInSlot(8), "");
    }
}

TEST_F(PatchTest, AFailedWriteLeavesTheOldPatch)
{
    // The disk fills half-way through the write. The name is as long as a
    // file name may be: its temporary beside it keeps to that length too,
    // so once there is room it saves.
    const juce::String longName = juce::String::repeatedString("p", 248);
    const juce::File file = Folder().getChildFile(longName + ".opatch");
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        out << "<patch><description value='old'/></patch>";
    }
    SetWholeFileStreamWrite([](juce::FileOutputStream& out, const void* data, size_t size) {
        return out.write(data, size / 2) && false;
    });
    EXPECT_FALSE(controller.WritePatchFile(longName));
    SetWholeFileStreamWrite({});
    EXPECT_EQ(file.loadFileAsString(), "<patch><description value='old'/></patch>");
    EXPECT_EQ(Folder().getNumberOfChildFiles(juce::File::findFiles, "*.tonewire-tmp"), 0); // no temporary left
    EXPECT_TRUE(controller.WritePatchFile(longName));
    EXPECT_NE(file.loadFileAsString(), "<patch><description value='old'/></patch>");

    // A folder that cannot be written to (not for the superuser).
    if (::geteuid() != 0)
    {
        ASSERT_TRUE(controller.WritePatchFile("Locked"));
        const juce::String before = Folder().getChildFile("Locked.opatch").loadFileAsString();
        ASSERT_TRUE(Folder().setReadOnly(true, false));
        controller.SetOutputStageParameter(1, 0.25f);
        EXPECT_FALSE(controller.WritePatchFile("Locked"));
        Folder().setReadOnly(false, false);
        EXPECT_EQ(Folder().getChildFile("Locked.opatch").loadFileAsString(), before);
    }
}

TEST_F(PatchTest, OutputStageLevelsRoundTrip)
{
    ASSERT_TRUE(Apply("<patch><instrument-gain value='0.62000000476837158203'/><amp-gain value='0.68'/>"
                      "<master-mix value='0.75'/><master-gain value='1.75'/></patch>"));
    // The levels reach the output stage, as the targets its gains glide to.
    auto* stage = dynamic_cast<GravAmpWiring*>(controller.GetOutputStage().get());
    ASSERT_NE(stage, nullptr);
    const float levels[] = { 0.62f, 0.75f, 0.68f, 1.75f };
    for (int index = 1; index <= 4; ++index)
        EXPECT_EQ(stage->gains[index - 1].target.load(), levels[index - 1]) << TonewireInterface::OutputStageKey(index);
    ASSERT_TRUE(controller.WritePatchFile("Levels"));
    EXPECT_EQ(Entry("instrument-gain"), "0.62000000476837158203");
    EXPECT_EQ(Entry("master-gain"), "1.75");
    controller.SetOutputStageParameter(4, 0.5f);
    controller.SetOutputStageParameter(0, 0.9f); // no level: not recorded
    EXPECT_EQ(Entry("master-gain"), "0.5");
    EXPECT_EQ(Entry("instrument-gain"), "0.62000000476837158203");
    for (int index = 1; index <= 4; ++index)
        EXPECT_TRUE(TonewireInterface::OutputStageKey(index).isNotEmpty());
}
// Values a damaged or hand-edited patch may hold: each level is held to its
// parameter's range and the polyphony to 0..6, with one log line naming the
// key and the patch's text; a held level is written back as held (a value
// in range keeps its text), and a level that is no number changes nothing.
// The rack's level controls are held the same way.
TEST_F(PatchTest, LevelsAndPolyphonyAreHeldToTheirRanges)
{
    auto* stage = dynamic_cast<GravAmpWiring*>(controller.GetOutputStage().get());
    ASSERT_NE(stage, nullptr);
    struct Case
    {
        const char* key;
        int index; // output-stage level; 0 for the polyphony
        const char* value;
        const char* held; // the entry after loading; nullptr: as in the file
        const char* says; // the log line after "Warning: Patch value held: "; nullptr: none
        float applied;
    };
    const Case cases[] = {
        { "master-gain", 4, "1e30", "2.0", "master-gain \"1e30\" is held at 2", 2.0f },
        { "master-gain", 4, "-5", "0.0", "master-gain \"-5\" is held at 0", 0.0f },
        { "instrument-gain", 1, "1000", "2.0", "instrument-gain \"1000\" is held at 2", 2.0f },
        { "amp-gain", 3, "-inf", "0.0", "amp-gain \"-inf\" is held at 0", 0.0f },
        { "master-mix", 2, "1.5", "1.0", "master-mix \"1.5\" is held at 1", 1.0f },
        { "master-mix", 2, "0.25", nullptr, nullptr, 0.25f },
        { "master-gain", 4, "nan", nullptr, "master-gain \"nan\" is no number; the level stays as it was", 0.5f },
        { "polyphony", 0, "99", "6", "polyphony \"99\" is held at 6", 6.0f },
        { "polyphony", 0, "-3", "0", "polyphony \"-3\" is held at 0", 0.0f },
        { "polyphony", 0, "4", nullptr, nullptr, 4.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(juce::String(c.key) + "=" + c.value);
        controller.SetOutputStageParameter(4, 0.5f);
        const int linesBefore = apptest::ReadLogLines(home.GetLogFile()).size();
        juce::StringArray held;
        auto xml = juce::XmlDocument::parse("<patch><" + juce::String(c.key) + " value='" + c.value + "'/></patch>");
        ASSERT_TRUE(controller.LoadPatch(xml.get(), nullptr, &held));
        EXPECT_EQ(Entry(c.key), c.held != nullptr ? c.held : c.value);
        if (c.index > 0)
            EXPECT_EQ(stage->gains[c.index - 1].target.load(), c.applied);
        else
            EXPECT_EQ(player.polyphonyMode, static_cast<int>(c.applied));
        juce::StringArray logged = apptest::ReadLogLines(home.GetLogFile());
        logged.removeRange(0, linesBefore);
        juce::StringArray heldLines;
        for (const auto& line : logged)
            if (line.contains("Patch value held: "))
                heldLines.add(line);
        if (c.says == nullptr)
        {
            EXPECT_TRUE(held.isEmpty()) << held.joinIntoString("|");
            EXPECT_TRUE(heldLines.isEmpty()) << heldLines.joinIntoString("|");
            continue;
        }
        EXPECT_EQ(held, juce::StringArray(c.says));
        EXPECT_EQ(heldLines, juce::StringArray("Warning: Patch value held: " + juce::String(c.says)));
    }

    controller.SetOutputStageParameter(4, 1e30f);
    EXPECT_EQ(stage->gains[3].target.load(), 2.0f);
    EXPECT_EQ(Entry("master-gain"), "2.0");
    controller.SetOutputStageParameter(2, -1.0f);
    EXPECT_EQ(stage->gains[1].target.load(), 0.0f);
    controller.SetOutputStageParameter(4, std::nanf(""));
    EXPECT_EQ(stage->gains[3].target.load(), 2.0f);
    EXPECT_EQ(Entry("master-gain"), "2.0");
}

TEST_F(PatchTest, PatchCabinetShareAndMidiInputCommands)
{
    // A program change to a name without a file: the threaded command
    // finishes, nothing changes, the next command runs.
    ASSERT_TRUE(controller.LoadPatchByName("Default"));
    controller.PostCommand(new TonewireInterface::LoadPatchCommand("No Such Patch", nullptr, true));
    controller.PostCommand(new TonewireInterface::LoadCabinetCommand(23, 12345));
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    EXPECT_EQ(controller.GetCurrentPatchName(), "Default");
    EXPECT_EQ(NameInSlot(23), "Custom Cabinet");
    const auto first = player.slots[23].GetProcessor();

    // The synchronous form reports the failure; given XML it applies that.
    auto failing = std::make_unique<TonewireInterface::LoadPatchCommand>("No Such Patch", nullptr, false);
    failing->interface = &controller;
    EXPECT_EQ(failing->Invoke(), "Error");
    EXPECT_TRUE(failing->IsFinished());
    auto xml = std::shared_ptr<juce::XmlElement>(juce::XmlDocument::parse("<patch><polyphony value='2'/></patch>"));
    auto applying = std::make_unique<TonewireInterface::LoadPatchCommand>("", xml, false);
    applying->interface = &controller;
    EXPECT_EQ(applying->Invoke(), "");
    EXPECT_EQ(player.polyphonyMode, 2);

    // The same seed gives the same cabinet; the patch names it by its seed.
    controller.PostCommand(new TonewireInterface::LoadCabinetCommand(23, 12345));
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    auto second = player.slots[23].GetProcessor();
    ASSERT_NE(first.get(), second.get());
    auto* a = dynamic_cast<ConvolverEffect*>(first.get());
    auto* b = dynamic_cast<ConvolverEffect*>(second.get());
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_GT(a->GetImpulse().getNumSamples(), 0);
    ASSERT_EQ(a->GetImpulse().getNumSamples(), b->GetImpulse().getNumSamples());
    for (int c = 0; c < a->GetImpulse().getNumChannels(); ++c)
        for (int i = 0; i < a->GetImpulse().getNumSamples(); ++i)
            ASSERT_EQ(a->GetImpulse().getSample(c, i), b->GetImpulse().getSample(c, i));
    ASSERT_TRUE(controller.WritePatchFile("Cab"));
    EXPECT_EQ(Entry("amp-cabinet"), "Custom Cabinet (1_12345)");
    ASSERT_TRUE(controller.LoadPatchByName("Default"));
    ASSERT_TRUE(controller.LoadPatchByName("Cab"));
    EXPECT_EQ(NameInSlot(23), "Custom Cabinet");

    // Sharing has no service here: it finishes quietly, file or not.
    controller.PostCommand(new TonewireInterface::SharePatchCommand());
    // The empty device name: no input open, the setting empty.
    controller.GetSettings()->setValue("midiinput", "Old Device");
    controller.PostCommand(new TonewireInterface::SetMidiInputCommand(""));
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    EXPECT_EQ(controller.GetAudioSystem()->GetMidiInputDevice(), nullptr);
    EXPECT_EQ(controller.GetSettings()->getValue("midiinput", "<none>"), "");
}

// Patch state blobs come from files: whatever they hold, every built-in
// module keeps its parameters finite and within 0 to 1, and answers for its
// program and parameters without reaching past its tables.
TEST_F(PatchTest, HostileStatesAreRefusedOrClamped)
{
    const char* names[] = { "Dynamics", "MIDI Legato", "Transient", "LiveTrack", "Limiter", "Polylogue", "Tapotron", "Unison", "Poly Filter", "Spectrum", "Grav Amp", "mda Piano", "MDA Piano", "mda ePiano", "MDA E-Piano", "mda JX10", "JX10 AM Synth", "mda DX10", "DX10 FM Synth", "Sustain", "Transposer", "Bassline", "Arpeggiator", "Poly Tuner", "Chord Wheel", "Lowwire 2", "Bowwire", "Tonewire 2", "Tonewire 3", "Harmonic Compressor", "Noise", "PolyMorph", "Pitch Shift", "Vibrato", "Harmonics", "Freeze", "Grav Sustainer", "Grav Mods", "RAW Synth", "LULLATRON", "RAW Spectrum", "RAW Range", "Sax MOD", "Bow MOD", "RAW Trombone", "RAW Bassoon", "RAW English Horn", "RAW Tuba", "RAW Finger Bass", "RAW Viola", "RAW Cello", "RAW Acoustic Guitar", "RAW Clarinet", "RAW Organ", "RAW EPiano", "RAW Oboe", "Grav Tune", "Analyzer", "Microphone", "Grav Expressor", "Grav EQ", "DudarErar", "Compressor", "SampleBankCreator", "Peak Limiter" };
    std::vector<std::vector<juce::uint8>> blobs;
    for (int size : { 1, 3, 4, 8, 12, 16, 17, 20, 24, 28, 32, 36, 48, 52, 64, 100, 400 })
    {
        blobs.emplace_back(static_cast<size_t>(size), juce::uint8 { 0xff }); // NaN floats, index -1
        std::vector<juce::uint8> big(static_cast<size_t>(size));
        std::vector<juce::uint8> small(static_cast<size_t>(size));
        std::vector<juce::uint8> index(static_cast<size_t>(size));
        for (int i = 0; i + 4 <= size; i += 4)
        {
            const float huge = 1e30f, negative = -1e30f;
            const std::int32_t large = 0x7fffffff;
            std::memcpy(&big[static_cast<size_t>(i)], &huge, 4);
            std::memcpy(&small[static_cast<size_t>(i)], &negative, 4);
            std::memcpy(&index[static_cast<size_t>(i)], &large, 4);
        }
        blobs.push_back(big);
        blobs.push_back(small);
        blobs.push_back(index);
    }
    for (const char* name : names)
    {
        auto p = controller.GetBuiltInProcessors().Create(&controller.GetModuleAPI(), name, 4);
        if (p == nullptr)
            continue;
        for (const auto& blob : blobs)
        {
            p->SetState(blob.data(), static_cast<int>(blob.size()));
            p->GetCurrentProgramName();
            juce::MemoryBlock state;
            p->GetState(state);
            for (int i = 0; i < p->GetNumParameters(); ++i)
            {
                const double v = p->GetParameter(i);
                EXPECT_TRUE(std::isfinite(v) && v >= 0.0 && v <= 1.0)
                    << name << " parameter " << i << " = " << v << " after a state of " << blob.size() << " bytes";
                p->GetParameterText(i);
            }
        }
    }
}
} // namespace
