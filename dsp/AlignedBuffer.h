#pragma once

// The float array that crosses between the STFT, the windows and the FFT.
//
// An owning buffer allocates size + 16 floats and starts `data` at the first
// 64-byte boundary inside that allocation (at most 15 floats in, wherever the
// allocator put `raw`). 64 bytes covers every SIMD width the FFT library may
// use, so a plan made on one owning buffer can run on any other: the FFT's
// new-array execution requires the arrays to share the plan's alignment.
// A new buffer holds zeros; a size of 0 still allocates the 16 spare floats,
// so `data` is never null for an owning buffer.
//
// A buffer made by Wrap() views memory it does not own (`owns` false); its
// `data` is aligned only as far as that memory is. Buffers move but do not
// copy, so a raw allocation always has exactly one owner.

#include <cstdint>

class AlignedBuffer
{
public:
    static constexpr std::uint32_t kAlignmentBytes = 64;
    static constexpr std::uint32_t kSpareFloats = 16;

    std::uint32_t size = 0; // number of floats
    float* data = nullptr;  // first float
    float* raw = nullptr;   // the allocation itself (or the wrapped memory)
    bool owns = false;      // true: raw is released with the buffer

    explicit AlignedBuffer(std::uint32_t size = 0);
    ~AlignedBuffer();

    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // A moved-from buffer is empty: size 0, no data, owning nothing.
    AlignedBuffer(AlignedBuffer&& other) noexcept;
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;

    // A non-owning view of `size` floats at `external`.
    static AlignedBuffer Wrap(float* external, std::uint32_t size);

    // Writes zeros over the `size` floats.
    void Clear();

private:
    struct ViewTag {};
    AlignedBuffer(ViewTag, float* external, std::uint32_t size);

    void Release();
};
