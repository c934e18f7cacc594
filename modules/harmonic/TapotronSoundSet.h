#pragma once

// Sound sets: harmonic models kept as files ("*.tapotron*") below the
// "Samplebanks" folder of the user data folder, read into a TapotronData.
//
// The file is a run of records with no header and no trailer; reading stops
// when the stream is exhausted at the start of a record. A record is two key
// bytes and a block count c (one byte); a count of 128 to 255 ends the
// record there, otherwise c + 1 harmonic blocks follow:
//   compact variant (".tapotron")   per block a little-endian int16 point
//       count n (0 or less: no points), then n points of (u8 step, u8
//       level): a cursor starts at index 0, each point moves it on by its
//       step and stores its level there; the gaps between points become
//       straight lines over a 512-entry curve (falling towards index 511);
//   raw variant (any other extension)   per block 1024 one-byte levels.
// A stream that ends inside a record reads zeros for the missing bytes.
//
// Where a record's curves go in the model (our layout):
//   key byte 1 is the pitch (0 to 127), key byte 2 the layer (0 or 1);
//   block b holds harmonic b + 1 (1 to 128);
//   a compact curve entry i fills rows 2i and 2i + 1, a raw entry r row r;
//   a curve level L is a loudness byte, 0 meaning "nothing here": it is
//   stored as the cell 255 - L (L = 255 is the model's loudest cell, 0 dB;
//   L of 55 or less is silent), and L = 0 as the empty marker 240.
// A record first clears its pitch and layer (240 in every row of every
// harmonic), so a later record for the same pitch and layer replaces it.
//
// Refused (the reader returns why, and the caller keeps its old set): a key
// byte outside the table, and a compact point whose cursor passes index 511.
//
// Threads: reading allocates and fills about 34 MB; never the audio thread.
// The selectors that offer sets run it where the user chooses one.

#include "modules/harmonic/TapotronData.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace soundset
{
constexpr int kCompactCurveLength = 512;
constexpr int kRawCurveLength = 1024;
constexpr int kMaxBlocks = 128;
constexpr std::uint8_t kEmptyLevel = 240;
constexpr const char* kFolderName = "Samplebanks";
constexpr const char* kFilePattern = "*.tapotron*";
constexpr const char* kCompactExtension = ".tapotron";
// The largest sound set that is read: one record for every pitch and layer
// of the table, each of 128 blocks, each block the larger of a raw curve
// (1024 bytes) and a compact curve with a point on every one of its 512
// entries (a count and 1024 bytes): 256 x (3 + 128 x 1026) bytes,
// 33,620,736. A larger file only repeats records that replace earlier ones.
constexpr juce::int64 kMaxRawBlockBytes = kRawCurveLength;
constexpr juce::int64 kMaxCompactBlockBytes = 2 + 2 * kCompactCurveLength;
constexpr juce::int64 kMaxRecordBytes =
    3 + kMaxBlocks * (kMaxCompactBlockBytes > kMaxRawBlockBytes ? kMaxCompactBlockBytes : kMaxRawBlockBytes);
constexpr juce::int64 kMaxFileBytes = juce::int64 { TapotronData::kPitches } * TapotronData::kLayers * kMaxRecordBytes;
static_assert(kMaxFileBytes == 33620736);
} // namespace soundset

// Resets `set` (parameter 9.0, name `name`, zeroed tail, every cell 240),
// then reads records from `in` in the variant `raw` selects until `in` is
// exhausted at a record boundary. Returns an empty text, or the reason the
// stream was refused (the set then holds what was read before the refused
// record; callers discard it).
juce::String ReadTapotronSoundSet(TapotronData& set, const juce::String& name, juce::InputStream& in, bool raw);

// The raw variant is read for every file whose extension is not exactly
// ".tapotron" (case-sensitive, so ".TAPOTRON" is raw too).
bool IsRawSoundSetFile(const juce::File& file);

// The folder "Samplebanks" of the user data folder.
juce::File SoundSetFolder(const juce::File& userDataFolder);

// Every regular file matching "*.tapotron*" in "Samplebanks" and its
// subfolders, in order of full path, found within bounds
// (engine/BoundedFolderSearch.h: links followed wherever they lead, each
// folder entered once, a bounded number of entries and levels); empty when
// the folder does not exist. Not the audio thread.
juce::Array<juce::File> FindSoundSetFiles(const juce::File& userDataFolder);

struct LoadedSoundSet
{
    std::shared_ptr<const TapotronData> set; // null on failure
    juce::String error;                      // empty on success
};

// Reads the whole file into memory and then into a new set named after the
// file (its name without the extension), in the variant its extension
// selects. A file that cannot be read, one larger than
// soundset::kMaxFileBytes (refused unread, with its size), a FIFO or
// device, or a refused stream, gives no set and the reason. Not the audio
// thread.
LoadedSoundSet LoadSoundSetFile(const juce::File& file);
