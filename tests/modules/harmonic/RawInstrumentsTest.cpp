/*
 * Tests the RAW harmonic instruments. It checks that the registry builds each one, how a model
 * file is found in the user's folder, and what a missing, refused or folder-shaped file does. It
 * also covers one built-in model shared by many instances, meters and knobs, the limit of four
 * published sampler factories, and the trombone, range, spectrum display, Lullatron and synth
 * modules. RawHost records log lines and drawn text. Published fills fresh frame settings to see
 * which factory a module offers, and Render builds a sampler from a factory and asks it for one
 * voice's harmonic levels.
 */
#include "modules/harmonic/BuiltInModelStreams.h"
#include "modules/harmonic/FrameExchange.h"
#include "modules/harmonic/HarmonicModelLibrary.h"
#include "modules/harmonic/RawLullatron.h"
#include "modules/harmonic/RawModelStream.h"
#include "modules/harmonic/RawModule.h"
#include "modules/harmonic/RawRange.h"
#include "modules/harmonic/RawSpectrum.h"
#include "modules/harmonic/RawSynth.h"
#include "modules/harmonic/RawTrombone.h"
#include "modules/harmonic/RegisterHarmonicProcessors.h"

#include "HarmonicTestHelpers.h"
#include "ModelTestHelpers.h"
#include "Graphics/MouseState.h"
#include "engine/frame/AudioBlock.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ModuleHostProcessor.h"
#include "platform/RandomSeed.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// The host services a RAW module meets: a user folder, the log, drawing.
class RawHost : public harmonic_test::PanelHost
{
public:
    // An empty File by default, for modules that read no model file.
    explicit RawHost(juce::File folder = {}) : folder(std::move(folder)) {}
    juce::String GetDataFolder() override { return folder.getFullPathName(); }
    // Each log line is kept, so tests can count the warnings a load produces.
    void Print(const char* text) override { printed.add(juce::String::fromUTF8(text)); }
    // Each string is kept with its grey level, so the range test can find a note name drawn at
    // grey 1.0.
    void DrawText(const char* text, int, int, float, float, float, float, float grey) override
    {
        texts.push_back({ juce::String::fromUTF8(text), grey });
    }
    // Clearing the layer empties the captured text, so texts holds only what was drawn since the
    // last clear.
    void ClearLayer() override { texts.clear(); }

    struct Text
    {
        juce::String text;
        float grey;
    };
    juce::File folder;
    juce::StringArray printed;
    std::vector<Text> texts;
};

struct TempUserFolder
{
    // The folder's name has non-ASCII characters, so every model path formed under it carries
    // them.
    testsupport::ScratchFolder scratch { juce::String::fromUTF8("Nutzer ♫ Daten") };
    const juce::File root = scratch.Get();
};

// Only note and age are set after ResetVoice; the Lullatron test looks up its models at age * 5.8,
// so age 30 is time 174.
FrameVoice Voice(int note, int age)
{
    FrameVoice v {};
    ResetVoice(v);
    v.note = note;
    v.age = age;
    return v;
}

// Index 0 is skipped: harmonics are numbered 1 to 127.
float Sum(const float* a)
{
    float s = 0.0f;
    for (int h = 1; h < 128; ++h)
        s += a[h];
    return s;
}

// The factory a module publishes into fresh settings (null if none).
CadenzSamplerFactory* Published(CadenzModule& module)
{
    FrameSettings settings {};
    // Reset first, so a non-null field 0 can only have come from this module.
    settings.Reset();
    module.FillFrameSettings(settings);
    return settings.samplerFactories[0];
}

struct Environment
{
    // A fixed seed makes the modulation environment the same on every run.
    platform::FixedSeed seed { 3 };
    ModulationEnvironment environment { seed };
};

// The spectrum a factory's sampler gives a voice.
bool Render(const CadenzSamplerFactory& factory, const FrameVoice& voice, float out[128], float morph = 1.0f)
{
    Environment env;
    SamplerSlot slot;
    CadenzSampler* sampler = factory.CreateSampler(slot);
    float meters[4] {};
    // Morph defaults to 1 and 5.8 is passed as the block time; the result is RenderHarmonics' own
    // return value.
    return sampler->RenderHarmonics(voice, out, nullptr, nullptr, meters, morph, 5.8f, env.environment);
}
} // namespace

TEST(RawInstruments, TheCatalogueMakesEveryRawInstrument)
{
    BuiltInProcessorRegistry registry;
    RegisterHarmonicProcessors(registry);
    RawHost mother;
    for (const char* name : { "RAW Bassoon", "RAW English Horn", "RAW Tuba", "RAW Finger Bass", "RAW Viola",
                              "RAW Cello", "RAW Acoustic Guitar", "RAW Clarinet", "RAW Organ", "RAW Oboe",
                              "RAW EPiano", "RAW Trombone", "RAW Range", "RAW Spectrum", "LULLATRON", "RAW Synth" })
    {
        // Each name is created under the same host with the number 12, and the module behind it
        // must report itself as a harmonic processor.
        const VSTHostProcessor::Ptr p = registry.Create(&mother, name, 12);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->GetName(), name);
        auto* host = dynamic_cast<ModuleHostProcessor*>(p.get());
        ASSERT_NE(host, nullptr) << name;
        ASSERT_NE(host->GetModule(), nullptr) << name;
        EXPECT_EQ(host->GetModule()->GetKind(), CadenzModule::kHarmonicProcessor) << name;
    }
}

// A model file that is missing or refused leaves the instrument silent, and
// the log says why once for each load, however often the module is
// prepared.
TEST(RawInstruments, FileModelsComeFromTheUsersFolderAndMissingOnesAreSilent)
{
    TempUserFolder user;
    RawHost host(user.root);
    RawModule bassoon(&host, "bassoon");
    // Two prepares at different rates must still log the missing file once, with its full path and
    // the reason.
    bassoon.Prepare(0, 44100);
    bassoon.Prepare(0, 48000);
    // Preparing creates the model folder even though the file in it is missing.
    EXPECT_TRUE(ModelFileFolder(user.root).isDirectory());
    EXPECT_EQ(host.printed, juce::StringArray("Warning: model file refused: "
                                              + ModelFileFolder(user.root).getChildFile("bassoon").getFullPathName()
                                              + ": no such file"));
    host.printed.clear();
    // A module whose file is missing still publishes its own factory, and that factory's sampler
    // renders all zeros.
    CadenzSamplerFactory* factory = Published(bassoon);
    ASSERT_EQ(factory, &bassoon.GetFactory());
    float out[128];
    ASSERT_TRUE(Render(*factory, Voice(50, 10), out));
    EXPECT_EQ(Sum(out), 0.0f);

    // The same file name below a folder whose name is not ASCII.
    const harmonic_test::Bytes stream =
        harmonic_test::Bytes().I32(73).I32(50).I32(1).I32(2).I32(1).Point(20, 0).I32(1).Point(20, 12);
    // Written where the missing file was; the next Prepare loads it, and a voice at age 0 gets 10
    // for harmonic 1 and 10^-0.3 of that for harmonic 2.
    ModelFileFolder(user.root).getChildFile("bassoon").replaceWithData(stream.data.data(), stream.data.size());
    bassoon.Prepare(0, 44100);
    ASSERT_TRUE(Render(bassoon.GetFactory(), Voice(50, 0), out));
    EXPECT_FLOAT_EQ(out[1], 10.0f);
    EXPECT_NEAR(out[2], 10.0f * std::pow(10.0f, -0.3f), 1e-4f);
    // A successful load logs nothing.
    EXPECT_TRUE(host.printed.isEmpty());

    // A refused file: silent, and the log says why.
    const harmonic_test::Bytes bad = harmonic_test::Bytes().I32(73).I32(50).I32(5).I32(0);
    ModelFileFolder(user.root).getChildFile("tuba").replaceWithData(bad.data.data(), bad.data.size());
    RawModule tuba(&host, "tuba");
    // Two prepares of the refused file still give a single log line.
    tuba.Prepare(0, 44100);
    tuba.Prepare(0, 44100);
    ASSERT_TRUE(Render(tuba.GetFactory(), Voice(50, 0), out));
    EXPECT_EQ(Sum(out), 0.0f);
    ASSERT_EQ(host.printed.size(), 1);
    EXPECT_TRUE(host.printed[0].contains("layer 5")) << host.printed[0];
    // A folder in its place cannot be used either.
    ModelFileFolder(user.root).getChildFile("viola").createDirectory();
    RawModule viola(&host, "viola");
    // The folder adds a second line; the refused file's line stays first.
    viola.Prepare(0, 44100);
    ASSERT_EQ(host.printed.size(), 2);
    EXPECT_TRUE(host.printed[1].endsWith("viola: it is a folder")) << host.printed[1];

    // A module without name or stream publishes a factory without model.
    RawModule none(&host, nullptr);
    none.Prepare(0, 44100);
    ASSERT_NE(Published(none), nullptr);
    // With no model to read, Render reports false instead of rendering silence.
    EXPECT_FALSE(Render(none.GetFactory(), Voice(50, 0), out));
}

TEST(RawInstruments, TheElectricPianoSharesOneModelWhateverTheInstances)
{
    BuiltInProcessorRegistry registry;
    RegisterHarmonicProcessors(registry);
    RawHost mother;
    // Unused models are dropped first, so before counts only models that something still holds.
    modellibrary::ReleaseUnused();
    const int before = modellibrary::ResidentCount();

    std::vector<VSTHostProcessor::Ptr> pianos;
    for (int i = 0; i < 4; ++i)
    {
        pianos.push_back(registry.Create(&mother, "RAW EPiano", 12 + i));
        // The host processor's Prepare prepares the module inside it.
        pianos.back()->Prepare(44100, 256);
    }
    auto module = [&](int i) { return static_cast<RawModule*>(static_cast<ModuleHostProcessor*>(pianos[i].get())->GetModule()); };
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(module(i)->GetModel(), module(0)->GetModel());
    // Four instances add one resident model between them.
    EXPECT_EQ(modellibrary::ResidentCount(), before + 1);

    // The published model holds the built-in stream: pitch 23 has no soft
    // layer.
    TapotronDataPtr model = module(0)->GetModel();
    for (int row : { 0, 20, 500, 1023 })
        for (int h : { 1, 50 })
            EXPECT_EQ(model->Cell(23, row, h, 0), 255);
    EXPECT_LT(model->Cell(23, 40, 1, 1), 200);
    EXPECT_LT(model->Cell(24, 40, 1, 0), 200);
    EXPECT_EQ(module(0)->ControlValue(1, 2), 1.0f);

    // Released with the last instance.
    pianos.clear();
    // The pianos are gone, but model still holds a reference, so the model stays resident.
    EXPECT_EQ(modellibrary::ResidentCount(), before + 1); // the test's own reference
    const std::weak_ptr<const TapotronData> watch = model;
    model.reset();
    // Only after the last reference is dropped does ReleaseUnused free the model, which the
    // expired weak pointer confirms.
    modellibrary::ReleaseUnused();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(modellibrary::ResidentCount(), before);
}

TEST(RawInstruments, MetersFollowTheVoicesAndKnobsRedraw)
{
    RawHost host;
    RawModule module(&host, nullptr);
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    // Meter 3 shows 0.75 from these records, while meters 0 and 1 stay at zero.
    exchange::SetValue(frame->analysis.analysisRecords[2], 1, -0.5f);
    exchange::SetValue(frame->analysis.analysisRecords[5], 3, 0.75f);
    exchange::SetValue(frame->analysis.analysisRecords[6], 3, 0.25f);
    AudioBlock block {};
    EXPECT_EQ(module.Process(block, frame.get()), frame.get());
    EXPECT_EQ(module.MeterDisplay(0), 0.0f);
    EXPECT_EQ(module.MeterDisplay(1), 0.0f);
    EXPECT_EQ(module.MeterDisplay(3), 0.75f);
    // A null frame passes through as null.
    EXPECT_EQ(module.Process(block, nullptr), nullptr);

    module.ControlChanged(1, 0, 0.0f, 0.0f);
    module.ControlChanged(3, 0, 0.0f, 0.0f);
    // Of the two control changes, only one redraws a widget, and that widget is of kind 0.
    ASSERT_EQ(host.widgets.size(), 1u);
    EXPECT_EQ(host.widgets[0].kind, 0);
    EXPECT_EQ(module.GetControlPosition(2).y, 0.55f);

    // "Morph" starts at full level; the knob drags the control table.
    EXPECT_EQ(module.ControlValue(RawModule::kMorph, 1), 1.0f);
    Sprite panel;
    panel.w = 200.0f;
    panel.h = 400.0f;
    MouseState mouse;
    // On the 200 by 400 panel, (100, 120) is on the Tone knob; the second paint drags 15 pixels
    // right from the press.
    mouse.x = 100;
    mouse.y = 120; // inside the "Tone" knob
    mouse.down = 1;
    mouse.pressed = 1;
    module.PaintControls(&panel, nullptr, &mouse);
    mouse.pressed = 0;
    mouse.dragging = 1;
    mouse.dragX = 15;
    module.PaintControls(&panel, nullptr, &mouse);
    // The drag moves Tone to 0.75 and selects its control.
    EXPECT_FLOAT_EQ(module.ControlValue(RawModule::kTone), 0.75f);
    EXPECT_FLOAT_EQ(module.ControlValue(RawModule::kTone, 1), 0.75f); // no modulation: the range follows
    ASSERT_FALSE(host.selected.empty());
    EXPECT_EQ(host.selected.back(), RawModule::kTone);
}

TEST(RawInstruments, AFifthPublisherInAChainFindsNoField)
{
    RawHost host;
    std::vector<std::unique_ptr<RawModule>> chain;
    for (int i = 0; i < 5; ++i)
        chain.push_back(std::make_unique<RawModule>(&host, nullptr));
    FrameSettings settings {};
    settings.Reset();
    // The counter spans all five fills, so publishing a factory must not allocate.
    testsupport::AllocationCounter counter;
    for (auto& m : chain)
        m->FillFrameSettings(settings);
    EXPECT_EQ(counter.Stop(), 0u);
    // The first four modules take fields 0 to 3 in chain order; the fifth is left without a field.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(settings.samplerFactories[i], &chain[static_cast<std::size_t>(i)]->GetFactory());
}

TEST(RawInstruments, TheTromboneJoinsTwoStreams)
{
    RawHost host;
    RawTrombone trombone(&host);
    trombone.Prepare(0, 44100);
    const TapotronDataPtr model = trombone.GetModel();
    // Each stream loaded alone, to compare with the joined model note by note.
    const TapotronDataPtr first = modellibrary::BuiltIn({ RawTrombone::kFirstStream });
    const TapotronDataPtr second = modellibrary::BuiltIn({ RawTrombone::kSecondStream });
    const auto sameNote = harmonic_test::SameNote;
    EXPECT_TRUE(sameNote(*model, *first, 70));
    EXPECT_TRUE(sameNote(*model, *second, 50));
    EXPECT_TRUE(sameNote(*model, *second, 40)); // both carry it: the second wins
    float out[128];
    // Notes 27 and 73 lie outside both streams, so their levels sum to zero.
    for (int silent : { 27, 73 })
        EXPECT_EQ(LookupHarmonicLevels(*model, silent, out, 1.0f, 100.0f), 0.0f) << silent;

    EXPECT_EQ(trombone.ControlValue(1, 2), 0.0f);
    EXPECT_EQ(Published(trombone)->GetKind(), 0);
    // A drop value of 0.6 changes the published factory's kind from 0 to -12.
    trombone.controlValues[RawTrombone::kDropControl][0].store(0.6f);
    EXPECT_EQ(Published(trombone)->GetKind(), -12);
}

TEST(RawInstruments, TheRangeListsNotesAndPublishesTheirRange)
{
    RawHost host;
    RawRange range(&host);
    auto& from = range.FromList();
    // 74 items for notes 23 to 96: item i names note 23 + i, so item 13 is "C2 / 36".
    EXPECT_EQ(from.GetNumItems(), 74);
    struct Name
    {
        int item;
        const char* text;
    };
    for (const Name& n : { Name { 0, "B0  / 23" }, Name { 1, "C1  / 24" }, Name { 2, "C#1 / 25" },
                           Name { 13, "C2 / 36" }, Name { 22, "A2  / 45" }, Name { 23, "A#2  / 46" },
                           Name { 24, "B2 / 47" }, Name { 37, "C4 / 60" }, Name { 73, "C7 / 96" },
                           Name { 74, "-" }, Name { -1, "-" } })
        EXPECT_STREQ(from.GetItemName(n.item), n.text) << n.item;

    FrameSettings settings {};
    settings.Reset();
    range.FillFrameSettings(settings);
    // Left at their defaults, the two lists publish the whole span from 23 to 96.
    EXPECT_EQ(settings.noteRangeLow, 23);
    EXPECT_EQ(settings.noteRangeHigh, 96);
    ASSERT_NE(settings.samplerFactories[0], nullptr); // an empty factory still takes a field

    // Item 13 is note 36, and "To" item 0 is note 23.
    from.SelectItem(13);
    range.ToList().SelectItem(0); // a "From" above the "To" is published as it is
    settings.Reset();
    range.FillFrameSettings(settings);
    EXPECT_EQ(settings.noteRangeLow, 36);
    EXPECT_EQ(settings.noteRangeHigh, 23);

    // A value of 36.4 is shown as "C2 / 36", drawn at grey 1.0.
    range.controlValues[0][0].store(36.4f);
    range.ControlChanged(0, range.layerIds[0], 0.0f, 0.0f);
    ASSERT_FALSE(host.texts.empty());
    bool shown = false;
    for (const auto& t : host.texts)
        shown = shown || (t.text == "C2 / 36" && t.grey == 1.0f);
    EXPECT_TRUE(shown);
}

TEST(RawInstruments, TheSpectrumDisplayDrawsNoteFortyAndPublishesNothing)
{
    RawHost host;
    RawSpectrum spectrum(&host);
    Sprite panel;
    panel.w = 800.0f;
    panel.h = 300.0f;
    spectrum.PaintControls(&panel, nullptr, nullptr);
    EXPECT_TRUE(host.Plots().empty()); // no model before the first prepare

    spectrum.Prepare(0, 48000);
    // Prepare loads the model, but the display publishes no factory.
    EXPECT_EQ(Published(spectrum), nullptr);
    const TapotronDataPtr& model = spectrum.GetModel();
    // Entry (k, h - 1) is the cell at note 40, row 4k, harmonic h, layer 1, times 0.005; k = 127
    // reads row 508.
    for (int k : { 0, 5, 127 })
        for (int h : { 1, 30, 127 })
            EXPECT_FLOAT_EQ(spectrum.TableEntry(k, h - 1), static_cast<float>(model->Cell(40, 4 * k, h, 1) * 0.005));
    // Index 127 would be harmonic 128, past the 127 the model holds, and reads zero.
    EXPECT_EQ(spectrum.TableEntry(3, 127), 0.0f);
    // 1.275 is 255 * 0.005.
    EXPECT_FLOAT_EQ(spectrum.TableEntry(0, 0), 1.275f); // row 0 is before every note's start

    spectrum.PaintControls(&panel, nullptr, nullptr);
    const std::vector<Sprite> plots = host.Plots();
    // 64 plots of 64 points each: point 0 is zero, and point j of plot k is TableEntry(k, j - 1).
    ASSERT_EQ(plots.size(), 64u);
    EXPECT_EQ(plots[0].count, 64);
    EXPECT_EQ(plots[0].data[0], 0.0f);
    EXPECT_EQ(plots[10].data[5], spectrum.TableEntry(10, 4));
    // Each later plot is drawn lower and further right than plot 0.
    EXPECT_LT(plots[63].h, plots[0].h);
    EXPECT_GT(plots[63].x, plots[0].x);
}

TEST(RawInstruments, TheLullatronWalksItsPathThroughTheThreeModels)
{
    RawHost host;
    auto lullatron = std::make_unique<RawLullatron>(&host);
    lullatron->Prepare(0, 44100);
    const FrameVoice voice = Voice(60, 30);
    float bow[128], brass[128], reed[128], out[128];
    // The voice's age times the 5.8 ms block time Render passes.
    const float t = 30 * 5.8f;
    LookupHarmonicLevels(*lullatron->Model(0), 60, bow, 1.0f, t);
    LookupHarmonicLevels(*lullatron->Model(1), 60, brass, 1.0f, t);
    LookupHarmonicLevels(*lullatron->Model(2), 60, reed, 1.0f, t);
    // "Tone" 0.5 gives no tilt; the level record is "Morph" at 1.0.

    auto expectSpectrum = [&](const float* expected, const char* what) {
        ASSERT_TRUE(Render(*Published(*lullatron), voice, out)) << what;
        for (int h = 1; h < 128; ++h)
            ASSERT_NEAR(out[h], expected[h], 1e-4f * (1.0f + expected[h])) << what << " " << h;
    };
    // With no recorded path the sampler plays the reed model alone.
    expectSpectrum(reed, "no path");
    struct Corner
    {
        float x, y;
        const float* expected;
        const char* what;
    };
    // (0, 1) is pure bow, (1, 1) pure brass and (0.5, 0) pure reed.
    for (const Corner& c : { Corner { 0.0f, 1.0f, bow, "bow" }, Corner { 1.0f, 1.0f, brass, "brass" },
                             Corner { 0.5f, 0.0f, reed, "reed" } })
    {
        lullatron->ClearPath();
        lullatron->RecordPoint(c.x, c.y);
        expectSpectrum(c.expected, c.what);
    }

    // A 4-point path: a voice in block 2 reads point 2, in block 10 the last.
    lullatron->ClearPath();
    for (float y : { 0.0f, 0.0f, 1.0f, 0.5f })
        lullatron->RecordPoint(0.0f, y);
    const CadenzSamplerFactory& factory = *Published(*lullatron);
    SamplerSlot slot;
    auto* sampler = static_cast<RawLullatron::LullatronCadenzSampler*>(factory.CreateSampler(slot));
    // The factory's sampler holds all four recorded points.
    EXPECT_EQ(sampler->Path().count, 4);
    Environment env;
    float meters[4] {};
    float atTwo[128], atTen[128];
    ASSERT_TRUE(sampler->RenderHarmonics(Voice(60, 2), atTwo, nullptr, nullptr, meters, 1.0f, 5.8f, env.environment));
    ASSERT_TRUE(sampler->RenderHarmonics(Voice(60, 10), atTen, nullptr, nullptr, meters, 1.0f, 5.8f, env.environment));
    float bow2[128], reed2[128], bow10[128], reed10[128];
    LookupHarmonicLevels(*lullatron->Model(0), 60, bow2, 1.0f, 2 * 5.8f);
    LookupHarmonicLevels(*lullatron->Model(2), 60, reed2, 1.0f, 2 * 5.8f);
    LookupHarmonicLevels(*lullatron->Model(0), 60, bow10, 1.0f, 10 * 5.8f);
    LookupHarmonicLevels(*lullatron->Model(2), 60, reed10, 1.0f, 10 * 5.8f);
    // Before tilt and level (tone 0.5, level 1 keep it): point 2 is (0, 1),
    // pure "Bow"; point 3 is (0, 0.5), half "Bow" and half "Reed".
    EXPECT_NEAR(atTwo[1], bow2[1], 1e-4f);
    EXPECT_NEAR(atTen[1], 0.5f * (bow10[1] + reed10[1]), 1e-4f);

    // The sampler keeps its own path and models: it outlives its module.
    lullatron.reset();
    float again[128];
    ASSERT_TRUE(sampler->RenderHarmonics(Voice(60, 10), again, nullptr, nullptr, meters, 1.0f, 5.8f, env.environment));
    // The same voice after the module is gone gives exactly the same level.
    EXPECT_EQ(again[1], atTen[1]);
}

TEST(RawInstruments, TheLullatronPadRecordsAPathWhileDragged)
{
    RawHost host;
    RawLullatron lullatron(&host);
    Sprite panel;
    panel.w = 300.0f;
    panel.h = 400.0f;
    // The pad is (0.1, 0.1, 0.8, 0.5) of the panel: x 30..270, y 40..240.
    MouseState mouse;
    // Pressing at (30, 239) is the pad's left edge and one pixel inside its bottom, so the first
    // point has x 0 and y close to 1.
    mouse.x = 30;
    mouse.y = 240 - 1;
    mouse.down = 1;
    mouse.pressed = 1;
    lullatron.PaintControls(&panel, nullptr, &mouse);
    EXPECT_EQ(lullatron.PathCount(), 1);
    EXPECT_EQ(mouse.consumed, 1);
    mouse.consumed = 0;
    mouse.pressed = 0;
    mouse.dragging = 1;
    for (int i = 1; i <= 300; ++i)
    {
        // dragX runs from 1 to 239 and then wraps; at 1 / 240 per pixel, the second point has x =
        // 1/240.
        mouse.dragX = i % 240;
        lullatron.PaintControls(&panel, nullptr, &mouse);
        mouse.consumed = 0;
    }
    // The press plus 300 drags would make 301 points, but the count stops at 256.
    EXPECT_EQ(lullatron.PathCount(), 256); // recording stops at 256 points
    const CadenzSamplerFactory* f = Published(lullatron);
    const auto& path = static_cast<const RawLullatron::LullatronSamplerFactory*>(f)->path;
    EXPECT_FLOAT_EQ(path.x[0], 0.0f);
    EXPECT_NEAR(path.y[0], 1.0f, 0.01f);
    EXPECT_NEAR(path.x[1], 1.0f / 240.0f, 1e-5f);

    // Releasing ends the recording; a new press inside starts a new path.
    mouse = MouseState {};
    lullatron.PaintControls(&panel, nullptr, &mouse);
    // (150, 140) is the pad's centre, so x = (150 - 30) / 240 = 0.5.
    mouse.x = 150;
    mouse.y = 140;
    mouse.down = 1;
    mouse.pressed = 1;
    lullatron.PaintControls(&panel, nullptr, &mouse);
    EXPECT_EQ(lullatron.PathCount(), 1);
    // Publishing copies the new path into the factory read below.
    Published(lullatron);
    EXPECT_FLOAT_EQ(lullatron.GetLullatronFactory().path.x[0], 0.5f);
}

TEST(RawInstruments, TheSawSynthesisesItsSpectrumFromMorphAndWaveform)
{
    RawHost host;
    RawSynth synth(&host);
    synth.Prepare(0, 44100);
    for (int i = 0; i < 3; ++i)
        synth.controlValues[RawSynth::kWaveform][i].store(1.0f); // the full series
    float out[128];
    struct Case
    {
        float morph;
        double slope;
    };
    // In these cases morph sets the slope of h^slope: 0 gives -3, 1 gives -2, 0.5 gives -2.5, and
    // 1.5 stays at -2; the levels sum to 10 each time.
    for (const Case& c : { Case { 0.0f, -3.0 }, Case { 1.0f, -2.0 }, Case { 1.5f, -2.0 }, Case { 0.5f, -2.5 } })
    {
        ASSERT_TRUE(Render(*Published(synth), Voice(40, 3), out, c.morph));
        EXPECT_NEAR(Sum(out), 10.0f, 1e-3f);
        for (int h : { 2, 3, 17, 127 })
            EXPECT_NEAR(out[h] / out[1], std::pow(h, c.slope), 1e-5) << c.morph << " " << h;
    }
    float other[128];
    // A different note and age give identical levels.
    ASSERT_TRUE(Render(*Published(synth), Voice(90, 40), other, 0.0f));
    ASSERT_TRUE(Render(*Published(synth), Voice(40, 3), out, 0.0f));
    for (int h = 1; h < 128; ++h)
        ASSERT_EQ(other[h], out[h]); // the note and time are not used

    // "Waveform" (0, 0): the even harmonics fall silent, the odd ones keep
    // their share of the full series.
    for (int i = 0; i < 3; ++i)
        synth.controlValues[RawSynth::kWaveform][i].store(0.0f);
    float odd[128];
    ASSERT_TRUE(Render(*Published(synth), Voice(40, 3), odd, 0.0f));
    EXPECT_EQ(odd[2], 0.0f);
    EXPECT_EQ(odd[64], 0.0f);
    // Odd harmonics keep their level from the full series, so the total falls once the even ones
    // are silent.
    EXPECT_FLOAT_EQ(odd[3], out[3]);
    EXPECT_LT(Sum(odd), Sum(out));
}
