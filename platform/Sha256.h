#pragma once

// SHA-256 (FIPS 180-4): the digest that tells whether a file still holds
// what it held, such as the sources and libraries of the script cache.
// Plain value type; any thread; no allocation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform
{
class Sha256
{
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();

    void Add(const void* data, std::size_t size);
    // The digest of everything added; the object is spent afterwards.
    Digest Finish();

    static Digest Of(const void* data, std::size_t size);
    // 64 lower-case hexadecimal digits.
    static std::string Hex(const Digest& digest);

private:
    void Compress(const std::uint8_t* block);

    std::uint32_t state[8];
    std::uint8_t pending[64];
    std::size_t pendingBytes = 0;
    std::uint64_t totalBytes = 0;
};
} // namespace platform
