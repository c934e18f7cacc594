/*
 * Keeps the harmonic model's level table in lazily committed anonymous memory, storing each cell
 * as its value XOR fill so that untouched zero pages read as the fill value. Construction and
 * FillLevels set fill and release the pages. SetCell, FillPitchLayer and ReservePitch write cells
 * and note which pitch layers were written, and MapForReading then pre-faults the written pitches.
 * On the reading side, ModelRowForTime picks a row from the note's age, StoredRow returns it, and
 * LookupHarmonicLevels decodes it through the amplitude table, selecting or blending the two
 * layers.
 */
#include "modules/harmonic/TapotronData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
constexpr double kRowsPerMs = 0.34453125; // one row per 128 samples at 44.1 kHz
constexpr double kFirstRow = 20.0;
constexpr long kLastRow = 1023;
constexpr long kLoopLength = 512;
constexpr double kLowLayerBelow = 0.33;
constexpr double kHighLayerAbove = 0.66;
constexpr double kBlendSlope = 3.0303030303030303; // 1 / (0.66 - 0.33)
constexpr float kScale = 10.0f;

// The amplitude of every cell byte, made before any block can run.
const std::array<float, 256> kCellAmplitudes = [] {
    std::array<float, 256> table {};
    // Bytes of 200 and up (b * -0.5 at or below -100 dB) give 0; the others give 10^(-0.025 b), so
    // b = 40 gives 0.1.
    for (int b = 0; b < 256; ++b)
        table[static_cast<std::size_t>(b)] = static_cast<float>(b) * -0.5f <= -100.0f
                                                 ? 0.0f
                                                 : std::pow(10.0f, -0.025f * static_cast<float>(b));
    return table;
}();
} // namespace

TapotronData::TapotronData() : tail(new std::uint8_t[kTailBytes])
{
    std::memset(tail.get(), 0, kTailBytes);
    // Private anonymous memory reads as zeros until a page is written; only
    // written pages take memory. No huge pages: one written cell would
    // then take 2 MB.
    void* memory = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    // Failure is reported as std::bad_alloc, as a failed new would be.
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    madvise(memory, kTableBytes, MADV_NOHUGEPAGE);
    stored = static_cast<std::uint8_t*>(memory);
    // With fill 240, the all-zero fresh pages decode to 240 in every cell.
    fill = kConstructionLevel;
}

TapotronData::~TapotronData()
{
    munmap(stored, kTableBytes);
}

std::shared_ptr<TapotronData> TapotronData::Create()
{
    return std::shared_ptr<TapotronData>(new TapotronData());
}

void TapotronData::FillLevels(std::uint8_t value)
{
    // Released pages read as zeros again: every cell is `value`.
    if (madvise(stored, kTableBytes, MADV_DONTNEED) != 0)
        std::memset(stored, 0, kTableBytes);
    fill = value;
    // After a fill no layer counts as written, so readers get the static zero row again.
    for (auto& layers : written)
        std::fill(std::begin(layers), std::end(layers), false);
}

void TapotronData::FillPitchLayer(int pitch, int layer, std::uint8_t value)
{
    // A layer never written already holds fill in every cell, so writing fill changes nothing.
    if (!written[pitch][layer] && value == fill)
        return;
    for (int row = 0; row < kRows; ++row)
        for (int harmonic = 0; harmonic < kHarmonics; ++harmonic)
            SetCell(pitch, row, harmonic, layer, value);
}

namespace
{
// The pages that a pitch's cells lie on, whole: first byte and length.
std::pair<std::size_t, std::size_t> PitchPages(int pitch)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::size_t page = pageSize > 0 ? static_cast<std::size_t>(pageSize) : 4096;
    // Pitches are not page aligned: pitch 1 starts at byte 264192, so with 4096-byte pages its
    // range runs from 262144 to 528384 and shares edge pages with its neighbours.
    const std::size_t first = TapotronData::CellIndex(pitch, 0, 0, 0);
    const std::size_t from = first / page * page;
    const std::size_t to =
        std::min(TapotronData::kTableBytes, (first + TapotronData::kPitchBytes + page - 1) / page * page);
    return { from, to - from };
}
} // namespace

void TapotronData::ReservePitch(int pitch, int layer)
{
    // Both layers share the pitch's pages, so they are populated only when neither layer was
    // written before; the layer is marked written either way.
    const bool handedOut = PitchWritten(pitch);
    written[pitch][layer] = true;
    if (handedOut)
        return;
    const auto [from, length] = PitchPages(pitch);
    (void)madvise(stored + from, length, MADV_POPULATE_WRITE); // else each page on its first write
}

void TapotronData::MapForReading() const
{
    for (int pitch = 0; pitch < kPitches; ++pitch)
    {
        if (!PitchWritten(pitch))
            continue;
        const auto [from, length] = PitchPages(pitch);
        if (madvise(stored + from, length, MADV_POPULATE_READ) == 0)
            continue;
        // A system without it: a read of every page.
        const long pageSize = sysconf(_SC_PAGESIZE);
        const std::size_t page = pageSize > 0 ? static_cast<std::size_t>(pageSize) : 4096;
        std::uint8_t seen = 0;
        // The volatile reads are not removed by the compiler; one byte per page is enough to map
        // that page.
        for (std::size_t at = from; at < from + length; at += page)
            seen |= *static_cast<const volatile std::uint8_t*>(stored + at);
        (void)seen;
    }
}

const std::uint8_t* TapotronData::StoredRow(int pitch, int row) const
{
    static constexpr std::uint8_t kUnwrittenRow[kRowBytes] {};
    // An unwritten pitch gets a static row of zeros, which decodes to fill just as the table
    // would, without touching the table's memory.
    return PitchWritten(pitch) ? stored + CellIndex(pitch, row, 0, 0) : kUnwrittenRow;
}

int ModelRowForTime(float timeMs)
{
    const double t = std::max(0.0, static_cast<double>(timeMs));
    const float position = static_cast<float>(t * kRowsPerMs + kFirstRow);
    long row = std::lround(position);
    // Rows past 1023 move back by whole loop lengths into 512..1023: 3000 ms gives row 1054,
    // folded once to 542.
    if (row > kLastRow)
        row -= kLoopLength * ((row - kLastRow + kLoopLength - 1) / kLoopLength);
    return static_cast<int>(row);
}

float ModelCellAmplitude(int cellByte)
{
    // Out-of-range bytes are held to 0..255.
    return kCellAmplitudes[static_cast<std::size_t>(std::clamp(cellByte, 0, 255))];
}

float LookupHarmonicLevels(const TapotronData& model, int note, float out[128], float morph, float timeMs)
{
    std::fill(out, out + 128, 0.0f);
    const int pitch = std::clamp(note, 0, TapotronData::kPitches - 1);
    const int row = ModelRowForTime(timeMs);
    const std::uint8_t* cells = model.StoredRow(pitch, row);
    const std::uint8_t fill = model.StoredFill();

    const double m = morph;
    float sum = 0.0f;
    // Outside 0.33..0.66 only one layer is read: layer 1 above 0.66, layer 0 below 0.33. The XOR
    // with fill recovers each cell's byte.
    if (m > kHighLayerAbove || m < kLowLayerBelow)
    {
        const int layer = m > kHighLayerAbove ? 1 : 0;
        for (int h = 1; h < 128; ++h)
        {
            out[h] = kScale * kCellAmplitudes[cells[h * TapotronData::kLayers + layer] ^ fill];
            sum += out[h];
        }
        return sum;
    }

    // The blend weight runs from 0 at morph 0.33 to 1 at 0.66; morph 0.5 gives 0.515.
    const float w = static_cast<float>(kBlendSlope * m - 1.0);
    for (int h = 1; h < 128; ++h)
    {
        const float a0 = kCellAmplitudes[cells[h * TapotronData::kLayers] ^ fill];
        const float a1 = kCellAmplitudes[cells[h * TapotronData::kLayers + 1] ^ fill];
        out[h] = kScale * (a0 + (a1 - a0) * w);
        sum += out[h];
    }
    return sum;
}
