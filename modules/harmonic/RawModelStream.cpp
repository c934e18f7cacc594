#include "modules/harmonic/RawModelStream.h"

#include "platform/FileKind.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// Straight lines between the points of one track. A point is every row that
// holds a level other than the empty one once the points are placed; the
// line from a point runs to the next point up to row 1022, or else to row
// 1023, whatever that row holds, by repeated addition of the step.
void ReconstructTrack(TapotronData& model, std::uint8_t empty, int pitch, int layer, int harmonic)
{
    std::uint8_t* levels = model.Levels();
    auto cell = [&](int row) -> std::uint8_t& { return levels[TapotronData::CellIndex(pitch, row, harmonic, layer)]; };

    int r = 0;
    while (r <= kLastRow && cell(r) == empty)
        ++r;
    while (r < kLastRow)
    {
        int e = r + 1;
        while (e < kLastRow && cell(e) == empty)
            ++e;
        const int k = e - r - 1;
        if (k >= 1)
        {
            const double step = (static_cast<double>(cell(e)) - static_cast<double>(cell(r))) / (k + 1);
            double v = cell(r);
            for (int m = 1; m <= k; ++m)
            {
                v += step;
                cell(r + m) = static_cast<std::uint8_t>(std::floor(v + 0.5));
            }
        }
        if (cell(e) == empty)
            break; // the line ran into the silent last row
        r = e;
    }
}

juce::String At(const StreamReader& in, int record, const juce::String& what)
{
    return "model stream record " + juce::String(record + 1) + " (byte " + juce::String(static_cast<juce::int64>(in.Position()))
           + "): " + what;
}

// For every pitch and layer, the index of the stream's last record of it.
// A record replaces everything an earlier record of its pitch and layer
// wrote, so loading writes only these: a stream of a million records costs
// what at most 256 cost (each clears 132,096 cells).
using LastRecords = std::array<int, TapotronData::kPitches * TapotronData::kLayers>;

// Walks the whole stream. Without a loader it only checks, noting the last
// record of every pitch and layer in `last`; with one it loads those records
// (the stream has been checked). Returns an empty text or the refusal;
// `records` counts the records walked (checking) or written (loading).
juce::String Walk(TapotronDataLoader* loader, const void* data, std::size_t size, int& records, LastRecords& last)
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

        int& lastOfPitch = last[static_cast<std::size_t>(pitch * TapotronData::kLayers + layer)];
        if (loader == nullptr)
            lastOfPitch = record;
        TapotronDataLoader* const writer = lastOfPitch == record ? loader : nullptr;
        if (writer != nullptr)
            for (int row = 0; row < TapotronData::kRows; ++row)
                for (int h = 0; h < TapotronData::kHarmonics; ++h)
                    writer->model.SetCell(pitch, row, h, layer, writer->emptyLevel);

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
                if (writer != nullptr)
                    writer->model.SetCell(pitch, cursor, harmonic, layer, level);
            }
            if (writer != nullptr)
                ReconstructTrack(writer->model, writer->emptyLevel, pitch, layer, harmonic);
        }
        if (loader == nullptr || writer != nullptr)
            ++records;
    }
    return {};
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
    LastRecords last;
    last.fill(-1);
    if (juce::String refusal = Walk(nullptr, data, size, count, last); refusal.isNotEmpty())
        return refusal;
    Walk(&loader, data, size, count, last);
    if (records != nullptr)
        *records = count;
    return {};
}

bool LoadEmbeddedModel(TapotronDataLoader& loader, const void* data, std::size_t size)
{
    int records = 0;
    return LoadModelStream(loader, data, size, &records).isEmpty() && records > 0;
}

juce::File ModelFileFolder(const juce::File& userDataFolder)
{
    return userDataFolder.getChildFile(rawmodel::kFolderName);
}

juce::String LoadModelFile(TapotronDataLoader& loader, const juce::File& userDataFolder, const juce::String& name)
{
    const juce::File folder = ModelFileFolder(userDataFolder);
    (void)folder.createDirectory();
    if (name.isEmpty())
        return {};
    const juce::File file = folder.getChildFile(name);
    const platform::FileKind kind = platform::KindOfFile(file.getFullPathName().toRawUTF8());
    if (kind == platform::FileKind::special) // a FIFO or a device would stall the read
        return file.getFullPathName() + ": it is not a regular file (a FIFO, device or socket)";
    if (file.getFullPathName().isEmpty() || kind != platform::FileKind::regular)
        return {};

    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return {};
    juce::MemoryBlock bytes;
    const auto read = stream.readIntoMemoryBlock(bytes);
    if (read != static_cast<std::size_t>(std::max<juce::int64>(file.getSize(), 0)))
        return {};

    const juce::String refusal = LoadModelStream(loader, bytes.getData(), bytes.getSize(), nullptr);
    return refusal.isEmpty() ? juce::String() : file.getFullPathName() + ": " + refusal;
}
