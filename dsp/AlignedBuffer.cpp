/*
 * Owns or views a float array whose `data` is moved forward to a 64-byte boundary inside the
 * allocation. Moves hand over size, data, raw and owns and leave the source empty, and Release
 * frees `raw` only when the buffer owns it.
 */
#include "dsp/AlignedBuffer.h"

#include <cstddef>
#include <cstring>
#include <utility>

AlignedBuffer::AlignedBuffer(std::uint32_t floats)
    : size(floats), owns(true)
{
    // Value-initialised: the whole allocation, spare floats included, is zero.
    raw = new float[static_cast<std::size_t>(floats) + kSpareFloats]();
    data = raw;
    // `new float[]` gives at least float alignment, so stepping one float at a time reaches a
    // 64-byte boundary within 15 steps (raw at offset 4 of a line: 15 steps to offset 64), which
    // the 16 spare floats cover.
    while (reinterpret_cast<std::uintptr_t>(data) % kAlignmentBytes != 0)
        ++data;
}

AlignedBuffer::~AlignedBuffer()
{
    Release();
}

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : size(std::exchange(other.size, 0u)),
      data(std::exchange(other.data, nullptr)),
      raw(std::exchange(other.raw, nullptr)),
      owns(std::exchange(other.owns, false))
{
}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept
{
    // Without this check a self-move would free the array and then take back the fields it had
    // just emptied.
    if (this != &other)
    {
        Release();
        size = std::exchange(other.size, 0u);
        data = std::exchange(other.data, nullptr);
        raw = std::exchange(other.raw, nullptr);
        owns = std::exchange(other.owns, false);
    }
    return *this;
}

// A null `external` gets size 0, so Clear leaves it alone.
AlignedBuffer::AlignedBuffer(ViewTag, float* external, std::uint32_t floats)
    : size(external != nullptr ? floats : 0u), data(external), raw(external), owns(false)
{
}

AlignedBuffer AlignedBuffer::Wrap(float* external, std::uint32_t floats)
{
    return AlignedBuffer(ViewTag{}, external, floats);
}

void AlignedBuffer::Clear()
{
    if (data != nullptr && size > 0)
        std::memset(data, 0, static_cast<std::size_t>(size) * sizeof(float));
}

void AlignedBuffer::Release()
{
    if (owns)
        delete[] raw;
    size = 0;
    data = nullptr;
    raw = nullptr;
    owns = false;
}
