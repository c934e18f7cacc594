#pragma once

// The RAW model stream: the compact byte format in which the RAW instruments
// keep their harmonic models, and the loader that turns a stream into the
// cells of a TapotronData.
//
// Format (all integers 32-bit little-endian signed, no trailer):
//   int32 format tag (73; read, its value ignored)
//   records until the stream ends, each:
//     int32 pitch (0 to 127), int32 layer (0 or 1), int32 harmonic count c
//     (0 or less: no tracks; at most 128), then the tracks of harmonics
//     1 to c, each:
//       int32 point count n (0 or less: no points), then n points of
//       (u8 row step, u8 level): a cursor starts at row 0, each point moves
//       it on by its step and stores its level (a cell byte) there.
//   A record replaces everything the model held for its pitch and layer, so
//   the stream loaded last wins where several carry the same pitch.
//   Between the points of a track the loader draws straight lines; after
//   the last point the line runs to row 1023, which stays empty (silent)
//   unless a point lies there.
//
// Refused streams. A stream whose pitch, layer, harmonic count or point
// cursor leaves the table, or that ends inside a record or a track, is
// refused as a whole with a message saying where; the model is then left as
// it was before that stream (the whole stream is checked before any cell is
// written). Built-in streams are always well formed.
//
// Threads: loading allocates and writes a whole model; it runs where a
// module is prepared or a choice list loads, never on the audio thread.

#include "modules/harmonic/TapotronData.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rawmodel
{
constexpr std::int32_t kFormatTag = 73;
constexpr std::uint8_t kEmptyLevel = 255;
constexpr int kMaxHarmonicCount = TapotronData::kHarmonics - 1; // tracks of harmonics 1 to 128
constexpr const char* kFolderName = "RAWModels";
// The largest model file that is read: the largest stream that writes each
// cell of the table once, one record for every pitch and layer with the
// tracks of all 128 harmonics, each track a point on every one of the 1024
// rows (4 + 256 x (12 + 128 x (4 + 2 x 1024)) bytes, 67,243,012). A
// larger stream only repeats records that replace earlier ones. The
// largest built-in stream holds 1,080,206 bytes.
constexpr juce::int64 kMaxTrackBytes = 4 + 2 * juce::int64 { TapotronData::kRows };
constexpr juce::int64 kMaxRecordBytes = 12 + kMaxHarmonicCount * kMaxTrackBytes;
constexpr juce::int64 kMaxModelFileBytes =
    4 + juce::int64 { TapotronData::kPitches } * TapotronData::kLayers * kMaxRecordBytes;
static_assert(kMaxModelFileBytes == 67243012);
} // namespace rawmodel

// Fills one model from one or more streams. Constructing it sets every cell
// of the model to `emptyLevel` (255 in every use); the streams loaded
// through it then accumulate in the model.
class TapotronDataLoader
{
public:
    TapotronDataLoader(TapotronData& model, int emptyLevel);

    TapotronData& model;
    const std::uint8_t emptyLevel;
};

// Checks the stream of `size` bytes at `data` and, when it is well formed,
// loads it into the loader's model. Returns an empty text, or why the stream
// was refused (nothing loaded). `records` (may be null) receives the number
// of records written: a record that a later record of the same pitch and
// layer replaces is not written at all, so that at most 256 are, however
// many the stream holds.
juce::String LoadModelStream(TapotronDataLoader& loader, const void* data, std::size_t size, int* records);

// The same for a built-in stream: false when nothing was loaded (the stream
// holds the tag alone, or it was refused), true otherwise.
bool LoadEmbeddedModel(TapotronDataLoader& loader, const void* data, std::size_t size);

// Built-in streams loaded one after another, as LoadEmbeddedModel in turn
// would load them, but only the record that wins for each pitch and layer
// is written (a record replaces what the ones before it held). Returns how
// many streams loaded a record.
using ModelStreamBytes = std::pair<const void*, std::size_t>;
int LoadEmbeddedModels(TapotronDataLoader& loader, const std::vector<ModelStreamBytes>& streams);

// The folder "RAWModels" of the user data folder.
juce::File ModelFileFolder(const juce::File& userDataFolder);

// Why `file` cannot be read as a model file ("<path>: no such file", "<path>:
// it is a folder", "<path>: it is not a regular file (a FIFO, device or
// socket)": a FIFO or a device is never opened, as it could stall the
// read), or the empty text for a regular file.
juce::String CheckModelFile(const juce::File& file);

// Creates userDataFolder/"RAWModels" (with missing parents; the outcome is
// ignored) and loads the file `name` in it. An empty name loads nothing and
// gives the empty result. A file that cannot be used (CheckModelFile: a
// missing one too, since the instrument stays silent without it), a file
// larger than kMaxModelFileBytes or one that cannot be read (neither is read
// beyond the cap), or a file that is read but refused: nothing is loaded and
// the result says why, beginning with the file's path.
juce::String LoadModelFile(TapotronDataLoader& loader, const juce::File& userDataFolder, const juce::String& name);
