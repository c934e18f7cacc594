/*
 * Tests the patch dialog's model without any component. Choose picks an action and fills the name
 * field, SetText checks the name and sets confirmEnabled and error, and Confirm carries out the
 * action on the FolderStore. When Confirm refuses it returns false and must leave the folder
 * unchanged. The fixture folder holds Lead, Pad and My Patch 1 to 3. Checks compare whole folder
 * snapshots, the store's current name and the names the store has posted.
 */
#include "Apps/Choosers/PatchEditModel.h"
#include "tests/Apps/PatchFolderStore.h"

#include <gtest/gtest.h>

using viewtests::FolderStore;

namespace
{
using Action = PatchEditModel::Action;

// My Patch 1 to 3 are taken, so New has to offer My Patch 4.
struct DialogFixture : ::testing::Test
{
    FolderStore store;

    void SetUp() override
    {
        store.Add("Lead", "old Lead");
        store.Add("Pad", "pad");
        for (int n = 1; n <= 3; ++n)
            store.Add("My Patch " + juce::String(n), "blank");
    }
};
} // namespace

TEST_F(DialogFixture, ChoosingActionsFillsTheFieldAndConfirmFollowsTheName)
{
    PatchEditModel dialog(store);
    dialog.Choose(Action::SaveAs); // what opening the dialog does
    EXPECT_EQ(dialog.text, "Lead");
    EXPECT_EQ(dialog.confirmLabel, "Confirm Save");

    dialog.Choose(Action::New);
    EXPECT_EQ(dialog.text, "My Patch 4");
    EXPECT_EQ(dialog.confirmLabel, "Create New");
    // The first free number, from 1.
    FolderStore gaps;
    // Only 2 is taken, so the lowest unused number, 1, is offered rather than one past the
    // highest.
    gaps.Add("My Patch 2", "blank");
    PatchEditModel fresh(gaps);
    fresh.Choose(Action::New);
    EXPECT_EQ(fresh.text, "My Patch 1");

    struct Case
    {
        Action action;
        juce::String name;
        bool enabled;
    };
    // Taken names count in any letter case for New and Rename, but Save As keeps Confirm on for
    // pad. Default, Test Piano and rhodes are refused in any case. Blank names, slash, tab, "..",
    // a leading dot even after spaces, and an unpaired surrogate are refused. Surrounding spaces,
    // backslash, "~" and valid multibyte UTF-8 are accepted. Delete and Export need no name.
    const Case cases[] = {
        { Action::New, "pAD", false },       { Action::New, "  Fresh  ", true },
        { Action::Rename, "PAD", false },    { Action::Rename, "Fresh", true },
        { Action::SaveAs, "pad", true },     { Action::SaveAs, "   ", false },
        { Action::SaveAs, "dEfAuLt", false }, { Action::SaveAs, "TEST PIANO", false },
        { Action::SaveAs, "rhodes", false },  { Action::New, "a/b", false },
        { Action::Rename, "a\\b", true },     { Action::SaveAs, "..", false },
        { Action::New, "a\tb", false },       { Action::SaveAs, ".hidden", false },
        { Action::Rename, " .x", false },      { Action::New, "~", true },
        // The patch list leaves out a file name that is no UTF-8.
        { Action::SaveAs, "Lead" + juce::String::charToString(0xd800), false },
        { Action::New, juce::String::fromUTF8("L\xc3\xa9" "ad \xf0\x9f\x8e\xb8"), true },
        { Action::Delete, "", true },         { Action::Export, "", true },
    };
    for (const Case& c : cases)
    {
        dialog.Choose(c.action);
        dialog.SetText(c.name);
        EXPECT_EQ(dialog.confirmEnabled, c.enabled) << c.name;
    }
    dialog.Choose(Action::SaveAs);
    // The slash makes the name unsafe: SetText already fills the error, and Confirm refuses.
    dialog.SetText("x/../y");
    EXPECT_FALSE(dialog.error.isEmpty()); // shown while the name is unsafe
    EXPECT_FALSE(dialog.Confirm());
}

TEST_F(DialogFixture, RefusedActionsLeaveTheFolderAsItWasAndSayWhy)
{
    // Every refused case must leave the folder exactly as this snapshot shows.
    const auto before = store.Snapshot();
    // A name whose file name ("<name>.opatch") the file system would not
    // take: 249 bytes, the last of them in a character of two.
    const juce::String tooLong = juce::String::repeatedString("x", 247) + juce::String::charToString(0xe9);
    struct Case
    {
        const char* current;
        Action action;
        juce::String name;
        juce::String error; // empty: any
    };
    // In every case Confirm starts enabled, so each refusal happens inside Confirm: a taken name,
    // no loaded patch, a missing file, or a name over the byte limit, each reported in its
    // action's own wording.
    const Case cases[] = {
        { "Lead", Action::SaveAs, "Pad", {} },        // another patch's name
        { "Lead", Action::SaveAs, "my patch 1", {} }, // any letter case
        { "", Action::Rename, "Fresh", {} },          // no patch loaded
        { "", Action::Delete, "", {} },
        { "Gone", Action::Rename, "Fresh", {} },      // its file is missing
        { "Gone", Action::Delete, "", {} },
        { "Lead", Action::SaveAs, tooLong,
          "Could not save the patch file: the name is too long (249 bytes; at most 248)" },
        { "Lead", Action::New, juce::String::repeatedString("y", 300),
          "Could not save the patch file: the name is too long (300 bytes; at most 248)" },
        { "Lead", Action::Rename, tooLong,
          "Could not rename the patch file: the name is too long (249 bytes; at most 248)" },
    };
    for (const Case& c : cases)
    {
        store.current = c.current;
        PatchEditModel dialog(store);
        dialog.Choose(c.action);
        // The name is set only when the action opens the field; the Delete cases carry no name.
        if (dialog.editorEnabled)
            dialog.SetText(c.name);
        ASSERT_TRUE(dialog.confirmEnabled) << c.name;
        EXPECT_FALSE(dialog.Confirm()) << c.current << " " << c.name;
        EXPECT_FALSE(dialog.error.isEmpty());
        if (c.error.isNotEmpty())
        {
            EXPECT_EQ(dialog.error, c.error);
        }
        EXPECT_EQ(store.current, c.current); // nothing loaded
        EXPECT_EQ(store.Snapshot(), before) << c.current << " " << c.name;
    }
    // No refused action may post a name through the store.
    EXPECT_TRUE(store.posted.empty());

    // A name that became taken after the dialog opened.
    store.current = "Lead";
    PatchEditModel dialog(store);
    dialog.Choose(Action::Rename);
    dialog.SetText("Later");
    // The name becomes taken only after SetText accepted it, so Confirm must check again and
    // refuse without touching the new file.
    store.Add("Later", "later");
    const auto withLater = store.Snapshot();
    EXPECT_FALSE(dialog.Confirm());
    EXPECT_EQ(dialog.error, "There is already a project named Later. Please select a different name");
    EXPECT_EQ(store.Snapshot(), withLater);
}

TEST_F(DialogFixture, ConfirmedActionsChangeOnlyTheirFiles)
{
    {
        // Each block uses a fresh model on the folder as the block before left it, so the blocks
        // must run in this order.
        PatchEditModel dialog(store);
        dialog.Choose(Action::Rename);
        const auto before = store.Snapshot();
        EXPECT_TRUE(dialog.Confirm()); // the same name: closes, no file touched
        EXPECT_EQ(store.Snapshot(), before);
    }
    {
        PatchEditModel dialog(store);
        dialog.Choose(Action::SaveAs); // its own name: saved in place
        EXPECT_TRUE(dialog.Confirm());
        // Saving writes the loaded patch's current state, which the store gives as "state of
        // Lead"; Pad is untouched.
        EXPECT_EQ(store.File("Lead").loadFileAsString(), "state of Lead");
        EXPECT_EQ(store.File("Pad").loadFileAsString(), "pad");
    }
    {
        PatchEditModel dialog(store);
        dialog.Choose(Action::SaveAs);
        // The surrounding spaces are trimmed, so the file is Copy, and that name is posted once.
        dialog.SetText(" Copy ");
        EXPECT_TRUE(dialog.Confirm());
        EXPECT_EQ(store.File("Copy").loadFileAsString(), "state of Lead");
        ASSERT_EQ(store.posted.size(), 1u);
        EXPECT_EQ(store.posted[0], "Copy");
    }
    {
        PatchEditModel dialog(store);
        dialog.Choose(Action::New);
        // New writes blank content under the offered name and makes it the current patch.
        EXPECT_TRUE(dialog.Confirm());
        EXPECT_EQ(store.File("My Patch 4").loadFileAsString(), "blank");
        EXPECT_EQ(store.current, "My Patch 4");
    }
    {
        store.current = "Lead";
        PatchEditModel dialog(store);
        dialog.Choose(Action::Rename);
        // Rename moves the file, keeps its content and makes the new name current.
        dialog.SetText("Solo");
        EXPECT_TRUE(dialog.Confirm());
        EXPECT_FALSE(store.File("Lead").exists());
        EXPECT_EQ(store.File("Solo").loadFileAsString(), "state of Lead");
        EXPECT_EQ(store.current, "Solo");
    }
    {
        PatchEditModel dialog(store);
        // Deleting the loaded Solo removes its file and makes Default current.
        dialog.Choose(Action::Delete);
        EXPECT_TRUE(dialog.Confirm());
        EXPECT_FALSE(store.File("Solo").exists());
        EXPECT_EQ(store.current, "Default");
    }
}

TEST_F(DialogFixture, FactoryPatchAllowsNoRenameDeleteOrExport)
{
    store.current = "Test Piano";
    PatchEditModel dialog(store);
    // Test Piano counts as not editable, so choosing Rename, Delete or Export leaves the action at
    // None instead of switching to it.
    EXPECT_FALSE(dialog.currentEditable);
    for (Action a : { Action::Rename, Action::Delete, Action::Export })
    {
        dialog.Choose(a);
        EXPECT_EQ(dialog.action, Action::None);
    }
}
