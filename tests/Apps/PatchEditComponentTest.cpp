/*
 * Tests the JUCE patch dialog component on a patch folder store that holds Lead and Pad. Open
 * builds the dialog with a close callback that counts closes, sizes it to 1000 by 600, and pumps
 * the message loop so the Save As choice posted at construction takes effect. Type sets the name
 * field and calls the change handler directly. The tests check the layout, the confirm, error and
 * close flow and, when the environment names a preview directory, write a PNG snapshot of the
 * dialog.
 */
#include "Apps/Choosers/PatchEditComponent.h"
#include "tests/Apps/PatchFolderStore.h"

#include <gtest/gtest.h>

#include <cstdlib>

using viewtests::FolderStore;

namespace
{
struct ComponentFixture : ::testing::Test
{
    // The GUI initialiser is the first member, so it is constructed before the store and before
    // any component a test builds.
    juce::ScopedJuceInitialiser_GUI gui;
    FolderStore store;
    int closes = 0;

    void SetUp() override
    {
        store.Add("Lead", "old Lead");
        store.Add("Pad", "pad");
    }

    std::unique_ptr<PatchEditComponent> Open()
    {
        auto dialog = std::make_unique<PatchEditComponent>(store, [this] { ++closes; }, 1);
        dialog->setSize(1000, 600);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20); // the posted Save As click
        return dialog;
    }

    // Typing: the editor's change message is posted, so it is delivered here.
    static void Type(PatchEditComponent& dialog, const char* text)
    {
        // setText with false sends no change message, so the handler is called by hand and the
        // dialog sees the name without a pump of the loop.
        dialog.nameEditor.setText(text, false);
        dialog.textEditorTextChanged(dialog.nameEditor);
    }
};
} // namespace

TEST_F(ComponentFixture, OpensOnSaveAsLaidOutInRows)
{
    auto dialog = Open();
    EXPECT_TRUE(dialog->saveAsButton.getToggleState());
    EXPECT_EQ(dialog->nameEditor.getText(), "Lead");
    EXPECT_EQ(dialog->confirmButton.getButtonText(), "Confirm Save");
    // W 1000, H 600: margin 5, button 162, row top 90.
    EXPECT_EQ(dialog->newButton.getBounds(), juce::Rectangle<int>(5, 90, 162, 51));
    // Buttons step by 162 plus a 5-pixel gap, so the button three places after New starts at 5 + 3
    // * 167 = 506 = 20 + 3 * 162.
    EXPECT_EQ(dialog->deleteButton.getBounds(), juce::Rectangle<int>(20 + 3 * 162, 90, 162, 51));
    EXPECT_EQ(dialog->nameEditor.getBounds(), juce::Rectangle<int>(100, 178, 633, 36));
    EXPECT_EQ(dialog->confirmButton.getBounds(), juce::Rectangle<int>(738, 171, 162, 51));
    // Under Save As, Export gets empty bounds.
    EXPECT_TRUE(dialog->exportButton.getBounds().isEmpty());

    // Runs only if the variable is set. It types a taken name and presses Return so the error
    // label is visible, then draws the dialog over the window colour and writes the PNG into that
    // directory.
    if (const char* dir = std::getenv("TONEWIRE_VIEW_PREVIEW_DIR"))
    {
        Type(*dialog, "Pad");
        dialog->textEditorReturnKeyPressed(dialog->nameEditor); // refused: the error shows
        juce::Image picture(juce::Image::ARGB, 1000, 600, true);
        {
            juce::Graphics g(picture);
            g.fillAll(juce::Colour(0xFF242424u)); // the editor window's ground
            g.drawImageAt(dialog->createComponentSnapshot(dialog->getLocalBounds()), 0, 0);
        }
        juce::FileOutputStream out(juce::File(dir).getChildFile("patch-edit-1000x600.png"));
        juce::PNGImageFormat png;
        EXPECT_TRUE(out.openedOk() && png.writeImageToStream(picture, out));
    }
}

TEST_F(ComponentFixture, ARefusedConfirmShowsItsErrorAndStaysOpen)
{
    auto dialog = Open();
    Type(*dialog, "Pad"); // another patch's name
    EXPECT_TRUE(dialog->confirmButton.isEnabled());
    dialog->textEditorReturnKeyPressed(dialog->nameEditor);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(dialog->errorLabel.getText(),
              "There is already a project named Pad. Please select a different name");
    // The refused confirm leaves both files as they were.
    EXPECT_EQ(store.File("Pad").loadFileAsString(), "pad");
    EXPECT_EQ(store.File("Lead").loadFileAsString(), "old Lead");

    Type(*dialog, juce::String::repeatedString("x", 300).toRawUTF8()); // no file may have that name
    dialog->textEditorReturnKeyPressed(dialog->nameEditor);
    EXPECT_EQ(closes, 0);
    // 300 one-byte characters exceed the 248-byte limit that the message reports.
    EXPECT_EQ(dialog->errorLabel.getText(),
              "Could not save the patch file: the name is too long (300 bytes; at most 248)");

    Type(*dialog, "Default"); // Return does nothing while Confirm is off
    EXPECT_FALSE(dialog->confirmButton.isEnabled());
    dialog->textEditorReturnKeyPressed(dialog->nameEditor);
    EXPECT_EQ(closes, 0);

    // Confirm is pressed with the button here, not Return. Saving under the loaded name writes the
    // current state into Lead and calls the close callback once.
    Type(*dialog, "Lead"); // its own name saves in place and closes
    dialog->buttonClicked(&dialog->confirmButton);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(store.File("Lead").loadFileAsString(), "state of Lead");

    // Escape closes without confirming, so closes becomes 2.
    dialog->textEditorEscapeKeyPressed(dialog->nameEditor);
    EXPECT_EQ(closes, 2);
}
