// "Bow MOD" and "Sax MOD": the models each choice loads, the choice list,
// the choice surviving a new preparation, and the hand-over of models to
// the audio thread.

#include "modules/harmonic/RawBowSax.h"

#include "modules/harmonic/HarmonicModelLibrary.h"
#include "modules/harmonic/ModelPairHandOver.h"
#include "modules/harmonic/RegisterHarmonicProcessors.h"

#include "HarmonicTestHelpers.h"
#include "ModelTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ModuleHostProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace
{
using harmonic_test::SameNote;

bool Silent(const TapotronData& model, int note)
{
    float out[128];
    return LookupHarmonicLevels(model, note, out, 0.5f, 100.0f) == 0.0f;
}
} // namespace

TEST(RawBowSax, TheCatalogueMakesBothOnTheGravAmp)
{
    BuiltInProcessorRegistry registry;
    RegisterHarmonicProcessors(registry);
    harmonic_test::PanelHost mother;
    for (const char* name : { "Grav Amp", "Bow MOD", "Sax MOD" })
    {
        const VSTHostProcessor::Ptr p = registry.Create(&mother, name, 12);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->GetName(), name);
        auto* host = dynamic_cast<ModuleHostProcessor*>(p.get());
        ASSERT_NE(host, nullptr) << name;
        auto* module = dynamic_cast<GravAmpModule*>(host->GetModule());
        ASSERT_NE(module, nullptr) << name;
        EXPECT_TRUE(module->IsInstrument());
        EXPECT_EQ(module->GetPanelWidth(), 3);
    }
}

// Each choice: the chosen instrument's streams win in its own range, the
// family's other two complete the rest, pitches outside all are silent.
TEST(RawBowSax, EachChoiceLoadsItsModelsInItsOrder)
{
    const struct
    {
        bool bow;
        int item;
        int note;
        int stream1, stream2; // 0: silent
    } cases[] = {
        { true, 1, 30, 9, 8 },   // cello: double bass below its range
        { true, 1, 50, 7, 6 },   // cello
        { true, 1, 80, 17, 16 }, // viola above it
        { true, 1, 90, 0, 0 },
        { true, 0, 60, 7, 6 },   // double bass: cello above 55
        { true, 2, 40, 7, 6 },   // viola: cello below 48
        { false, 2, 40, 3, 4 },  // alto: baritone
        { false, 2, 46, 13, 14 }, // tenor
        { false, 2, 60, 1, 2 },  // alto
        { false, 2, 30, 0, 0 },
        { false, 1, 76, 3, 4 },  // tenor: baritone above 74
        { false, 0, 80, 1, 2 },  // baritone: alto above 78
    };
    harmonic_test::PanelHost host;
    RawBow bow(&host);
    RawSax sax(&host);
    std::map<int, TapotronDataPtr> streams; // each stream alone, loaded once
    auto stream = [&](int n) -> const TapotronData& {
        TapotronDataPtr& model = streams[n];
        if (model == nullptr)
            model = modellibrary::BuiltIn({ n });
        return *model;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.item) + (c.bow ? " bow " : " sax ") + std::to_string(c.note));
        RawBowSax& module = c.bow ? static_cast<RawBowSax&>(bow) : static_cast<RawBowSax&>(sax);
        if (module.CurrentModels() == nullptr || module.CurrentModels()->item != c.item)
            module.ChoiceList().SelectItem(c.item);
        const ModelPair* pair = module.CurrentModels();
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->item, c.item);
        if (c.stream1 == 0)
        {
            EXPECT_TRUE(Silent(*pair->model1, c.note));
            EXPECT_TRUE(Silent(*pair->model2, c.note));
            continue;
        }
        EXPECT_FALSE(Silent(*pair->model1, c.note));
        EXPECT_TRUE(SameNote(*pair->model1, stream(c.stream1), c.note));
        EXPECT_TRUE(SameNote(*pair->model2, stream(c.stream2), c.note));
    }
}

TEST(RawBowSax, TheChoiceListNamesItsItemsAndAChoiceSurvivesPreparation)
{
    harmonic_test::PanelHost host;
    RawBow bow(&host);
    RawSax sax(&host);
    EXPECT_EQ(bow.ChoiceList().GetNumItems(), 3);
    EXPECT_STREQ(bow.ChoiceList().GetItemName(0), "Double Bass");
    EXPECT_STREQ(bow.ChoiceList().GetItemName(1), "Cello");
    EXPECT_STREQ(bow.ChoiceList().GetItemName(2), "Viola");
    EXPECT_STREQ(bow.ChoiceList().GetItemName(3), "-");
    EXPECT_STREQ(sax.ChoiceList().GetItemName(0), "Baritone");
    EXPECT_STREQ(sax.ChoiceList().GetItemName(1), "Tenor");
    EXPECT_STREQ(sax.ChoiceList().GetItemName(2), "Alto");
    EXPECT_STREQ(sax.ChoiceList().GetItemName(-1), "-");

    // The first preparation loads item 1; a choice stays through the next.
    bow.Prepare(0, 44100);
    EXPECT_EQ(bow.CurrentModels()->item, 1);
    bow.ChoiceList().SelectItem(2);
    const ModelPair* chosen = bow.CurrentModels();
    bow.Prepare(0, 48000);
    EXPECT_EQ(bow.CurrentModels(), chosen);
    EXPECT_EQ(bow.ChosenItem(), 2);
    // An item outside the list loads item 0's order.
    bow.ChoiceList().SelectItem(7);
    EXPECT_EQ(bow.CurrentModels()->item, 0);

    // The list is redrawn at the chosen item.
    host.widgets.clear();
    bow.ControlChanged(5, 0, 0.0f, 0.0f);
    bow.ControlChanged(6, 0, 0.0f, 0.0f);
    ASSERT_EQ(host.widgets.size(), 2u);
    EXPECT_EQ(host.widgets[0].a, 68);
    EXPECT_EQ(host.widgets[1].a, 77);
}

// A voice that starts gets a two-model sampler over the current models,
// whose records come from the module's parameters; its spectrum replaces
// the string's.
TEST(RawBowSax, VoicesPlayTheModelsThroughTheirSampler)
{
    harmonic_test::PanelHost host;
    auto owned = std::make_unique<RawBow>(&host);
    RawBow& bow = *owned;
    bow.Prepare(0, 44100);
    auto analysis = std::make_unique<SplitterAnalysis>();
    *analysis = SplitterAnalysis {};
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    frame->blockMs = static_cast<float>(256 * 1000.0 / 44100.0);
    frame->externalAnalysis = analysis.get();
    analysis->age[0] = 1;
    analysis->fundamental[0] = static_cast<float>(130.81 / 44100.0);
    ResetVoice(analysis->voices[0]);
    analysis->voices[0].age = 1;
    analysis->voices[0].note = 48; // cello
    for (float& p : analysis->voices[0].pitchHistory)
        p = 48.0f;
    for (int i = 0; i < 256; ++i)
    {
        analysis->harmonicRe[0][0][i] = 0.2;
        analysis->envelope[0][i] = 1.0;
    }
    AudioBlock block;
    block.format = AudioBlock::kMono;
    block.numSamples = 256;
    block.SetStoredCount(256);
    ASSERT_NE(bow.Process(block, frame.get()), nullptr);
    const CadenzSampler* sampler = bow.GetVoice(0).sampler.Get();
    ASSERT_NE(sampler, nullptr);
    ASSERT_NE(dynamic_cast<const CadenzSampler2*>(sampler), nullptr);
    EXPECT_EQ(sampler->parameters[2].value, bow.ControlValue(1)); // expression
    // The model's spectrum has more than the string's single harmonic.
    int sounding = 0;
    for (int h = 1; h < 128; ++h)
        sounding += bow.GetVoice(0).previous[h] > 0.0f;
    EXPECT_GT(sounding, 5);

    // A new choice does not touch the sounding voice's sampler.
    bow.ChoiceList().SelectItem(0);
    analysis->age[0] = 2;
    analysis->voices[0].age = 2;
    bow.Process(block, frame.get());
    EXPECT_EQ(bow.GetVoice(0).sampler.Get(), sampler);

    // With the instrument gone, its voices' models go too.
    owned.reset();
    EXPECT_EQ(modellibrary::ResidentCount(), 0);
}

// A pair retired while a block runs is freed only after that block.
TEST(RawBowSax, RetiredModelsAreFreedOnlyAfterTheBlockThatMayUseThem)
{
    ModelPairHandOver handOver;
    auto first = std::make_unique<ModelPair>();
    first->item = 1;
    handOver.Publish(std::move(first));
    EXPECT_EQ(handOver.RetiredCount(), 0);

    const ModelPair* inUse = handOver.BeginBlock();
    ASSERT_NE(inUse, nullptr);
    handOver.Publish(std::make_unique<ModelPair>());
    EXPECT_EQ(handOver.RetiredCount(), 1);
    EXPECT_EQ(handOver.ReleaseRetired(), 0);
    EXPECT_EQ(inUse->item, 1); // still readable
    handOver.EndBlock();
    EXPECT_EQ(handOver.ReleaseRetired(), 1);

    // Outside a block a retired pair goes at once.
    handOver.Publish(std::make_unique<ModelPair>());
    EXPECT_EQ(handOver.RetiredCount(), 0);
}
