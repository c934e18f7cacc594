// The module host processor: answers from the script entry table (layout,
// texts, programs, description), the module's saved state, preparation,
// panel change detection, panel colours and widths, and destruction order.

#include "tests/modules/host/HostTestSupport.h"

#include "Graphics/Texture.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using hosttest::FakeModule;
using hosttest::ModuleLog;
using hosttest::TestProcessor;

namespace
{
// ----- A script's entry points, driven by the test through these values -----
int gParameterCount = 0;
// Backing store for the script's values, one per name in ScriptParameterName. Get and set entries
// read and write it directly.
double gParameterValues[8] = {};
const char* gTextLabel = "";
int gTextNumber = 0;
const char* gTextUnit = "";
std::vector<std::string> gScriptCalls;

const char* ScriptParameterName(int index)
{
    static const char* names[] = { "A", "B", "C", "D", "E", "F", "G", "H" };
    // A null name past gParameterCount ends the list, so BuildParameterNameList finds exactly
    // gParameterCount parameters.
    return index < gParameterCount ? names[index] : nullptr;
}
double ScriptGetValue(int index)
{
    return gParameterValues[index];
}
void ScriptSetValue(int index, double value)
{
    gParameterValues[index] = value;
}
// Fills the three parts separately; the processor joins label, number and unit with no spaces of
// its own.
void ScriptParameterText(int, char* text, int* value, char* unit)
{
    std::strcpy(text, gTextLabel);
    *value = gTextNumber;
    std::strcpy(unit, gTextUnit);
}
int ScriptNumPrograms()
{
    return 3;
}
const char* ScriptProgramName(int index)
{
    // The third name is in Latin-1, and GetProgramName must return it as UTF-8.
    static const char* names[] = { "Warm", nullptr, "Caf\xe9" }; // Latin-1 e acute
    return names[index];
}
void ScriptSelectProgram(int index)
{
    gScriptCalls.push_back("select " + std::to_string(index));
}
int ScriptEditorWidth()
{
    return 3;
}
void ScriptDestroy(void* module)
{
    gScriptCalls.push_back(module != nullptr ? "destroy module" : "destroy null");
    // Deletes the module itself, so once this entry runs the processor must not delete the module
    // again.
    delete static_cast<CadenzModule*>(module);
}
int gPrepareBandCount = 0, gPrepareFade = 0, gPrepareRelease = 0;
void* gPrepareModule = nullptr;
const ScriptSettings* gPrepareRecord = nullptr;
void ScriptPrepare(void* module, int code, int rate, int bands, int* fadeIn, int* release, void* record)
{
    gScriptCalls.push_back("prepare " + std::to_string(code) + " " + std::to_string(rate));
    gPrepareModule = module;
    gPrepareBandCount = bands;
    gPrepareFade = *fadeIn;
    gPrepareRelease = *release;
    gPrepareRecord = static_cast<const ScriptSettings*>(record);
    *fadeIn = 999; // dropped by the host
}
void ScriptProcessEq() {}

class ScriptTableTest : public ::testing::Test
{
protected:
    // The script entries share these globals, so each test starts from zero parameters, empty
    // texts and no recorded calls.
    void SetUp() override
    {
        gParameterCount = 0;
        std::fill(std::begin(gParameterValues), std::end(gParameterValues), 0.0);
        gTextLabel = gTextUnit = "";
        gTextNumber = 0;
        gScriptCalls.clear();
    }

    // A library script's processor with `parameters` parameters.
    void BuildScript(TestProcessor& p, int parameters)
    {
        // The count is set before the list is built, because the name entry reads it during
        // BuildParameterNameList.
        gParameterCount = parameters;
        ScriptEntryTable& t = p.GetScriptTable();
        t.Set(ScriptEntryTable::kGetParameterName, &ScriptParameterName);
        t.Set(ScriptEntryTable::kGetParameterValue, &ScriptGetValue);
        t.Set(ScriptEntryTable::kSetParameterValue, &ScriptSetValue);
        p.BuildParameterNameList();
    }
};

std::vector<int> Layout(TestProcessor& p, int groups)
{
    std::vector<int> out;
    p.GetParameterLayout(groups, out);
    return out;
}
} // namespace

TEST_F(ScriptTableTest, ParameterLayoutSplitsIndicesIntoGroupsWithSeparators)
{
    struct Case
    {
        int parameters, groups;
        std::vector<int> expected;
    };
    // Groups hold ceil(parameters / groups) indices and are separated by -2, one separator fewer
    // than groups. For 7 and 3: [0,1,2], [3,4,5], [6]. For 2 and 3: [0], [1] and an empty third
    // group, hence a trailing -2. For 0 and 3 there are three empty groups, so only two separators
    // remain. A group count of zero or less adds nothing.
    const Case cases[] = {
        { 7, 3, { 0, 1, 2, -2, 3, 4, 5, -2, 6 } },
        { 2, 3, { 0, -2, 1, -2 } },
        { 0, 3, { -2, -2 } },
        { 6, 2, { 0, 1, 2, -2, 3, 4, 5 } },
        { 7, 0, {} },
        { 7, -1, {} },
    };
    for (const Case& c : cases)
    {
        TestProcessor p;
        BuildScript(p, c.parameters);
        EXPECT_EQ(Layout(p, c.groups), c.expected) << c.parameters << " parameters, " << c.groups << " groups";
    }

    // The list is appended to.
    TestProcessor p;
    BuildScript(p, 2);
    std::vector<int> out { 42 };
    p.GetParameterLayout(2, out);
    EXPECT_EQ(out, (std::vector<int> { 42, 0, -2, 1 }));
}

TEST_F(ScriptTableTest, ParameterNamesValuesAndTexts)
{
    TestProcessor p;
    BuildScript(p, 3);
    ASSERT_EQ(p.GetNumParameters(), 3);
    EXPECT_EQ(p.GetParameterName(2), "C");
    // Indices outside the list, above or below, give an empty name rather than calling the script.
    EXPECT_EQ(p.GetParameterName(3), "");
    EXPECT_EQ(p.GetParameterName(-1), "");

    p.SetParameter(1, 0.25);
    EXPECT_EQ(p.GetParameter(1), 0.25);
    // Without the script's text entry: the value as a number.
    EXPECT_EQ(p.GetParameterText(1), "0.25");

    p.GetScriptTable().Set(ScriptEntryTable::kGetParameterText, &ScriptParameterText);
    struct Case
    {
        const char* label;
        int number;
        const char* unit;
        const char* expected;
    };
    // The parts are concatenated as they come, so spacing comes only from the script's own label
    // and unit. A zero number is still printed.
    const Case cases[] = {
        { "", 20, "% longer", "20% longer" },
        { "Gain", 0, "", "Gain0" }, // the number is always shown
        { "Pan ", -3, " dB", "Pan -3 dB" },
    };
    for (const Case& c : cases)
    {
        gTextLabel = c.label;
        gTextNumber = c.number;
        gTextUnit = c.unit;
        EXPECT_EQ(p.GetParameterText(0), c.expected);
    }
}

TEST_F(ScriptTableTest, ProgramsComeFromTheScriptAndTheNameIsCached)
{
    TestProcessor p;
    ScriptEntryTable& t = p.GetScriptTable();
    t.Set(ScriptEntryTable::kGetNumPrograms, &ScriptNumPrograms);
    t.Set(ScriptEntryTable::kGetProgramName, &ScriptProgramName);
    t.Set(ScriptEntryTable::kSetCurrentProgram, &ScriptSelectProgram);
    p.BuildParameterNameList();

    EXPECT_EQ(p.GetNumPrograms(), 3);
    EXPECT_EQ(p.GetCurrentProgramName(), "Warm");
    // A null name from the script becomes an empty string.
    EXPECT_EQ(p.GetProgramName(1), ""); // a null name
    EXPECT_EQ(p.GetProgramName(2), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    // Index 3 equals the count, so the processor answers empty without calling ScriptProgramName,
    // whose array has only three entries.
    EXPECT_EQ(p.GetProgramName(3), ""); // beyond the count: the script is not asked

    // The selection goes to the script, and the cached current name then follows the script's name
    // for program 2.
    p.SetCurrentProgram(2);
    EXPECT_EQ(gScriptCalls, (std::vector<std::string> { "select 2" }));
    EXPECT_EQ(p.GetCurrentProgramName(), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));

    // A script without program names is on "Default".
    TestProcessor bare;
    bare.BuildParameterNameList();
    // Without program entries the processor reports one program named "Default".
    EXPECT_EQ(bare.GetCurrentProgramName(), "Default");
    EXPECT_EQ(bare.GetNumPrograms(), 1);
}

// A script exports its program operations under these names; the table
// looks each entry up by its name.
TEST(ScriptEntryTable, ProgramOperationsHaveTheirExportedNames)
{
    EXPECT_STREQ(ScriptEntryTable::ExportedName(ScriptEntryTable::kGetNumPrograms), "GetNumPrograms");
    EXPECT_STREQ(ScriptEntryTable::ExportedName(ScriptEntryTable::kGetProgramName), "GetProgramName");
    EXPECT_STREQ(ScriptEntryTable::ExportedName(ScriptEntryTable::kSetCurrentProgram), "SetCurrentProgram");
}

TEST_F(ScriptTableTest, BuiltInWrapperAndScriptDescriptions)
{
    TestProcessor p("Limiter");
    p.AddModule();
    // A built-in wrapper with a module but no script entries has no parameters and one program
    // with an empty name.
    EXPECT_EQ(p.GetNumParameters(), 0);
    EXPECT_EQ(p.GetNumPrograms(), 1);
    EXPECT_EQ(p.GetCurrentProgramName(), "");

    juce::PluginDescription d;
    p.FillInPluginDescription(d);
    EXPECT_EQ(d.name, "Limiter");
    EXPECT_EQ(d.pluginFormatName, "NHX");
    EXPECT_EQ(d.category, "NHX");
    EXPECT_EQ(d.fileOrIdentifier, "Limiter");
    EXPECT_EQ(d.manufacturerName, "Velmora");

    // Once the script table has an EQ entry and a path, the description switches to the EQX format
    // and uses the path as its identifier.
    p.GetScriptTable().Set(ScriptEntryTable::kProcessEq, &ScriptProcessEq);
    p.SetScriptPath("/tmp/Modules/Eq.cpp");
    p.FillInPluginDescription(d);
    EXPECT_EQ(d.pluginFormatName, "EQX");
    EXPECT_EQ(d.category, "EQX");
    EXPECT_EQ(d.fileOrIdentifier, "/tmp/Modules/Eq.cpp");
}

TEST(ModuleHostProcessor, ModuleStateTravelsThroughTheProcessorState)
{
    TestProcessor saving;
    FakeModule& source = saving.AddModule();
    source.saved = std::string("tone\0wire", 9);

    juce::MemoryBlock state;
    state.append("x", 1); // the state is appended to
    // Only the module's saved bytes are written, after the "x" already in the block: 1 + 9 = 10
    // bytes, with the embedded NUL kept.
    saving.GetState(state);
    ASSERT_EQ(state.getSize(), 10u);
    EXPECT_EQ(std::memcmp(static_cast<const char*>(state.getData()) + 1, "tone\0wire", 9), 0);

    TestProcessor restored;
    FakeModule& target = restored.AddModule();
    // The bytes are handed back without the one-byte prefix, so the module receives exactly what
    // it saved.
    restored.SetState(static_cast<const char*>(state.getData()) + 1, 9);
    EXPECT_EQ(target.loaded, source.saved);

    // A module that saves nothing keeps its controls: they come back, with
    // values from outside clamped and non-numbers left alone.
    TestProcessor quiet;
    FakeModule& controls = quiet.AddModule();
    controls.controlValues[7][0].store(0.125f);
    controls.controlValues[7][2].store(3.0f);
    juce::MemoryBlock blob;
    quiet.GetState(blob);
    // With nothing saved by the module, the processor writes its own blob: a four-byte tag and
    // 1200 bytes of control floats.
    ASSERT_EQ(blob.getSize(), 4u + 1200u);
    EXPECT_EQ(std::memcmp(blob.getData(), "TWC1", 4), 0);
    TestProcessor back;
    FakeModule& restoredControls = back.AddModule();
    back.SetState(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(restoredControls.controlValues[7][0].load(), 0.125f);
    EXPECT_EQ(restoredControls.controlValues[7][2].load(), 3.0f);
    EXPECT_TRUE(restoredControls.loaded.empty());
    float hostile[2] = { 5.0f, std::numeric_limits<float>::quiet_NaN() };
    // The first two floats after the tag land in control 0's slots 0 and 1. The 5.0 is clamped to
    // 1.0, and the NaN leaves slot 1 at the 0.5 it already held.
    std::memcpy(static_cast<char*>(blob.getData()) + 4, hostile, sizeof(hostile));
    back.SetState(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(restoredControls.controlValues[0][0].load(), 1.0f);
    EXPECT_EQ(restoredControls.controlValues[0][1].load(), 0.5f);
}

TEST(ScriptedEffectState, BlobHoldsFloatsAndProgramName)
{
    // The class's own state (which hosted modules replace), through a probe.
    struct Probe : ScriptedEffect
    {
        Probe() : ScriptedEffect(nullptr, "probe", "probe", 0) {}
        void SetName(const juce::String& name) { currentProgramName = name; }
        using ScriptedEffect::parameterNames;
    };
    gParameterCount = 2;
    Probe p;
    p.GetScriptTable().Set(ScriptEntryTable::kGetParameterName, &ScriptParameterName);
    p.GetScriptTable().Set(ScriptEntryTable::kGetParameterValue, &ScriptGetValue);
    p.GetScriptTable().Set(ScriptEntryTable::kSetParameterValue, &ScriptSetValue);
    p.BuildParameterNameList();
    gParameterValues[0] = 0.25;
    gParameterValues[1] = 1.0;
    p.SetName("Warm");

    juce::MemoryBlock blob;
    // The blob holds the parameter values as four-byte floats followed by the program name and its
    // terminator: 2·4 + 5 = 13 bytes.
    p.GetState(blob);
    const std::vector<std::uint8_t> expected { 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F,
                                               0x57, 0x61, 0x72, 0x6D, 0x00 };
    ASSERT_EQ(blob.getSize(), expected.size());
    EXPECT_EQ(std::memcmp(blob.getData(), expected.data(), expected.size()), 0);

    gParameterValues[0] = gParameterValues[1] = 0.0;
    p.SetName("Cold");
    // Eight bytes cover only the two values, so the name is left as it was.
    p.SetState(expected.data(), 8); // values only: the name stays
    EXPECT_EQ(gParameterValues[0], 0.25);
    EXPECT_EQ(gParameterValues[1], 1.0);
    EXPECT_EQ(p.GetCurrentProgramName(), "Cold");

    p.SetState(expected.data(), 13);
    EXPECT_EQ(p.GetCurrentProgramName(), "Warm");
    // A name cut short of its NUL is read only as far as the data goes.
    p.SetState(expected.data(), 10);
    EXPECT_EQ(p.GetCurrentProgramName(), "Wa");
}

TEST(ModuleHostProcessor, PrepareHandsTheModuleAndTheScriptTheirArguments)
{
    gScriptCalls.clear();
    TestProcessor p;
    FakeModule& m = p.AddModule();
    // The bass instrument code reaches both the module and the script as 20.
    p.SetInstrumentCode(ScriptedEffect::kBassInstrument);
    p.GetScriptTable().Set(ScriptEntryTable::kPrepare, &ScriptPrepare);

    EXPECT_TRUE(p.PrepareIfNeeded(48000, 256));
    EXPECT_TRUE(p.IsPrepared());
    EXPECT_EQ(m.preparedCode, 20);
    EXPECT_EQ(m.preparedRate, 48000);
    EXPECT_EQ(gScriptCalls, (std::vector<std::string> { "prepare 20 48000" }));
    EXPECT_EQ(gPrepareModule, &m);
    // The script sees 8 bands, a fade-in of 10 and a release of 100. The record is the host API's
    // script block settings, filled with the same fade and release as doubles.
    EXPECT_EQ(gPrepareBandCount, 8);
    EXPECT_EQ(gPrepareFade, 10);
    EXPECT_EQ(gPrepareRelease, 100);
    ASSERT_EQ(gPrepareRecord, &p.GetHostAPI().GetScriptBlock().settings);
    EXPECT_EQ(gPrepareRecord->value1, 10.0);
    EXPECT_EQ(gPrepareRecord->value3, 100.0);
    EXPECT_EQ(gPrepareRecord->highFrequency, 20480.0f);

    // Unprepare clears only the flag; the next block prepares again.
    p.ReleaseResources();
    EXPECT_FALSE(p.IsPrepared());
}

TEST(ModuleHostProcessor, BlockOperationsForwardToTheModule)
{
    TestProcessor p;
    FakeModule& m = p.AddModule();
    AudioBlock block;
    auto in = std::make_unique<CadenzFrame>();
    in->Reset();

    // A null input frame returns null before the module's Process is reached.
    EXPECT_EQ(p.Process(block, nullptr), nullptr);
    EXPECT_EQ(m.processed, 0); // a null frame never reaches the module
    EXPECT_EQ(p.Process(block, in.get()), m.frame.get());
    EXPECT_EQ(m.processed, 1);

    FrameSettings settings;
    settings.Reset();
    p.FillFrameSettings(settings);
    EXPECT_EQ(settings.pitchBendRange, 7);
    EXPECT_EQ(p.GetModuleKind(), CadenzModule::kEffect);

    TestProcessor instrument;
    instrument.AddModule(nullptr, CadenzModule::kInstrument);
    EXPECT_TRUE(instrument.IsInstrument());
    EXPECT_TRUE(instrument.IsInstrumentProcessor());
    EXPECT_FALSE(p.IsInstrument());
}

TEST(ModuleHostProcessor, WithoutModuleEveryOperationFallsBackSafely)
{
    TestProcessor p;
    AudioBlock block;
    auto in = std::make_unique<CadenzFrame>();
    in->Reset();
    EXPECT_EQ(p.Process(block, in.get()), nullptr);
    p.PrepareIfNeeded(44100, 256);
    EXPECT_FALSE(p.IsInstrument());
    // Without a module the processor falls back to defaults: width 6 for an argument of 2, not
    // narrow, panel factor 0.2 and a default modulation that cannot be set. GetState writes
    // nothing, and SetState is ignored.
    EXPECT_EQ(p.GetPanelWidth(2), 6);
    EXPECT_FALSE(p.IsNarrow());
    EXPECT_EQ(p.GetPanelFactor(), 0.2f);
    EXPECT_EQ(p.GetControlPosition(3).x, 0.5f);
    const ModulationAssignment a = p.GetModulation(4);
    EXPECT_EQ(a.source, 0);
    EXPECT_EQ(a.rate, 0.5f);
    EXPECT_EQ(a.amount, 0.5f);
    EXPECT_EQ(a.scale, 1.0f);
    EXPECT_FALSE(p.SetModulation(4, a));
    juce::MemoryBlock state;
    p.GetState(state);
    p.SetState("abc", 3);
    EXPECT_EQ(state.getSize(), 0u);
    EXPECT_EQ(p.GetModuleKind(), CadenzModule::kEffect);

    // A script editor width entry overrides the default. A width of 3 counts as narrow, whereas 5
    // and 6 do not.
    p.GetScriptTable().Set(ScriptEntryTable::kGetEditorWidth, &ScriptEditorWidth);
    EXPECT_EQ(p.GetPanelWidth(2), 3);
    EXPECT_TRUE(p.IsNarrow());
}

TEST(ModuleHostProcessor, PanelColourIsTheModulesOrTheSlotGroups)
{
    struct Case
    {
        int slot;
        int red, green, blue;
    };
    // Slots map to colour groups; slots 3 and 6 share one. Slots 24, -5 and 2 fall outside the
    // listed groups and get the same fallback green.
    const Case slotColours[] = {
        { 1, 89, 89, 89 },     { 3, 179, 128, 102 }, { 6, 179, 128, 102 }, { 8, 201, 93, 99 },
        { 12, 128, 72, 128 },  { 19, 128, 99, 202 }, { 23, 38, 109, 211 }, { 24, 46, 139, 87 },
        { -5, 46, 139, 87 },   { 2, 46, 139, 87 },
    };
    TestProcessor p;
    // The module's opaque black base colour makes the processor use the slot group colour instead.
    FakeModule& m = p.AddModule(); // the base colour, opaque black: red byte 0
    for (const Case& c : slotColours)
    {
        float r = -1, g = -1, b = -1;
        EXPECT_TRUE(p.GetPanelColour(c.slot, r, g, b));
        EXPECT_FLOAT_EQ(r, c.red / 255.0f) << "slot " << c.slot;
        EXPECT_FLOAT_EQ(g, c.green / 255.0f) << "slot " << c.slot;
        EXPECT_FLOAT_EQ(b, c.blue / 255.0f) << "slot " << c.slot;
    }

    // Any other module colour wins over the slot group. The value is read with red in the lowest
    // byte, so 0xff336699 gives red 0x99 and blue 0x33.
    m.colour = 0xff336699u; // red 0x99, green 0x66, blue 0x33 (red in the low byte)
    float r = 0, g = 0, b = 0;
    EXPECT_TRUE(p.GetPanelColour(3, r, g, b));
    EXPECT_FLOAT_EQ(r, 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(g, 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(b, 0x33 / 255.0f);

    // The module's width decides narrowness.
    m.width = 5;
    EXPECT_EQ(p.GetPanelWidth(1), 5);
    EXPECT_FALSE(p.IsNarrow());
}

TEST(ModuleHostProcessor, ChangedControlsRedrawIntoTheirOwnClearedLayers)
{
    TestProcessor p;
    FakeModule& m = p.AddModule();
    SecretModuleAPI& api = p.GetHostAPI();
    // The module base took layer ids 7 to 26 for its 20 controls.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(m.layerIds[i], 7 + i);

    // Stale drawings in every layer, so that clearing shows.
    for (int id = 0; id < SecretModuleAPI::kLayerCount; ++id)
        api.GetTexture(id)->brightness.FillRect(0, 0, 1, 1, 0);

    // Control 5 looks as if drawn already after the panel reset (-1, and the
    // two other floats as cached); control 2 draws into layer 150, which is
    // no texture, so it draws into the layer of the control before it.
    m.controlValues[5][0].store(-1.0f);
    // Layer id 150 has no texture (150 - 100 = 50 is checked below to stay untouched). Control 2
    // therefore draws into control 1's layer, 8, which is cleared a second time.
    m.layerIds[2] = 150;
    m.changes.clear();

    p.PaintPanel(nullptr, nullptr, nullptr);
    EXPECT_EQ(m.panelsPainted, 1);
    p.PaintControls(nullptr, nullptr, nullptr);

    std::vector<int> controls;
    for (const auto& c : m.changes)
        controls.push_back(c.control);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        if (i != 5)
            expected.push_back(i);
    // Every one of the first 20 controls except 5 is reported, because after the panel reset their
    // cached values differ from the stored ones.
    EXPECT_EQ(controls, expected);
    EXPECT_EQ(m.changes[2].layerId, 150);
    EXPECT_EQ(api.GetTexture(7 + 5)->brightness.Used() > 0, true);  // control 5 not redrawn
    EXPECT_EQ(api.GetTexture(7 + 0)->brightness.Used(), 0);         // redrawn: cleared
    EXPECT_EQ(api.GetTexture(7 + 1)->brightness.Used(), 0);         // cleared (twice) for controls 1 and 2
    EXPECT_EQ(api.GetTexture(150 - 100)->brightness.Used() > 0, true); // untouched
    // Drawing ends with the current texture on the last control's layer, 7 + 19 = 26.
    EXPECT_EQ(api.GetCurrentTexture(), api.GetTexture(26));

    // Nothing changed: nothing redrawn.
    m.changes.clear();
    p.PaintControls(nullptr, nullptr, nullptr);
    EXPECT_TRUE(m.changes.empty());

    // One value changes (its range float counts too).
    m.controlValues[3][0].store(0.75f);
    // A change in slot 2 alone is enough to redraw control 9.
    m.controlValues[9][2].store(0.1f);
    api.GetTexture(10)->brightness.FillRect(0, 0, 1, 1, 0);
    p.PaintControls(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.changes.size(), 2u);
    EXPECT_EQ(m.changes[0].control, 3);
    // Control 3 draws into layer 7 + 3 = 10, which is cleared before the redraw despite the fresh
    // mark put in it.
    EXPECT_EQ(m.changes[0].layerId, 10);
    EXPECT_EQ(m.changes[0].value, 0.75f);
    EXPECT_EQ(api.GetTexture(10)->brightness.Used(), 0);
    EXPECT_EQ(m.changes[1].control, 9);

    // Controls beyond the first 20 never reach ControlChanged.
    m.changes.clear();
    m.controlValues[25][0].store(0.9f);
    // Control 25 lies beyond the first 20, so its change is never reported.
    p.PaintControls(nullptr, nullptr, nullptr);
    EXPECT_TRUE(m.changes.empty());
}

TEST(ModuleHostProcessor, DestructionGoesThroughTheScriptsDestroyBeforeTheLibrary)
{
    struct Library : ScriptLibrary
    {
        explicit Library(ModuleLog& log) : log(log) {}
        ~Library() override { log.events.push_back("library closed"); }
        ModuleLog& log;
    };

    ModuleLog log;
    gScriptCalls.clear();
    {
        TestProcessor p;
        p.AddModule(&log);
        // The library is closed only after the script's Destroy entry has run on the module.
        p.SetLibrary(std::make_unique<Library>(log));
        p.GetScriptTable().Set(ScriptEntryTable::kDestroy, &ScriptDestroy);
    }
    EXPECT_EQ(gScriptCalls, (std::vector<std::string> { "destroy module" }));
    // The module went first, while its host services still answered (ids 7
    // to 26 went to its controls).
    EXPECT_EQ(log.events, (std::vector<std::string> { "module destroyed, host id 27", "library closed" }));

    // Without the entry the processor deletes the module itself; a Destroy
    // entry is called even without a module.
    log.events.clear();
    {
        TestProcessor p;
        p.AddModule(&log);
    }
    EXPECT_EQ(log.events, (std::vector<std::string> { "module destroyed, host id 27" }));
    gScriptCalls.clear();
    {
        TestProcessor p;
        p.GetScriptTable().Set(ScriptEntryTable::kDestroy, &ScriptDestroy);
    }
    // With no module the Destroy entry still runs and is given null.
    EXPECT_EQ(gScriptCalls, (std::vector<std::string> { "destroy null" }));
}

TEST(ModuleHostProcessor, ScriptCreatesTheModuleThroughConstruct)
{
    static ModuleLog log;
    static ModuleAPI* constructedWith = nullptr;
    struct Script
    {
        static void* Construct(ModuleAPI* host)
        {
            constructedWith = host;
            // The module is cast to CadenzModule* before becoming void*, so the processor can cast
            // it back to the same base.
            return static_cast<CadenzModule*>(new FakeModule(host, &log, CadenzModule::kMidiMachine));
        }
    };
    TestProcessor p;
    p.GetScriptTable().Set(ScriptEntryTable::kConstruct, &Script::Construct);
    p.BuildParameterNameList();
    ASSERT_NE(p.GetModule(), nullptr);
    EXPECT_EQ(constructedWith, &p.GetHostAPI());
    EXPECT_EQ(p.GetModuleKind(), CadenzModule::kMidiMachine);
    // A second call must not make (and lose) another module.
    CadenzModule* first = p.GetModule();
    // A second build finds the module already present and keeps it rather than calling Construct
    // again.
    p.BuildParameterNameList();
    EXPECT_EQ(p.GetModule(), first);
}
