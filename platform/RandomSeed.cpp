/*
 * Provides the process-wide seed source. Each call reads four bytes from /dev/urandom; when that
 * fails, it mixes the monotonic clock with the address of a local variable instead.
 */
#include "platform/RandomSeed.h"

#include <cstdio>
#include <cstdint>
#include <time.h>

namespace platform
{
namespace
{
class DeviceSeed final : public SeedSource
{
public:
    std::uint32_t NextSeed() override
    {
        std::uint32_t value = 0;
        if (FILE* f = std::fopen("/dev/urandom", "rb"))
        {
            const bool ok = std::fread(&value, sizeof value, 1, f) == 1;
            std::fclose(f);
            if (ok)
                return value;
        }

        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Nanoseconds fill the low bits and seconds the high bits, and the address of a local
        // variable is xored in as well.
        std::uint64_t x = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 32)
                          ^ reinterpret_cast<std::uintptr_t>(&value);
        // splitmix64 finaliser: spreads the few changing bits over the word.
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        x ^= x >> 31;
        return static_cast<std::uint32_t>(x);
    }
};
} // namespace

SeedSource& SeedSource::System()
{
    // A function-local static, built on the first call and shared by every later caller.
    static DeviceSeed source;
    return source;
}
} // namespace platform
