#pragma once

// The ".opatch" file and the patch state it mirrors.
//
// A patch is an XML file whose root "patch" holds one element per entry: the element's name is the entry's key, its attribute "value" the
// entry's value as text. The group "midilearn" holds entries of its own. In
// memory the patch is a juce::ValueTree converted from and to that XML by the
// framework, so entries nothing reads (a "description", unknown elements, a
// second element of the same key, the root's attributes) travel unchanged
// through a load and a save, in their places. Text and CDATA sections
// inside the elements do not: the tree has no place for them, and a file
// written by hand that holds some loses them at its next save.
//
// Reading: files and texts are read within the bounds of
// engine/BoundedXml.h (size, depth, plain XML), and a document with another
// root is no patch. The first entry of a key is read; a missing entry or one
// without "value" gives the reader's default. Integers are read the
// framework's way (leading blanks, optional "-", digits up to the first
// other character; no digits give 0). Writing: the first entry of a key is
// updated, a new one is appended at the end.
//
// Module states are memory-block Base64 texts ("<size>.<characters>"); an
// empty state is the empty text. A state text is decoded only when it is
// exactly that: a size in decimal digits, ".", and the ceil(8 * size / 6)
// characters that hold it; and bytes in the framework's binary form of XML
// (which the framework's own parser reads when it sets a hosted VST3
// plug-in's state) only when that parser may be handed the document
// (boundedxml::CheckForFramework).
//
// Files are written with the framework's XML writer (declaration, an empty
// line, CR LF line ends, two blanks of indent per level, line wrap 60) into
// a temporary file of the same folder that is then renamed over the old
// file, so a failed write leaves the old patch as it was; a patch file that
// is a link is written through it (WriteFileWhole, app/FactoryFiles.h).
// What is written is what the reader reads back: the writer checks it
// first.
//
// Threads: the functions work on the tree they are given and take no lock;
// the caller guards the tree (PatchLibrary).

#include "engine/BoundedXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>

namespace patchformat
{
juce::String ReadPatchValue(const juce::ValueTree& state, const juce::String& key, const juce::String& defaultText);
// The key followed by "-64".
juce::String ReadPatchValue64(const juce::ValueTree& state, const juce::String& key, const juce::String& defaultText);
std::int32_t ReadPatchValueInt(const juce::ValueTree& state, const juce::String& key, std::int32_t defaultValue);
std::int64_t ReadPatchValueInt64(const juce::ValueTree& state, const juce::String& key, std::int64_t defaultValue);
// Whether the first entry of the key exists and has a "value".
bool HasPatchValue(const juce::ValueTree& state, const juce::String& key);

void WritePatchValue(juce::ValueTree& state, const juce::String& key, const juce::String& text);
void WritePatchValueInt(juce::ValueTree& state, const juce::String& key, std::int32_t value);
void WritePatchValueInt64(juce::ValueTree& state, const juce::String& key, std::int64_t value);
// Stored as a double; written in the framework's text form of a double.
void WritePatchValueDouble(juce::ValueTree& state, const juce::String& key, double value);
// both: the text under key + "-32" and under key + "-64"; else only "-64".
void WritePluginNameAndState(juce::ValueTree& state, const juce::String& key, const juce::String& text, bool both);

// The child group of that name, appended empty when missing.
juce::ValueTree GetOrAddGroup(juce::ValueTree& state, const juce::String& name);

// A module state's text form; the empty text for no bytes.
juce::String StateToText(const juce::MemoryBlock& bytes);
// The bytes of a state text; the empty text for none. A text that is not a
// state text (a size that is negative, too large or does not match the
// characters, a character outside the alphabet) leaves `bytes` empty and
// says what is wrong, in a sentence that begins with kStateTextRefusal.
inline constexpr const char* kStateTextRefusal = "the state text";
juce::String TextToState(const juce::String& text, juce::MemoryBlock& bytes);

// "Guitar", "Bass", "Violin", "Quillon", else "UNDEFINED INSTRUMENT".
juce::String InstrumentName(int instrumentCode);
// "tuning-" + the instrument name in lower case.
juce::String TuningKey(int instrumentCode);
// The notes of a tuning mask (bit k is note 28 + k), lowest first, at most
// seven; returns how many.
int TuningNotesFromMask(std::int64_t mask, std::uint8_t notes[7]);
std::int64_t TuningMaskFromNotes(const std::uint8_t* notes, int count);

// A patch name that stays inside the patches folder and in its list: not
// empty, no "/", not beginning with "." (no "." or ".." component, and no
// hidden file, which the list leaves out), no control character, and
// well-formed UTF-8 as the file system gets it (the list passes over a
// name that is not: a lone surrogate is written as three bytes of its
// own). A
// backslash is an ordinary character of a file name ("Live\Lead" names the
// patch selector's folder "Live"), and so is a "~" ("~/Bar" is the patch
// "Bar" in a folder named "~"). Subfolder names from the listing ("Live/03
// _Funk") are allowed for loading with `allowSubfolder`: then "/" separates
// components, each of which must be a safe name.
bool IsSafePatchName(const juce::String& name, bool allowSubfolder);

// The file of a patch name, "<name>.opatch" below `folder`: every place
// that turns a name into a file goes through here. The name is joined to
// the folder's path as text, so that no name is read as a path of its own
// (the framework's getChildFile reads "~/X" as the home folder and "~user/X"
// as another user's). A non-existent juce::File() for a name that
// IsSafePatchName (with subfolders) refuses.
juce::File PatchFileIn(const juce::File& folder, const juce::String& name);

// The largest patch file that is read, and what its document may hold. A
// patch of built-in modules is some 60 elements in under 8 KB; a hosted
// plug-in's state adds its Base64 text, and samplers and convolution
// plug-ins keep states of tens of megabytes. Reading takes time and memory
// in proportion to the file; the bounds keep the framework's tree of it
// (and its pool of names) a few times the file's size at most.
inline constexpr juce::int64 kMaxPatchFileBytes = juce::int64 { 128 } << 20;
inline constexpr boundedxml::Bounds kPatchBounds { 256, 65536, 65536, 16384, juce::int64 { 1 } << 26 };
// The root element of a patch document.
inline constexpr const char* kPatchRootTag = "patch";

// Parses patch text; null when it is not well-formed XML within
// kPatchBounds (engine/BoundedXml.h), with the reason in `error` (when
// given). `note` (when given) receives a sentence for the log about
// references read as U+FFFD, or the empty text.
std::unique_ptr<juce::XmlElement> ParsePatchText(const juce::String& text, juce::String* error = nullptr,
                                                 juce::String* note = nullptr);
// Parses a patch file of at most kMaxPatchFileBytes; null when it is
// missing, a folder or anything but a regular file, too large or no such
// XML, with the reason in `error` (when given); `note` as above.
std::unique_ptr<juce::XmlElement> ReadPatchFile(const juce::File& file, juce::String* error = nullptr,
                                                juce::String* note = nullptr);
// Why `xml` is no patch document ("its root element is <settings>, not
// <patch>"; a long name cut short), or the empty text.
juce::String CheckPatchRoot(const juce::XmlElement& xml);
// Writes the tree as a patch file, with the framework's writer: into a
// temporary file, then renamed over `file`. The text is first read back as
// ReadPatchFile reads it: a patch that would not read back whole is not
// written. What went wrong ("would be 130 MiB, more than the 128 MiB a patch
// may be"), or the empty text; on failure the old file is untouched.
juce::String WritePatchFile(const juce::ValueTree& state, const juce::File& file);

// The built-in patches that exist only in memory.
extern const char* const kTestPianoText;
extern const char* const kDefaultText;
} // namespace patchformat
