/*
 * Parses sound set files into a TapotronData, and finds and loads them from the user data folder.
 * ReadTapotronSoundSet resets the set, then for each record clears its pitch and layer and writes
 * one curve per harmonic block, with CellForLevel turning levels into cells. Compact curves are
 * first joined into lines by ReconstructCompactCurve and fill two rows per entry. LoadSoundSetFile
 * reads the whole file within a size bound, parses it from memory and hands the set on only when
 * the parse gave no reason.
 */
#include "modules/harmonic/TapotronSoundSet.h"

#include "engine/BoundedFolderSearch.h"
#include "engine/BoundedXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Level 0 becomes the empty marker 240. Any other level L becomes 255 - L, so 255 gives 0 and 200
// gives 55.
std::uint8_t CellForLevel(std::uint8_t level)
{
    return level == 0 ? soundset::kEmptyLevel : static_cast<std::uint8_t>(255 - level);
}

// Joins the points of a compact curve by straight lines: each point runs in
// a line to the next one, the last one to index 511 (which is taken as the
// end whatever it holds); an end point is not written. Only the points
// placed by the stream are ends: a level that a line rounds to 0 on its way
// is not.
void ReconstructCompactCurve(std::uint8_t (&curve)[soundset::kCompactCurveLength])
{
    constexpr int kLast = soundset::kCompactCurveLength - 1;
    // Leading zeros are skipped and stay 0, which CellForLevel turns into empty cells.
    int i = 0;
    while (i < kLast && curve[i] == 0)
        ++i;
    while (i < kLast)
    {
        // j is the next nonzero point, or index 511 whatever it holds. The gap is filled by
        // rounding half up: from 100 at index 10 to 60 at index 14, with k = 4, the fill is 90,
        // 80, 70.
        int j = i + 1;
        while (j < kLast && curve[j] == 0)
            ++j;
        const int k = j - i;
        const double from = curve[i];
        const double to = curve[j];
        for (int m = 1; m < k; ++m)
            curve[i + m] = static_cast<std::uint8_t>(std::floor(from + m * (to - from) / k + 0.5));
        // i jumps to j, so values written by a line, even 0, are never taken as points.
        i = j;
    }
}

void ClearPitchLayer(TapotronData& set, int pitch, int layer)
{
    for (int row = 0; row < TapotronData::kRows; ++row)
        for (int h = 0; h < TapotronData::kHarmonics; ++h)
            set.SetCell(pitch, row, h, layer, soundset::kEmptyLevel);
}

juce::String RecordPrefix(int record)
{
    return "sound set record " + juce::String(record + 1) + ": ";
}
} // namespace

juce::String ReadTapotronSoundSet(TapotronData& set, const juce::String& name, juce::InputStream& in, bool raw)
{
    set.parameter = 9.0f;
    set.name = name;
    std::memset(set.tail.get(), 0, TapotronData::kTailBytes);
    set.FillLevels(soundset::kEmptyLevel);

    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(soundset::kMaxBlocks) * soundset::kRawCurveLength);
    for (int record = 0; !in.isExhausted(); ++record)
    {
        const int pitch = static_cast<std::uint8_t>(in.readByte());
        const int layer = static_cast<std::uint8_t>(in.readByte());
        const int count = static_cast<std::uint8_t>(in.readByte());
        // Checked before the key bytes, so such a record is skipped even when its pitch or layer
        // lies outside the table.
        if (count >= soundset::kMaxBlocks)
            continue; // a record of these three bytes alone
        const int blocks = count + 1;
        if (pitch >= TapotronData::kPitches)
            return RecordPrefix(record) + "pitch " + juce::String(pitch) + " lies outside 0 to 127";
        if (layer >= TapotronData::kLayers)
            return RecordPrefix(record) + "layer " + juce::String(layer) + " is neither 0 nor 1";

        // Cleared only after both key bytes pass, so a refused record leaves its pitch and layer
        // as they were.
        ClearPitchLayer(set, pitch, layer);
        for (int b = 0; b < blocks; ++b)
        {
            const int harmonic = b + 1;
            // A short raw read is padded with zeros, which become empty cells; entry r goes to row
            // r.
            if (raw)
            {
                std::uint8_t* curve = scratch.data() + static_cast<std::size_t>(b) * soundset::kRawCurveLength;
                const int got = std::max(0, in.read(curve, soundset::kRawCurveLength));
                std::fill(curve + got, curve + soundset::kRawCurveLength, std::uint8_t { 0 });
                for (int r = 0; r < soundset::kRawCurveLength; ++r)
                    set.SetCell(pitch, r, harmonic, layer, CellForLevel(curve[r]));
                continue;
            }

            std::uint8_t curve[soundset::kCompactCurveLength] {};
            // A count of zero or less leaves the curve all zeros, so every cell of the block is
            // empty.
            const int points = in.readShort();
            int cursor = 0;
            for (int p = 0; p < points; ++p)
            {
                const int step = static_cast<std::uint8_t>(in.readByte());
                const std::uint8_t level = static_cast<std::uint8_t>(in.readByte());
                // The first point lies at its own step from index 0; a later step of 0 overwrites
                // the previous point.
                cursor += step;
                if (cursor >= soundset::kCompactCurveLength)
                    return RecordPrefix(record) + "block " + juce::String(b) + ": point " + juce::String(p + 1)
                           + " lies at index " + juce::String(cursor) + ", past the curve's last index 511";
                curve[cursor] = level;
            }
            ReconstructCompactCurve(curve);
            for (int i = 0; i < soundset::kCompactCurveLength; ++i)
            {
                const std::uint8_t cell = CellForLevel(curve[i]);
                // Entry i fills rows 2i and 2i + 1, so 512 entries cover the same 1024 rows as a
                // raw curve.
                set.SetCell(pitch, 2 * i, harmonic, layer, cell);
                set.SetCell(pitch, 2 * i + 1, harmonic, layer, cell);
            }
        }
    }
    return {};
}

bool IsRawSoundSetFile(const juce::File& file)
{
    // The comparison is case-sensitive and includes the dot.
    return file.getFileExtension() != soundset::kCompactExtension;
}

juce::File SoundSetFolder(const juce::File& userDataFolder)
{
    return userDataFolder.getChildFile(soundset::kFolderName);
}

juce::Array<juce::File> FindSoundSetFiles(const juce::File& userDataFolder)
{
    const juce::File folder = SoundSetFolder(userDataFolder);
    if (!folder.isDirectory())
        return {};
    BoundedFolderSearch search;
    // Lets the search return as many files as it may visit entries.
    search.maxFiles = search.maxEntries;
    return search.Find(folder, soundset::kFilePattern).files;
}

LoadedSoundSet LoadSoundSetFile(const juce::File& file)
{
    juce::MemoryBlock bytes;
    // Regular files only (a FIFO or a device would stall the read), and no
    // larger than the largest set that fills the table once.
    if (const juce::String unread = boundedxml::ReadFileBytes(file, soundset::kMaxFileBytes, bytes);
        unread.isNotEmpty())
        return { nullptr, "cannot read the sound set " + file.getFullPathName() + ": " + unread };

    std::shared_ptr<TapotronData> set = TapotronData::Create();
    // Reads from the block without a copy; bytes lives until the function returns.
    juce::MemoryInputStream in(bytes, false);
    const juce::String error = ReadTapotronSoundSet(*set, file.getFileNameWithoutExtension(), in,
                                                    IsRawSoundSetFile(file));
    if (error.isNotEmpty())
        return { nullptr, file.getFileName() + ": " + error };
    // Reached only when the parse gave no reason; a refused set is dropped and the error is
    // returned instead.
    set->MapForReading();
    return { std::move(set), {} };
}
