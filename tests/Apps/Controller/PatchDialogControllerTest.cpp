/*
 * Tests PatchEditModel working through InterfacePatches on a TonewireInterface's real patches
 * folder. It covers name proposals, refused names, renames and deletes, and names with
 * backslashes. Files() takes a byte-for-byte snapshot of the folder, so a refused action can be
 * shown to change nothing. Actions that load a patch queue a command, and
 * apptest::RunQueuedCommands must run before the current patch name changes.
 */
#include "Apps/Choosers/PatchEditModel.h"
#include "Apps/Choosers/PatchSelectorView.h"
#include "Apps/Controller/InterfacePatches.h"
#include "app/TonewireInterface.h"
#include "tests/Apps/ViewFakes.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Walks the folder recursively and keys each file by its path relative to the folder, so both
// moved files and edited bytes show up as differences.
std::map<juce::String, juce::MemoryBlock> Files(const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, true))
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData(bytes);
        files[f.getRelativePathFrom(folder)] = bytes;
    }
    return files;
}
} // namespace

TEST(PatchDialogControllerTest, TheDialogWorksOnTheControllersPatchesFolder)
{
    apptest::ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    InterfacePatches patches(controller);
    const juce::File folder = controller.GetUserFolder("Patches");
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(controller.SavePatch("My Patch " + juce::String(n), false));
    ASSERT_TRUE(controller.LoadPatchByName("My Patch 2"));

    {
        PatchEditModel dialog(patches);
        // After My Patch 1 to 3, New proposes the next unused number.
        dialog.Choose(PatchEditModel::Action::New);
        EXPECT_EQ(dialog.text, "My Patch 4");
    }
    const auto before = Files(folder);
    // A name longer than a file name may be.
    const juce::String tooLong = juce::String::repeatedString("x", 300);
    // Each name is refused for a different reason: it leaves the folder, it contains a slash, it
    // contains a tab, it matches an existing patch exactly or only by case, or it is too long.
    for (const juce::String& name : { juce::String("../Outside"), juce::String("Live/Lead"), juce::String("Tab\tName"),
                                      juce::String("My Patch 1"), juce::String("MY PATCH 3"), tooLong })
    {
        PatchEditModel dialog(patches);
        dialog.Choose(PatchEditModel::Action::SaveAs);
        dialog.SetText(name);
        EXPECT_FALSE(dialog.Confirm()) << name;
        EXPECT_FALSE(dialog.error.isEmpty()) << name;
        if (name == tooLong)
        {
            EXPECT_EQ(dialog.error, "Could not save the patch file: the name is too long (300 bytes; at most 248)");
        }
    }
    {
        PatchEditModel dialog(patches);
        // Keeping the unchanged name confirms without touching any file, as the snapshot check
        // below shows.
        dialog.Choose(PatchEditModel::Action::Rename); // the same name
        EXPECT_TRUE(dialog.Confirm());
    }
    EXPECT_EQ(Files(folder), before);
    // A refused "../Outside" must leave nothing next to the patches folder.
    EXPECT_FALSE(folder.getSiblingFile("Outside.opatch").exists());

    PatchEditModel dialog(patches);
    dialog.Choose(PatchEditModel::Action::Rename);
    dialog.SetText("Solo");
    EXPECT_TRUE(dialog.Confirm());
    // A rename also renames the loaded patch and removes the old file.
    EXPECT_EQ(controller.GetCurrentPatchName(), "Solo");
    EXPECT_TRUE(folder.getChildFile("Solo.opatch").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("My Patch 2.opatch").exists());
    EXPECT_TRUE(patches.PatchNames().contains("Solo"));

    // The longest name a file may have (248 bytes and ".opatch") saves.
    const juce::String longest = juce::String::repeatedString("x", 246) + juce::String::charToString(0xe9);
    PatchEditModel saving(patches);
    saving.Choose(PatchEditModel::Action::SaveAs);
    saving.SetText(longest);
    EXPECT_TRUE(saving.Confirm()) << saving.error;
    EXPECT_TRUE(folder.getChildFile(longest + ".opatch").existsAsFile());
}

// The current patch's file is the one below the patches folder that its
// name names, also for a folder named "~": deleting "~/Bar" deleted
// $HOME/Bar.opatch and left the listed patch.
TEST(PatchDialogControllerTest, RenameAndDeleteActOnTheFileTheNameNames)
{
    apptest::ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    InterfacePatches patches(controller);
    // A file in the home folder with the same relative name as the patch. It must survive both the
    // rename and the delete.
    const juce::File homeBar = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Bar.opatch");
    ASSERT_TRUE(homeBar.replaceWithText("<patch/>"));
    const juce::String folder = controller.GetUserFolder("Patches").getFullPathName();
    ASSERT_TRUE(controller.SavePatch("~/Bar", false));
    ASSERT_TRUE(controller.LoadPatchByName("~/Bar"));
    {
        PatchEditModel dialog(patches);
        dialog.Choose(PatchEditModel::Action::Rename);
        dialog.SetText("Solo");
        ASSERT_TRUE(dialog.Confirm()) << dialog.error;
    }
    // The rename moved the file under the patches folder's "~" subfolder, not one in the home
    // folder.
    EXPECT_FALSE(juce::File(folder + "/~/Bar.opatch").exists());
    ASSERT_TRUE(juce::File(folder + "/Solo.opatch").existsAsFile());
    // The patch is saved again so the delete acts on a fresh file of the same name.
    ASSERT_TRUE(controller.SavePatch("~/Bar", false));
    ASSERT_TRUE(controller.LoadPatchByName("~/Bar"));
    {
        PatchEditModel dialog(patches);
        dialog.Choose(PatchEditModel::Action::Delete);
        ASSERT_TRUE(dialog.Confirm()) << dialog.error;
    }
    EXPECT_FALSE(juce::File(folder + "/~/Bar.opatch").exists());
    EXPECT_EQ(homeBar.loadFileAsString(), "<patch/>");
}

// A backslash names the patch selector's folder: a patch saved as
// "Live\Lead" is one file in the patches folder, listed under that name,
// shown as row "Lead" of folder "Live" and loaded from there.
TEST(PatchDialogControllerTest, ABackslashNameIsSavedListedAndChosenInItsFolder)
{
    apptest::ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    InterfacePatches patches(controller);
    PatchEditModel dialog(patches);
    dialog.Choose(PatchEditModel::Action::SaveAs);
    dialog.SetText("Live\\Lead");
    EXPECT_TRUE(dialog.confirmEnabled);
    ASSERT_TRUE(dialog.Confirm()) << dialog.error;
    // On this platform the backslash is part of the file name, so the patch stays one file
    // directly in the folder.
    EXPECT_TRUE(controller.GetUserFolder("Patches").getChildFile("Live\\Lead.opatch").existsAsFile());
    EXPECT_TRUE(patches.PatchNames().contains("Live\\Lead"));
    ASSERT_TRUE(apptest::RunQueuedCommands(controller)); // Save As loads the patch it wrote
    EXPECT_EQ(controller.GetCurrentPatchName(), "Live\\Lead");
    // Loading another patch first makes the later click's load show up as a change.
    ASSERT_TRUE(controller.LoadPatchByName("Default"));

    viewtests::FakeOwner owner;
    PatchSelectorView selector(&owner, &patches);
    selector.Open();
    ASSERT_TRUE(selector.folderNames.contains("Live"));
    selector.SelectFolder("Live");
    ASSERT_EQ(selector.patchNames, juce::StringArray({ "Lead" }));
    // Row 0 of column 1 is the patch column; the click posts a load that only happens when the
    // queue runs.
    selector.ItemClicked(0, 1);
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    EXPECT_EQ(controller.GetCurrentPatchName(), "Live\\Lead");
}
