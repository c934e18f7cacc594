#pragma once

// What the patch edit dialog does, apart from its widgets: five actions (New,
// Save As, Rename, Delete, Export) of which at most one is on, the name
// field's text, the confirm button's label and enabled state, and the
// confirm itself, carried out through PatchStore. The dialog component shows
// this state and forwards its clicks and text changes here.
//
// A confirm either succeeds (Confirm answers true: the editor goes back to
// the main view) or leaves the dialog open with `error` set and no patch file
// changed, except where a write had already succeeded before a later step
// failed. Refused at once, with an error shown:
// - names holding "/" or ".." (they would leave the patches folder or make
//   a folder of it), beginning with "." (a hidden file, which the patch list
//   never shows) or holding a control character, for New, Save As and
//   Rename; a backslash is an ordinary character ("Live\Lead" is the patch
//   "Lead" of the patch selector's folder "Live");
// - Save As onto the name of another existing patch (Save As onto the
//   current patch's own name saves it in place);
// - Rename and Delete while no patch is loaded;
// - Rename onto a name that is taken, or of a patch whose file is missing;
// - a name whose file name would be longer than its folder's file system
//   takes (255 bytes, the ".opatch" included), for New, Save As and Rename:
//   "Could not save the patch file: the name is too long (300 bytes; at
//   most 248)".
// A failed delete keeps the dialog open and loads nothing.
//
// Message thread only.

#include <juce_core/juce_core.h>

// The controller's patch operations, as the dialog uses them.
class PatchStore
{
public:
    virtual ~PatchStore() = default;
    // The patch list (names relative to the patches folder, no extension);
    // rebuilt first when `refresh` is set.
    virtual juce::StringArray ListPatches(bool refresh) = 0;
    // False for the factory patches ("default", "test piano", "rhodes",
    // any letter case); an empty name asks about the current patch.
    virtual bool IsEditablePatch(const juce::String& name) = 0;
    virtual bool IsPatchNameTaken(const juce::String& name) = 0;
    // Writes `name` (the current state, or a blank patch) and refreshes the
    // list; false when refused or failed.
    virtual bool SavePatch(const juce::String& name, bool withState) = 0;
    // Writes the current state under `name`; false when refused or failed.
    virtual bool WritePatchFile(const juce::String& name) = 0;
    virtual bool LoadPatchByName(const juce::String& name) = 0;
    // The file of a patch name in the patches folder; juce::File() for a name
    // that would leave it.
    virtual juce::File PatchFile(const juce::String& name) = 0;
    virtual juce::String CurrentPatchName() = 0;
    virtual void PostLoadPatch(const juce::String& name) = 0;
    virtual void PostSharePatch() = 0;
};

class PatchEditModel
{
public:
    enum class Action
    {
        None,
        New,
        SaveAs,
        Rename,
        Delete,
        Export
    };

    // Reads the patch list (refreshed) and decides which actions the current
    // patch allows.
    explicit PatchEditModel(PatchStore& store);

    // An action button was clicked while on (Export: on any click).
    void Choose(Action action);
    // The name field's text changed.
    void SetText(const juce::String& text);
    // Carries out the chosen action; true when the dialog should close.
    bool Confirm();

    Action action = Action::None;
    juce::String text;
    juce::String confirmLabel = "Confirm";
    bool confirmEnabled = true;
    bool editorEnabled = true;
    // False while a factory patch is current: Rename, Delete and Export.
    bool currentEditable = true;
    // The last refusal or failure, shown in the dialog; empty when none.
    juce::String error;
    juce::StringArray knownNames;

    // Whether a typed name may name a patch file that the patch list shows.
    static bool IsSafeName(const juce::String& name);

private:
    void Check();
    bool IsTaken(const juce::String& name);
    juce::File PatchFile(const juce::String& name);
    // Why `name` cannot name a patch file in its folder ("the name is too
    // long (300 bytes; at most 248)"), or the empty text.
    juce::String NameTooLong(const juce::String& name);

    PatchStore& store;
};
