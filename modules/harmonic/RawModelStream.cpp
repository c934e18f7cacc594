#include "modules/harmonic/RawModelStream.h"

#include "engine/BoundedXml.h"
#include "platform/FileKind.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
constexpr int kLastRow = TapotronData::kRows - 1;

class StreamReader
{
public:
    StreamReader(const void* data, std::size_t size) : bytes(static_cast<const std::uint8_t*>(data)), size(size) {}

    bool Exhausted() const { return position >= size; }
    std::size_t Remaining() const { return size - position; }
    std::size_t Position() const { return position; }

    // False (nothing read) when fewer than four bytes remain.
    bool ReadInt(std::int32_t& value)
    {
        if (Remaining() < 4)
            return false;
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= static_cast<std::uint32_t>(bytes[position + static_cast<std::size_t>(i)]) << (8 * i);
        position += 4;
        std::memcpy(&value, &u, sizeof value);
        return true;
    }
    std::uint8_t Byte() { return bytes[position++]; }

private:
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
};

// Straight lines between the points of the tracks of one record (one
// pitch and layer). A point is every row of a track that holds a level
// other than the empty one once the points are placed; the line from a
// point runs to the next point up to row 1022, or else to row 1023,
// whatever that row holds, by repeated addition of the step. The lines of
// all tracks are drawn together, row by row, so that the record's cells
// are written in the order they lie in the table.
class RecordLines
{
public:
    RecordLines(TapotronData& model, std::uint8_t empty, int pitch, int layer)
        : model(model), empty(empty), pitch(pitch), layer(layer)
    {
    }

    // A point of harmonic `harmonic` was placed at `row` (rows come in
    // ascending order, as the stream's cursor moves).
    void AddPointRow(int harmonic, int row)
    {
        Track& t = tracks[harmonic];
        if (t.rows.empty() || t.rows.back() != row)
            t.rows.push_back(row);
    }

    void Draw()
    {
        for (int h = 0; h < TapotronData::kHarmonics; ++h)
        {
            Track& t = tracks[h];
            // Points whose level is the empty one are no points.
            std::erase_if(t.rows, [&](int row) { return Level(h, row) == empty; });
            t.point = 0;
            StartLine(h);
        }
        // A few rows of every track at a time: the cells written lie close.
        for (int rows = 0; rows <= kLastRow; rows += kRowsAtATime)
            for (int h = 0; h < TapotronData::kHarmonics; ++h)
                DrawRows(h, rows, std::min(rows + kRowsAtATime, kLastRow + 1));
        for (Track& t : tracks)
            t.rows.clear();
    }

private:
    struct Track
    {
        std::vector<int> rows;
        int point = 0;     // the line's first point
        int from = 0, to = 0;
        double value = 0.0, step = 0.0;
        bool drawing = false;
    };

    static constexpr int kRowsAtATime = 16;

    std::uint8_t Level(int harmonic, int row) const { return model.Cell(pitch, row, harmonic, layer); }

    // Harmonic h's lines over rows `from` to `to` - 1 (at most
    // kRowsAtATime): the levels worked out first, in registers, then
    // written.
    void DrawRows(int h, int from, int to)
    {
        Track& t = tracks[h];
        std::uint8_t levels[kRowsAtATime];
        bool drawn[kRowsAtATime] {};
        double value = t.value;
        for (int row = from; row < to && t.drawing; ++row)
        {
            if (row == t.to)
            {
                // At the line's end: the next line, unless this one ran past
                // the last point to row 1023.
                if (t.point + 1 >= static_cast<int>(t.rows.size()))
                {
                    t.drawing = false;
                    break;
                }
                ++t.point;
                StartLine(h);
                value = t.value;
                continue;
            }
            if (row > t.from)
            {
                // floor(v + 0.5): v lies between two levels, never below 0.
                value += t.step;
                levels[row - from] = static_cast<std::uint8_t>(static_cast<int>(value + 0.5));
                drawn[row - from] = true;
            }
        }
        t.value = value;
        for (int row = from; row < to; ++row)
            if (drawn[row - from])
                model.WriteReservedCell(pitch, row, h, layer, levels[row - from]);
    }

    // The line from point t.point to the next point, or to row 1023.
    void StartLine(int harmonic)
    {
        Track& t = tracks[harmonic];
        t.drawing = t.point < static_cast<int>(t.rows.size()) && t.rows[static_cast<std::size_t>(t.point)] < kLastRow;
        if (!t.drawing)
            return;
        const auto next = static_cast<std::size_t>(t.point + 1);
        t.from = t.rows[static_cast<std::size_t>(t.point)];
        t.to = next < t.rows.size() ? t.rows[next] : kLastRow;
        const int k = t.to - t.from - 1;
        t.value = Level(harmonic, t.from);
        t.step = k >= 1 ? (static_cast<double>(Level(harmonic, t.to)) - t.value) / (k + 1) : 0.0;
    }

    TapotronData& model;
    const std::uint8_t empty;
    const int pitch;
    const int layer;
    Track tracks[TapotronData::kHarmonics];
};

juce::String At(const StreamReader& in, int record, const juce::String& what)
{
    return "model stream record " + juce::String(record + 1) + " (byte " + juce::String(static_cast<juce::int64>(in.Position()))
           + "): " + what;
}

// Walks the whole stream. Without a loader it only checks, and lists the
// records' pitch and layer in `heads` when given; with one it loads (the
// stream has been checked), only the records that `wanted` marks when
// given. Returns an empty text or the refusal.
juce::String Walk(TapotronDataLoader* loader, const void* data, std::size_t size, int& records,
                  std::vector<int>* heads = nullptr, const std::vector<bool>* wanted = nullptr)
{
    StreamReader in(data, size);
    records = 0;
    std::int32_t tag = 0;
    if (!in.ReadInt(tag))
        return in.Exhausted() ? juce::String() : juce::String("model stream: the format tag is cut short");

    for (int record = 0; !in.Exhausted(); ++record)
    {
        std::int32_t pitch = 0;
        std::int32_t layer = 0;
        std::int32_t count = 0;
        if (!in.ReadInt(pitch) || !in.ReadInt(layer) || !in.ReadInt(count))
            return At(in, record, "the stream ends inside the record's head");
        if (pitch < 0 || pitch >= TapotronData::kPitches)
            return At(in, record, "pitch " + juce::String(pitch) + " lies outside 0 to 127");
        if (layer < 0 || layer >= TapotronData::kLayers)
            return At(in, record, "layer " + juce::String(layer) + " is neither 0 nor 1");
        if (count > rawmodel::kMaxHarmonicCount)
            return At(in, record, juce::String(count) + " harmonic tracks, more than the 128 a model holds");

        if (heads != nullptr)
            heads->push_back(pitch * TapotronData::kLayers + layer);
        std::optional<RecordLines> lines;
        if (loader != nullptr && (wanted == nullptr || (*wanted)[static_cast<std::size_t>(record)]))
        {
            // Tracks run to the last row: most of the pitch will be
            // written. Its pages are handed out at once (even for a record
            // without tracks, which leaves the layer empty: rare).
            loader->model.FillPitchLayer(pitch, layer, loader->emptyLevel);
            loader->model.ReservePitch(pitch, layer);
            lines.emplace(loader->model, loader->emptyLevel, pitch, layer);
        }

        for (int harmonic = 1; harmonic <= count; ++harmonic)
        {
            std::int32_t points = 0;
            if (!in.ReadInt(points))
                return At(in, record, "the stream ends before the track of harmonic " + juce::String(harmonic));
            if (points > 0 && in.Remaining() / 2 < static_cast<std::size_t>(points))
                return At(in, record, "the track of harmonic " + juce::String(harmonic) + " holds "
                                          + juce::String(points) + " points, more than the stream has left");
            int cursor = 0;
            for (std::int32_t p = 0; p < points; ++p)
            {
                cursor += in.Byte();
                const std::uint8_t level = in.Byte();
                if (cursor > kLastRow)
                    return At(in, record, "harmonic " + juce::String(harmonic) + ": point " + juce::String(p + 1)
                                              + " lies at row " + juce::String(cursor) + ", past row 1023");
                if (lines)
                {
                    loader->model.WriteReservedCell(pitch, cursor, harmonic, layer, level);
                    lines->AddPointRow(harmonic, cursor);
                }
            }
        }
        if (lines)
            lines->Draw();
        ++records;
    }
    return {};
}

// For the records of each stream (given by their pitch-and-layer heads, the
// streams in the order they load), whether it is the last of its pitch and
// layer over all of them. A record replaces everything an earlier record of
// its pitch and layer wrote, so only these need writing: a stream of a
// million records costs what at most 256 cost.
std::vector<std::vector<bool>> LastOfEach(const std::vector<std::vector<int>>& heads)
{
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::pair<std::size_t, std::size_t>> last(TapotronData::kPitches * TapotronData::kLayers,
                                                          { kNone, kNone });
    std::vector<std::vector<bool>> wanted(heads.size());
    for (std::size_t s = 0; s < heads.size(); ++s)
    {
        wanted[s].assign(heads[s].size(), false);
        for (std::size_t r = 0; r < heads[s].size(); ++r)
            last[static_cast<std::size_t>(heads[s][r])] = { s, r };
    }
    for (const auto& [s, r] : last)
        if (s != kNone)
            wanted[s][r] = true;
    return wanted;
}
} // namespace

TapotronDataLoader::TapotronDataLoader(TapotronData& target, int empty)
    : model(target), emptyLevel(static_cast<std::uint8_t>(std::clamp(empty, 0, 255)))
{
    model.FillLevels(emptyLevel);
}

juce::String LoadModelStream(TapotronDataLoader& loader, const void* data, std::size_t size, int* records)
{
    int count = 0;
    if (records != nullptr)
        *records = 0;
    if (data == nullptr)
        size = 0;
    std::vector<std::vector<int>> heads(1);
    if (juce::String refusal = Walk(nullptr, data, size, count, &heads[0]); refusal.isNotEmpty())
        return refusal;
    const std::vector<bool> wanted = LastOfEach(heads)[0];
    Walk(&loader, data, size, count, nullptr, &wanted);
    if (records != nullptr)
        *records = static_cast<int>(std::count(wanted.begin(), wanted.end(), true));
    return {};
}

bool LoadEmbeddedModel(TapotronDataLoader& loader, const void* data, std::size_t size)
{
    int records = 0;
    return LoadModelStream(loader, data, size, &records).isEmpty() && records > 0;
}

int LoadEmbeddedModels(TapotronDataLoader& loader, const std::vector<ModelStreamBytes>& streams)
{
    // Each stream checked, its records' pitches and layers listed (none for
    // a refused stream); then only the winning records are loaded.
    std::vector<std::vector<int>> heads(streams.size());
    for (std::size_t s = 0; s < streams.size(); ++s)
    {
        int records = 0;
        const auto& [data, size] = streams[s];
        if (data == nullptr || Walk(nullptr, data, size, records, &heads[s]).isNotEmpty())
            heads[s].clear();
    }
    const std::vector<std::vector<bool>> wanted = LastOfEach(heads);
    int loaded = 0;
    for (std::size_t s = 0; s < streams.size(); ++s)
    {
        if (heads[s].empty())
            continue;
        int records = 0;
        Walk(&loader, streams[s].first, streams[s].second, records, nullptr, &wanted[s]);
        loaded += records > 0 ? 1 : 0;
    }
    return loaded;
}

juce::File ModelFileFolder(const juce::File& userDataFolder)
{
    return userDataFolder.getChildFile(rawmodel::kFolderName);
}

juce::String CheckModelFile(const juce::File& file)
{
    switch (platform::KindOfFile(file.getFullPathName().toRawUTF8()))
    {
    case platform::FileKind::regular: return {};
    case platform::FileKind::missing: return file.getFullPathName() + ": no such file";
    case platform::FileKind::folder: return file.getFullPathName() + ": it is a folder";
    case platform::FileKind::special: // a FIFO or a device would stall the read
        return file.getFullPathName() + ": it is not a regular file (a FIFO, device or socket)";
    case platform::FileKind::unknown: break;
    }
    return file.getFullPathName() + ": it cannot be examined";
}

juce::String LoadModelFile(TapotronDataLoader& loader, const juce::File& userDataFolder, const juce::String& name)
{
    const juce::File folder = ModelFileFolder(userDataFolder);
    (void)folder.createDirectory();
    if (name.isEmpty())
        return {};
    const juce::File file = folder.getChildFile(name);
    if (const juce::String refusal = CheckModelFile(file); refusal.isNotEmpty())
        return refusal;

    // Read as every reader of user files reads (engine/BoundedXml.h): a
    // regular file, opened without waiting, and never more than the cap.
    juce::MemoryBlock bytes;
    if (const juce::String unread = boundedxml::ReadFileBytes(file, rawmodel::kMaxModelFileBytes, bytes);
        unread.isNotEmpty())
        return file.getFullPathName() + ": it " + unread;

    const juce::String refusal = LoadModelStream(loader, bytes.getData(), bytes.getSize(), nullptr);
    return refusal.isEmpty() ? juce::String() : file.getFullPathName() + ": " + refusal;
}
