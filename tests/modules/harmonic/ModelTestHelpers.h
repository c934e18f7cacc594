/*
 * Builds little-endian byte streams for tests that feed the model and sound-set readers, and
 * compares two models cell by cell for one note. Each Bytes call appends to the same vector and
 * returns it, so a chain such as I32(1).Point(20, 0) writes its fields in call order.
 */
#pragma once

#include "modules/harmonic/TapotronData.h"

#include <cstdint>
#include <vector>

namespace harmonic_test
{
// Little-endian byte streams for the model and sound-set readers.
struct Bytes
{
    std::vector<std::uint8_t> data;

    Bytes& U8(int v)
    {
        data.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Bytes& I16(int v)
    {
        // Casting through uint16_t keeps the low 16 bits, so -1 is written as ff ff, low byte
        // first.
        const auto u = static_cast<std::uint16_t>(v);
        data.push_back(static_cast<std::uint8_t>(u & 0xff));
        data.push_back(static_cast<std::uint8_t>(u >> 8));
        return *this;
    }
    Bytes& I32(std::int32_t v)
    {
        const auto u = static_cast<std::uint32_t>(v);
        // Byte i holds bits 8i to 8i+7, so 0x01020304 is written 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xff));
        return *this;
    }
    // A (step, level) point.
    Bytes& Point(int step, int level) { return U8(step).U8(level); }
    Bytes& Append(const Bytes& other)
    {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
};

// Whether two models hold the same cells for `note`.
inline bool SameNote(const TapotronData& a, const TapotronData& b, int note)
{
    // Stops at the first differing cell, so every row, harmonic and layer of the note must match.
    for (int row = 0; row < TapotronData::kRows; ++row)
        for (int h = 0; h < TapotronData::kHarmonics; ++h)
            for (int layer = 0; layer < TapotronData::kLayers; ++layer)
                if (a.Cell(note, row, h, layer) != b.Cell(note, row, h, layer))
                    return false;
    return true;
}
} // namespace harmonic_test
