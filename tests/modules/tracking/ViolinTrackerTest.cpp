// The violin tracker placeholder, and the tracking family's names in the
// built-in table.

#include "modules/tracking/ViolinTrackerModule.h"

#include "Graphics/DrawList.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/frame/AudioBlock.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/SecretModuleAPI.h"
#include "modules/tracking/RegisterTrackingProcessors.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>


// The placeholder starts at 44100 Hz, takes any rate it is prepared with, and at every rate
// returns no frame even for a loud constant block.
TEST(ViolinTracker, TracksNothingAtAnyRate)
{
    Bowwire1Processor p(nullptr, 1);
    EXPECT_EQ(p.GetName(), "Bowwire");
    EXPECT_EQ(p.GetModuleKind(), CadenzModule::kHarmonicProcessor);
    EXPECT_EQ(p.GetPanelWidth(6), 4);
    EXPECT_FALSE(p.IsNarrow());
    juce::PluginDescription d;
    p.FillInPluginDescription(d);
    EXPECT_EQ(d.fileOrIdentifier, "Bowwire");
    // The plugin description carries the name as its identifier but leaves the descriptive name
    // empty.
    EXPECT_EQ(d.descriptiveName, "");

    auto in = std::make_unique<CadenzFrame>();
    in->Reset();
    AudioBlock block;
    block.format = AudioBlock::kMono;
    block.numSamples = 256;
    for (int i = 0; i < 256; ++i)
        block.Channel1()[i] = 0.5f;
    EXPECT_EQ(p.GetTracker().GetSampleRate(), 44100);
    for (const int rate : { 44100, 48000, 96000, 22050 })
    {
        p.Prepare(rate, 256);
        EXPECT_EQ(p.GetTracker().GetSampleRate(), rate);
        EXPECT_EQ(p.Process(block, in.get()), nullptr) << rate;
    }
}

TEST(ViolinTracker, PanelSaysNotHereYetOnce)
{
    Bowwire1Processor p(nullptr, 1);
    SecretModuleAPI& api = p.GetHostAPI();
    Texture panelTexture;
    const Sprite panel = MakeAreaSprite(0, 0, 200, 400);
    p.PaintPanel(&panel, &panelTexture, nullptr);
    // The notice is written with a leading newline.
    EXPECT_TRUE(panelTexture.brightness.ContainsText("\nNot here yet..."));
    const int used = panelTexture.brightness.Used();
    p.PaintPanel(&panel, &panelTexture, nullptr);
    // The first paint adds the notice and a second paint adds nothing, so repainting never piles
    // up text.
    EXPECT_EQ(panelTexture.brightness.Used(), used) << "the text is not added again";
    // Two fill layers after the base's twenty.
    EXPECT_GT(api.GetTexture(27)->brightness.Used(), 0);
    EXPECT_GT(api.GetTexture(28)->brightness.Used(), 0);
    p.PaintControls(&panel, &panelTexture, nullptr);
    // The placeholder has no controls, so no sprites are made.
    EXPECT_TRUE(api.GetSprites().empty());
}

TEST(TrackingRegistration, TheFamilysNamesMakeTheirProcessors)
{
    BuiltInProcessorRegistry registry;
    RegisterTrackingProcessors(registry);
    struct Case
    {
        const char* requested;
        const char* made; // null: none
    };
    // Some names are matched without regard to case ("LOWWIRE 2", "bowwire"), but "livetrack"
    // makes nothing where "LiveTrack" does. "Lowwire" without its number also makes nothing.
    const Case cases[] = {
        { "Lowwire 2", "Lowwire 2" }, { "LOWWIRE 2", "Lowwire 2" }, { "bowwire", "Bowwire" },
        { "LiveTrack", "LiveTrack" }, { "livetrack", nullptr },      { "Tonewire 2", "Tonewire 2" },
        { "Lowwire", nullptr },
    };
    for (const Case& c : cases)
    {
        // Create returns null for a name it does not recognise. The case list marks such names
        // with a null `made`.
        const VSTHostProcessor::Ptr p = registry.Create(nullptr, c.requested, 1);
        if (c.made == nullptr)
        {
            EXPECT_EQ(p, nullptr) << c.requested;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.requested;
        EXPECT_EQ(p->GetName(), c.made);
    }
}
