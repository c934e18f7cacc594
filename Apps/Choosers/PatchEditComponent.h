#pragma once

// The patch edit dialog's widgets over PatchEditModel: five action buttons in
// a radio group (Export has no place in the layout and is not shown), the
// name field, the confirm button and a line below the field that shows the
// last error. A successful confirm and Escape call `close` (the editor shell
// goes back to its main view); a refused or failed one keeps the dialog open
// with its error shown.
//
// Message thread only; the owner sizes the component.

#include "Apps/Choosers/PatchEditModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PatchEditComponent : public juce::Component,
                           public juce::Button::Listener,
                           public juce::TextEditor::Listener
{
public:
    // Start mode 1 presses Save As once the constructor has returned (a
    // posted click).
    PatchEditComponent(PatchStore& store, std::function<void()> close, int startMode);
    ~PatchEditComponent() override;

    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;

    PatchEditModel model;
    juce::TextButton newButton { "New" };
    juce::TextButton saveAsButton { "Save As..." };
    juce::TextButton renameButton { "Rename" };
    juce::TextButton deleteButton { "Delete" };
    juce::TextButton exportButton { "Export" };
    juce::TextButton confirmButton { "Confirm" };
    juce::TextEditor nameEditor;
    juce::Label errorLabel;

private:
    void AddActionButton(juce::TextButton& button, const char* tooltip);
    void Show();
    void Confirm();

    std::function<void()> close;
    bool updating = false;
};
