#pragma once

#include <cstdint>

namespace platform
{
// Where the noise generators get their one-time seed. Production code reads
// the system random device; tests hand in a FixedSeed for repeatable output.
class SeedSource
{
public:
    virtual ~SeedSource() = default;
    virtual std::uint32_t NextSeed() = 0;

    // Reads "/dev/urandom"; should the device be unreadable, falls back to a
    // seed mixed from the clock and the address space, so a seed is always
    // returned. Not for the audio thread (it opens a file).
    static SeedSource& System();
};

class FixedSeed final : public SeedSource
{
public:
    explicit FixedSeed(std::uint32_t value) : seed(value) {}
    std::uint32_t NextSeed() override { return seed; }

private:
    std::uint32_t seed;
};
} // namespace platform
