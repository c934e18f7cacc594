/*
 * Carries the patch edit dialog's state and rules over PatchStore. Choose sets the confirm label
 * and a starting text for the chosen action, and SetText replaces the text. Both then call Check,
 * which recomputes whether confirm is enabled and sets or clears the unsafe-name error. Confirm
 * checks the name again and runs the action through the store, setting `error` on refusal or
 * failure. `knownNames` is read once, in the constructor, while IsTaken asks the store again at
 * confirm time.
 */
#include "Apps/Choosers/PatchEditModel.h"

#include "engine/BoundedXml.h"

#include <unistd.h>

#include <algorithm>

namespace
{
const char* kUnsafeName =
    "Patch names cannot begin with \".\" or contain \"/\", \"..\", control characters or invalid characters.";
const char* kNoPatch = "No patch is loaded.";
const char* kSaveFailed = "Could not save the patch file.";

juce::String Taken(const juce::String& name)
{
    return "There is already a project named " + name + ". Please select a different name";
}

// The longest file name the folder of `file` takes, in bytes (the nearest
// folder that exists answers for one yet to be made).
long LongestFileName(const juce::File& file)
{
    // Walks upward until it finds a folder that exists, so the limit for a file in a folder not
    // yet made comes from its nearest existing ancestor.
    for (juce::File folder = file.getParentDirectory();; folder = folder.getParentDirectory())
    {
        if (folder.isDirectory())
        {
            const long longest = ::pathconf(folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
            // pathconf gives -1 on error or when there is no limit, so any non-positive answer
            // falls back to 255 bytes.
            return longest > 0 ? longest : 255;
        }
        if (folder.isRoot() || folder == juce::File())
            return 255;
    }
}
} // namespace

PatchEditModel::PatchEditModel(PatchStore& patchStore)
    : store(patchStore)
{
    // Refreshed here so the names checked while typing match the folder as the dialog opens.
    knownNames = store.ListPatches(true);
    currentEditable = store.IsEditablePatch({});
}

bool PatchEditModel::IsSafeName(const juce::String& name)
{
    // A backslash is an ordinary character of a file name here; the patch
    // selector takes the text before it as the patch's folder.
    if (name.containsChar('/') || name.contains("..") || name.startsWithChar('.'))
        return false;
    // Rejects each code point below 0x20, and 0x7f.
    for (const juce::juce_wchar c : name)
        if (c < 0x20 || c == 0x7f)
            return false;
    // The patch list passes over a file name that is not UTF-8 (a lone
    // surrogate): such a patch would be saved and never listed.
    const auto size = name.getNumBytesAsUTF8();
    // The name passes only when the first invalid byte offset equals the whole byte count, that
    // is, when no invalid UTF-8 was found.
    return boundedxml::FirstInvalidUtf8(reinterpret_cast<const unsigned char*>(name.toRawUTF8()), size) == size;
}

bool PatchEditModel::IsTaken(const juce::String& name)
{
    // Patch names compare without regard to case, also on a folder that
    // tells "Pad" from "PAD".
    return store.IsPatchNameTaken(name) || store.ListPatches(false).contains(name, true);
}

juce::File PatchEditModel::PatchFile(const juce::String& name)
{
    return store.PatchFile(name);
}

juce::String PatchEditModel::NameTooLong(const juce::String& name)
{
    // The file system refuses a longer file name, so the save could not
    // happen: the limit is given for the name as it is typed, without the
    // extension the file adds.
    const juce::File file = PatchFile(name);
    // A name that would leave the patches folder has no file, so no length message is given for it
    // here.
    if (file == juce::File())
        return {};
    const auto fileBytes = static_cast<long>(file.getFileName().getNumBytesAsUTF8());
    const long longest = LongestFileName(file);
    if (fileBytes <= longest)
        return {};
    // Example with a 255-byte limit: a 300-byte name plus ".opatch" makes 307 bytes, so the most
    // allowed is 255 − (307 − 300) = 248 bytes. That gives "the name is too long (300 bytes; at
    // most 248)". std::max keeps the limit from going below 0.
    const auto nameBytes = static_cast<long>(name.getNumBytesAsUTF8());
    return "the name is too long (" + juce::String(nameBytes) + " bytes; at most "
           + juce::String(std::max(0L, longest - (fileBytes - nameBytes))) + ")";
}

void PatchEditModel::Choose(Action chosen)
{
    // While a factory patch is current, these three actions are ignored and the earlier action
    // stays.
    if (!currentEditable && (chosen == Action::Rename || chosen == Action::Delete || chosen == Action::Export))
        return;
    action = chosen;
    error.clear();
    switch (chosen)
    {
    case Action::New:
        confirmLabel = "Create New";
        // Offers the first free "My Patch n": with 1 and 2 taken, the text becomes "My Patch 3".
        // When all 500 are taken, the previous text stays.
        for (int n = 1; n <= 500; ++n)
            if (!store.IsPatchNameTaken("My Patch " + juce::String(n)))
            {
                text = "My Patch " + juce::String(n);
                break;
            }
        editorEnabled = true;
        break;
    case Action::SaveAs:
        confirmLabel = "Confirm Save";
        text = store.CurrentPatchName();
        editorEnabled = true;
        break;
    case Action::Rename:
        confirmLabel = "Confirm Rename";
        text = store.CurrentPatchName();
        editorEnabled = true;
        break;
    case Action::Delete:
        confirmLabel = "Confirm Delete";
        text = store.CurrentPatchName();
        // Delete and Export only show the current name; it cannot be edited.
        editorEnabled = false;
        break;
    case Action::Export:
        confirmLabel = "Confirm Export";
        text = store.CurrentPatchName();
        editorEnabled = false;
        break;
    case Action::None:
        break;
    }
    Check();
}

void PatchEditModel::SetText(const juce::String& newText)
{
    text = newText;
    Check();
}

void PatchEditModel::Check()
{
    const juce::String n = text.trim();
    // The name is trimmed and matched against the list without regard to case. A match blocks New
    // and Rename. Save As relies instead on IsEditablePatch, which refuses the factory names.
    const bool existing = knownNames.contains(n, true);
    switch (action)
    {
    case Action::New:
        confirmEnabled = !existing && n.isNotEmpty() && IsSafeName(n);
        break;
    case Action::Rename:
        // The current name itself confirms too: the dialog closes, nothing changes.
        confirmEnabled = (!existing || n == store.CurrentPatchName()) && n.isNotEmpty() && IsSafeName(n);
        break;
    case Action::SaveAs:
        confirmEnabled = n.isNotEmpty() && store.IsEditablePatch(n) && IsSafeName(n);
        break;
    // Delete, Export and None always leave confirm enabled.
    default:
        confirmEnabled = true;
        break;
    }
    // Only the unsafe-name message is cleared while typing. Another error from the last Confirm,
    // such as a taken name, stays shown until the next confirm or the next Choose.
    if (!IsSafeName(n) && (action == Action::New || action == Action::SaveAs || action == Action::Rename))
        error = kUnsafeName;
    else if (error == kUnsafeName)
        error.clear();
}

bool PatchEditModel::Confirm()
{
    // A disabled confirm refuses without changing `error`.
    if (!confirmEnabled)
        return false;
    const juce::String n = text.trim();
    const juce::String c = store.CurrentPatchName();
    if ((action == Action::New || action == Action::SaveAs || action == Action::Rename) && !IsSafeName(n))
    {
        error = kUnsafeName;
        return false;
    }
    error.clear();
    // Renaming to the exact same name creates no file, so it skips the length check.
    if (action == Action::New || action == Action::SaveAs || (action == Action::Rename && n != c))
        if (const juce::String tooLong = NameTooLong(n); tooLong.isNotEmpty())
        {
            error = juce::String(action == Action::Rename ? "Could not rename the patch file: "
                                                          : "Could not save the patch file: ")
                    + tooLong;
            return false;
        }
    switch (action)
    {
    case Action::New:
        // Checked against the store at this moment, not only against `knownNames` from opening
        // time.
        if (IsTaken(n))
        {
            error = Taken(n);
            return false;
        }
        // Writes a blank patch (false: without the current state), then loads it at once.
        if (!store.SavePatch(n, false))
        {
            error = kSaveFailed;
            return false;
        }
        store.LoadPatchByName(n);
        return true;

    case Action::SaveAs:
        // Under a free name, Save As writes the current state and posts an asynchronous load of
        // the new patch.
        if (!IsTaken(n))
        {
            if (!store.SavePatch(n, true))
            {
                error = kSaveFailed;
                return false;
            }
            store.PostLoadPatch(n);
            return true;
        }
        // A taken name: only the current patch's own name saves (in place).
        if (c.isEmpty() || !n.equalsIgnoreCase(c))
        {
            error = Taken(n);
            return false;
        }
        if (!store.WritePatchFile(c))
        {
            error = kSaveFailed;
            return false;
        }
        return true;

    case Action::Rename:
    {
        if (c.isEmpty())
        {
            error = kNoPatch;
            return false;
        }
        // The exact current name: nothing to do, and the dialog closes.
        if (n == c)
            return true;
        const juce::File from = PatchFile(c), to = PatchFile(n);
        // For a case-only rename, the target may be the source file itself, so the existence and
        // taken tests are skipped.
        const bool caseOnly = n.equalsIgnoreCase(c); // same file on a case-blind folder
        if (!from.existsAsFile() || (!caseOnly && (to.exists() || IsTaken(n))))
        {
            error = Taken(n);
            return false;
        }
        // The current state is written to the old file before the move, so the renamed file
        // carries the current edits. This write stays even if the move then fails.
        if (!store.WritePatchFile(c))
        {
            error = kSaveFailed;
            return false;
        }
        const bool moved = from.moveFileTo(to);
        // The list is refreshed whether or not the move succeeded.
        store.ListPatches(true);
        if (!moved)
        {
            error = Taken(n);
            return false;
        }
        store.LoadPatchByName(n);
        return true;
    }

    case Action::Delete:
    {
        const juce::File file = PatchFile(c);
        if (c.isEmpty())
        {
            error = kNoPatch;
            return false;
        }
        // A missing file and a failed delete give the same message.
        if (!file.existsAsFile() || !file.deleteFile())
        {
            error = "Could not delete project " + c;
            return false;
        }
        // After a delete, "Default" is loaded and the list is rebuilt.
        store.LoadPatchByName("Default");
        store.ListPatches(true);
        return true;
    }

    case Action::Export:
        // Export is only posted; its outcome never keeps the dialog open.
        store.PostSharePatch();
        return true;

    case Action::None:
        break;
    }
    // Action::None never confirms.
    return false;
}
