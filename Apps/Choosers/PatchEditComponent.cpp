/*
 * Builds the patch edit dialog's widgets and connects them to a PatchEditModel. Each action-button
 * click and each name-field edit goes to the model. Show then copies the model's text, confirm
 * label, enabled states and error back into the widgets. The confirm button and the Return key
 * both go through Confirm, which calls `close` only when the model reports success. Escape calls
 * `close` at once. The `updating` flag keeps Show's own text writes from being read back as user
 * edits.
 */
#include "Apps/Choosers/PatchEditComponent.h"

PatchEditComponent::PatchEditComponent(PatchStore& store, std::function<void()> closeDialog, int startMode)
    : model(store),
      close(std::move(closeDialog))
{
    AddActionButton(newButton, "Create a new blank patch.");
    AddActionButton(saveAsButton, "Save this patch, optionally with a new name.");
    AddActionButton(renameButton, "Rename the current patch.");
    AddActionButton(deleteButton, "Delete the current patch.");
    AddActionButton(exportButton, "Export the current patch.");
    confirmButton.setTooltip("Confirm new/save/rename/delete.");
    confirmButton.setWantsKeyboardFocus(false);
    confirmButton.addListener(this);
    addAndMakeVisible(confirmButton);

    nameEditor.setName({});
    nameEditor.setPasswordCharacter(0);
    nameEditor.setFont(juce::Font("bebas", 30.0f, juce::Font::plain));
    nameEditor.addListener(this);
    addAndMakeVisible(nameEditor);

    errorLabel.setColour(juce::Label::textColourId, juce::Colour(0xFFFF6060u));
    errorLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(errorLabel);

    // For a factory patch, Rename, Delete and Export start disabled. The model's Choose also
    // ignores these three actions then, so this rule holds on both sides.
    if (!model.currentEditable)
        for (juce::Button* b : { &renameButton, &deleteButton, &exportButton })
            b->setEnabled(false);
    if (startMode == 1)
        saveAsButton.triggerClick();
    // Fills the widgets from the model's starting state: no action chosen, the label "Confirm" and
    // an empty text.
    Show();
}

PatchEditComponent::~PatchEditComponent()
{
    // Detaches from the name field before the members are destroyed, so a late text callback
    // cannot reach this half-destroyed component.
    nameEditor.removeListener(this);
}

void PatchEditComponent::AddActionButton(juce::TextButton& button, const char* tooltip)
{
    button.setTooltip(tooltip);
    button.setClickingTogglesState(true);
    // Radio group 1 with click toggling keeps at most one action button on at a time.
    button.setRadioGroupId(1);
    // Buttons refuse keyboard focus, so a click leaves focus where it was, for example in the name
    // field, whose Return and Escape handlers confirm and close.
    button.setWantsKeyboardFocus(false);
    button.addListener(this);
    addAndMakeVisible(button);
}

void PatchEditComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // `b` is one sixth of the width left after five margins of `m`. Example, w = 1200: m = 6 and b
    // = 195, so the four buttons start at 6, 207, 408 and 609. The name field runs from 120 for
    // 759 pixels, and the confirm button runs from 885 to 1080.
    const int m = w / 200, b = (w - 5 * m) / 6, top = int(h * 0.15);
    newButton.setBounds(m, top, b, 51);
    saveAsButton.setBounds(2 * m + b, top, b, 51);
    renameButton.setBounds(3 * m + 2 * b, top, b, 51);
    deleteButton.setBounds(4 * m + 3 * b, top, b, 51);
    nameEditor.setBounds(int(0.1 * w), top + 51 + 37, int(0.8 * w - m - b), 36);
    confirmButton.setBounds(int(0.9 * w - b), top + 51 + 30, b, 51);
    errorLabel.setBounds(int(0.1 * w), top + 51 + 37 + 44, int(0.8 * w), 30);
}

void PatchEditComponent::Show()
{
    // While this is set, textEditorTextChanged ignores changes, so filling the field does not feed
    // the text back into model.SetText.
    updating = true;
    // Widgets are written only when their content differs from the model, so an unchanged field is
    // left as it is.
    if (confirmButton.getButtonText() != model.confirmLabel)
        confirmButton.setButtonText(model.confirmLabel);
    if (nameEditor.getText() != model.text)
        nameEditor.setText(model.text, false);
    nameEditor.setEnabled(model.editorEnabled);
    confirmButton.setEnabled(model.confirmEnabled);
    errorLabel.setText(model.error, juce::dontSendNotification);
    updating = false;
}

void PatchEditComponent::buttonClicked(juce::Button* button)
{
    if (button == &confirmButton)
    {
        Confirm();
        return;
    }
    using Action = PatchEditModel::Action;
    Action action = Action::None;
    if (button == &newButton)
        action = Action::New;
    else if (button == &saveAsButton)
        action = Action::SaveAs;
    else if (button == &renameButton)
        action = Action::Rename;
    else if (button == &deleteButton)
        action = Action::Delete;
    else if (button == &exportButton)
        action = Action::Export;
    else
        return;
    // A click that leaves an action button off chooses nothing. Export is chosen on any click,
    // whatever its toggle state.
    if (action != Action::Export && !button->getToggleState())
        return;
    model.Choose(action);
    Show();
}

void PatchEditComponent::Confirm()
{
    // Return reaches Confirm without going through the button. Walking up from the confirm button
    // also refuses when it, or any parent, is disabled.
    for (juce::Component* c = &confirmButton; c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled())
            return;
    const bool done = model.Confirm();
    // Show runs before `close`, so a refusal's error is on screen when the dialog stays open.
    Show();
    if (done && close)
        close();
}

void PatchEditComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    if (updating)
        return;
    model.SetText(editor.getText());
    Show();
}

void PatchEditComponent::textEditorReturnKeyPressed(juce::TextEditor&)
{
    Confirm();
}

void PatchEditComponent::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    if (close)
        close();
}
