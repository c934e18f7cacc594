// The factory patches of a first start: which are written for which
// instrument, that every one loads with all its modules, and that a patch
// the user changed survives the next version.

#include "AppTestSupport.h"

#include "app/PatchFormat.h"
#include "app/TonewireInterface.h"

#include <gtest/gtest.h>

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
    auto files = controller.GetUserFolder("Patches").findChildFiles(juce::File::findFiles, true, "*.opatch");
    files.sort();
    return files;
}

juce::String NameInSlot(TonewireInterface& controller, int slot)
{
    auto p = controller.GetPlayer()->slots[slot].GetProcessor();
    return p != nullptr ? p->GetName() : juce::String();
}
} // namespace

TEST(FactoryPatches, EveryPatchLoadsWithAllItsModules)
{
    struct Case
    {
        int code;
        int count;
        const char* folder;
    };
    const Case cases[] = { { TonewireInterface::kGuitar, 23, "Patches" }, { TonewireInterface::kBass, 12, "BassPatches" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        ScopedUserHome home;
        auto controller = MakeController(c.code);
        const auto files = PatchFiles(*controller);
        ASSERT_EQ(files.size(), c.count);
        EXPECT_EQ(controller->GetUserFolder("Patches").getFileName(), c.folder);

        for (const juce::File& file : files)
        {
            const juce::String name = file.getFileNameWithoutExtension();
            SCOPED_TRACE(name);
            juce::MemoryBlock bytes;
            ASSERT_TRUE(file.loadFileAsData(bytes));
            const juce::String text = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                                             static_cast<int>(bytes.getSize()));
            EXPECT_NE(static_cast<const char*>(bytes.getData())[bytes.getSize() - 1], 0);
            EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<patch>\r\n"));
            EXPECT_TRUE(text.endsWith("</patch>\r\n"));

            const auto xml = ReadPatchFile(file);
            ASSERT_NE(xml, nullptr);
            const juce::ValueTree patch = juce::ValueTree::fromXml(*xml);

            juce::StringArray failures;
            EXPECT_TRUE(controller->LoadPatchByName(name, &failures));
            EXPECT_TRUE(failures.isEmpty()) << failures.joinIntoString("\n");

            // Each slot holds the module the patch names; modules that keep
            // settings carry their own saved state.
            struct Slot
            {
                const char* key;
                int slot;
                bool keepsState;
            };
            const Slot slots[] = {
                { "midimachine1", 3, true },    { "midimachine2", 4, true }, { "midimachine3", 5, true },
                { "midimachine4", 6, true },    { "tool", 7, false },        { "instrument-64", 8, true },
                { "instrument-effect-64", 9, true }, { "stomp-effect-64", 20, true }, { "amp-64", 21, true },
                { "amp-effect-64", 22, true },  { "amp-cabinet", 23, false }, { "master-effect-64", 24, true },
                { "reverb-cabinet", 26, false }, { "reverb", 27, true },
            };
            for (const Slot& s : slots)
            {
                const juce::String module = ReadPatchValue(patch, s.key, {});
                const juce::String loaded = NameInSlot(*controller, s.slot);
                if (module.isEmpty())
                {
                    EXPECT_EQ(loaded, "") << s.key;
                    continue;
                }
                EXPECT_TRUE(module.startsWith(loaded) && loaded.isNotEmpty()) << s.key << ": " << module << " / " << loaded;
                const juce::String stateKey = juce::String(s.key).replace("-64", "") + "-state" +
                                              (juce::String(s.key).endsWith("-64") ? "-64" : "");
                if (s.keepsState && module != "MIDI Output")
                {
                    EXPECT_TRUE(ReadPatchValue(patch, stateKey, {}).isNotEmpty()) << stateKey;
                }
            }
            EXPECT_EQ(ReadPatchValue(patch, "instrument-32", {}), ReadPatchValue(patch, "instrument-64", {}));
            EXPECT_EQ(ReadPatchValue(patch, "pitch-bend-range", {}), "2");
            const int polyphony = ReadPatchValueInt(patch, "polyphony", -1);
            EXPECT_EQ(controller->GetPlayer()->polyphonyMode, c.code == TonewireInterface::kBass ? 1 : polyphony);
            EXPECT_EQ(HasPatchValue(patch, "master-mix-type"), c.code == TonewireInterface::kGuitar);
        }
    }
}

TEST(FactoryPatches, OnlyGuitarAndBassHaveThemAndAChangedPatchIsKept)
{
    {
        ScopedUserHome home;
        auto controller = MakeController(TonewireInterface::kViolin);
        EXPECT_EQ(PatchFiles(*controller).size(), 0);
    }

    ScopedUserHome home;
    juce::File edited;
    juce::String original;
    {
        auto controller = MakeController(TonewireInterface::kGuitar);
        edited = controller->GetUserFolder("Patches").getChildFile("Rhodes.opatch");
        original = edited.loadFileAsString();
        ASSERT_TRUE(original.contains("MDA E-Piano"));
        ASSERT_TRUE(edited.replaceWithText(original.replace("MDA E-Piano", "MDA Piano")));
        ASSERT_TRUE(controller->GetUserFolder("Patches").getChildFile("Reggae FM.opatch").deleteFile());
    }
    // The next version writes its patches again: the user's one stays, the
    // deleted one returns, the rest is as before.
    auto controller = MakeController(TonewireInterface::kGuitar, "2.9.0");
    EXPECT_EQ(PatchFiles(*controller).size(), 23);
    EXPECT_TRUE(edited.loadFileAsString().contains("MDA Piano\""));
    EXPECT_FALSE(edited.loadFileAsString().contains("MDA E-Piano"));
}
