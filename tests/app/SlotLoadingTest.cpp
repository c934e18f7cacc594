// Loading processors into player slots: the built-in factory's names, the
// creation errors, the slot loader's name resolution, the swap while blocks
// run, and the default modules at start-up.

#include "AppTestSupport.h"

#include "app/PluginRegistry.h"
#include "app/ProcessorCreation.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using apptest::ScopedUserHome;

struct SlotLoadingTest : ::testing::Test
{
    ScopedUserHome home;
    Tw2AudioProcessor processor { 0 };
    TonewireInterface& controller = processor.GetController();

    SlotLoadingTest() { EXPECT_TRUE(apptest::RunQueuedCommands(controller)); }

    juce::String NameInSlot(int slot)
    {
        auto p = controller.GetPlayer()->slots[slot].GetProcessor();
        return p != nullptr ? p->GetName() : juce::String("<empty>");
    }
};

TEST_F(SlotLoadingTest, FactoryNamesExactCaseInsensitiveAndAliases)
{
    struct Case
    {
        const char* requested;
        const char* expected; // null: no processor
    };
    const Case cases[] = {
        { "Dynamics", "Dynamics" },
        { "dynamics", nullptr }, // exact test
        { "MIDI Legato", "MIDI Legato" },
        { "Tonewire 2", "Tonewire 2" },
        { "tonewire 2", "Tonewire 2" }, // case ignored, canonical name kept
        { "TONEWIRE 3", "Tonewire 3" },
        { "Grav Tune", "Grav Tune" },
        { "grav tune", nullptr },
        { "Tonewire 2 ", nullptr },
        { "Analyzer", nullptr },
        { "", nullptr },
        { "MIDI Output", nullptr }, // made by CreateProcessor, not the factory
        { "Limiter", "Limiter" },
        { "limiter", nullptr },
    };
    for (const auto& c : cases)
    {
        auto p = controller.GetBuiltInProcessors().Create(&controller.GetModuleAPI(), c.requested, 4);
        if (c.expected == nullptr)
        {
            EXPECT_EQ(p, nullptr) << c.requested;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.requested;
        EXPECT_EQ(p->GetName(), c.expected) << c.requested;
        EXPECT_EQ(p->getReferenceCount(), 1) << c.requested;
        juce::PluginDescription description;
        p->FillInPluginDescription(description);
        EXPECT_EQ(description.fileOrIdentifier, c.expected) << c.requested;
    }
}

TEST_F(SlotLoadingTest, CreateProcessorErrorTexts)
{
    // A VST3 bundle whose library is a folder: the dynamic loader is never
    // handed what is no regular file (a FIFO would hold the load for ever).
    const juce::File bundle = home.GetConfigHome().getChildFile("Hollow.vst3");
    const juce::File library = VST3LibraryOfBundle(bundle.getFullPathName());
    ASSERT_TRUE(library.createDirectory().wasOk());
    struct Case
    {
        const char* format;
        juce::String identifier;
        juce::String error; // empty: a processor and no error
    };
    const Case cases[] = {
        { "", "No Such Module", "No compatible plug-in format exists for this plug-in" },
        { "Built-in", "midi output", "No compatible plug-in format exists for this plug-in" },
        { "Built-in", "Analyzer", "No compatible plug-in format exists for this plug-in" },
        { "Built-in", "1_", "No compatible plug-in format exists for this plug-in" },
        { "VST3", "/nowhere/plugin.vst3", "No compatible plug-in format exists for this plug-in" },
        { "VST3", bundle.getFullPathName(),
          "The plug-in " + bundle.getFullPathName() + " is not loaded: its library " + library.getFullPathName()
              + " is a folder" },
        { "NHX", "Dynamics", {} }, // a built-in name wins whatever the format
        { "", "MIDI Output", {} },
    };
    // Start-up and the default modules never needed a plug-in format.
    EXPECT_FALSE(controller.GetEngine()->HasPluginFormats());
    for (const auto& c : cases)
    {
        juce::PluginDescription description;
        description.pluginFormatName = c.format;
        description.fileOrIdentifier = c.identifier;
        juce::String error;
        auto p = CreateProcessor(controller.GetBuiltInProcessors(), &controller.GetModuleAPI(),
                                 *controller.GetEngine(), description, 5, error, controller.GetAudioSystem());
        if (c.error.isEmpty())
        {
            EXPECT_NE(p, nullptr) << c.identifier;
            EXPECT_TRUE(error.isEmpty()) << c.identifier;
        }
        else
        {
            EXPECT_EQ(p, nullptr) << c.identifier;
            EXPECT_EQ(error, c.error) << c.identifier;
        }
    }
    // A name that is no built-in one had them made.
    EXPECT_TRUE(controller.GetEngine()->HasPluginFormats());
}

TEST_F(SlotLoadingTest, DefaultModulesAreLoadedAtStartUp)
{
    EXPECT_EQ(NameInSlot(1), "Tonewire 2");
    EXPECT_EQ(NameInSlot(3), "Dynamics");
    EXPECT_EQ(NameInSlot(6), "MIDI Output");
    EXPECT_EQ(controller.GetAudioSystem()->GetMidiOutputName(), "Virtual MIDI");
    for (int slot : { 1, 3, 6 })
        EXPECT_FALSE(controller.IsSlotLoading(slot));
}

TEST_F(SlotLoadingTest, NamesResolveThroughCataloguesAndFallback)
{
    juce::PluginDescription entry;
    entry.name = "Smooth Notes";
    entry.pluginFormatName = "Built-in";
    entry.fileOrIdentifier = "MIDI Legato";
    controller.GetPluginCatalogue().AddEntry(0, entry);

    // A kind outside 0 to 7 searches the kind-0 list.
    EXPECT_EQ(controller.LoadPluginIntoSlot(4, 9, "Smooth Notes", {}), "");
    EXPECT_EQ(NameInSlot(4), "MIDI Legato");

    // A failed load keeps the slot's processor.
    EXPECT_EQ(controller.LoadPluginIntoSlot(4, 2, "Smooth Notes", {}),
              "No compatible plug-in format exists for this plug-in");
    EXPECT_EQ(NameInSlot(4), "MIDI Legato");
    EXPECT_FALSE(controller.IsSlotLoading(4));

    // Plain built-in names load without any list.
    EXPECT_EQ(controller.LoadPluginIntoSlot(5, 2, "Dynamics", {}), "");
    EXPECT_EQ(NameInSlot(5), "Dynamics");

    EXPECT_EQ(controller.LoadPluginIntoSlot(5, 2, "", {}), "");
    EXPECT_EQ(NameInSlot(5), "<empty>");
    // "Analyzer" makes nothing; its fallback description then finds no format.
    EXPECT_EQ(controller.LoadPluginIntoSlot(5, 2, "Analyzer", {}),
              "No compatible plug-in format exists for this plug-in");
}

TEST(PluginDisplayName, FormatsAndNumberedItems)
{
    struct Case
    {
        const char* format;
        const char* identifier;
        const char* expected;
    };
    const Case cases[] = {
        { "VST", "x", "Reverb X (VST)" },          { "VST3", "x", "Reverb X (VST3)" },
        { "AudioUnit", "x", "Reverb X (AU)" },     { "SFZ", "x", "Reverb X (SFZ)" },
        { "Built-in", "1_42", "Reverb X (1_42)" }, { "Built-in", "", "Reverb X ()" },
        { "Built-in", "Sustain", "Reverb X" },     { "LV2", "x", "Reverb X (LV2)" },
        { "Cabinet", "x", "Reverb X" },
    };
    for (const auto& c : cases)
    {
        juce::PluginDescription d;
        d.name = "Reverb X";
        d.pluginFormatName = c.format;
        d.fileOrIdentifier = c.identifier;
        EXPECT_EQ(PluginDisplayName(d), c.expected) << c.format << " " << c.identifier;
    }
}

// The loader thread swaps processors while the audio thread runs blocks;
// the replaced processor lives on in the release list until the engine tick.
TEST_F(SlotLoadingTest, LoadingWhileBlocksRunDefersTheOldProcessorToTheTick)
{
    processor.prepareToPlay(48000.0, 256);
    std::atomic<bool> stop { false };
    std::thread render([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (!stop.load())
        {
            for (int i = 0; i < 256; ++i)
                buffer.setSample(0, i, 0.3f * std::sin(0.05f * static_cast<float>(n++)));
            buffer.copyFrom(1, 0, buffer, 0, 0, 256);
            midi.clear();
            processor.processBlock(buffer, midi);
        }
    });

    auto& record = controller.GetPlayer()->slots[4];
    auto* engine = controller.GetEngine();
    int replaced = 0;
    const char* names[] = { "MIDI Legato", "Dynamics", "", "MIDI Legato" };
    for (int round = 0; round < 20; ++round)
    {
        auto old = record.GetProcessor();
        ASSERT_EQ(controller.LoadPluginIntoSlot(4, 2, names[round % 4], {}), "");
        if (old != nullptr)
        {
            // Ours and the release list's; the slot dropped its own.
            EXPECT_EQ(old->getReferenceCount(), 2);
            EXPECT_TRUE(engine->IsDeferred(old.get()));
            ++replaced;
        }
        juce::Thread::sleep(2);
    }
    stop.store(true);
    render.join();

    // Nothing was freed on the loader thread: every replaced processor is
    // still listed, and the ticks free them one at a time.
    EXPECT_EQ(engine->GetNumDeferred(), replaced);
    for (int i = replaced; i > 0; --i)
    {
        engine->Tick();
        EXPECT_EQ(engine->GetNumDeferred(), i - 1);
    }
    processor.releaseResources();
}
} // namespace
