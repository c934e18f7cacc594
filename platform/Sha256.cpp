/*
 * Computes a streaming hash. Add copies bytes into a 64-byte pending block and runs Compress on
 * each full block, which updates the eight-word state. Finish sends the padding and the length
 * through Add as well, so they take the same path, then writes the state out big-endian. Of wraps
 * this for a single buffer, and Hex turns a digest into text.
 */
#include "platform/Sha256.h"

#include <algorithm>
#include <cstring>

namespace platform
{
namespace
{
// One constant per round of Compress, indexed by the round number.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The state that a fresh object starts from; each Compress adds onto it.
constexpr std::uint32_t kInitialState[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };

std::uint32_t RotateRight(std::uint32_t x, int n)
{
    // The callers here only pass n from 2 to 25, so neither shift is ever by 0 or 32.
    return (x >> n) | (x << (32 - n));
}
} // namespace

Sha256::Sha256()
{
    std::memcpy(state, kInitialState, sizeof state);
}

void Sha256::Compress(const std::uint8_t* block)
{
    std::uint32_t w[64];
    // Block bytes are read big-endian: the bytes 01 02 03 04 become 0x01020304.
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t { block[4 * i] } << 24) | (std::uint32_t { block[4 * i + 1] } << 16)
             | (std::uint32_t { block[4 * i + 2] } << 8) | std::uint32_t { block[4 * i + 3] };
    // Expands the 16 block words to 64 schedule words, one for each round.
    for (int i = 16; i < 64; ++i)
    {
        const std::uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i)
    {
        const std::uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
        const std::uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The round results are added onto the old state modulo 2^32, so every block depends on all
    // the blocks before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void Sha256::Add(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Counted before the loop, so the length covers every byte, including those still pending.
    totalBytes += size;
    while (size > 0)
    {
        // Fills the pending block up to 64 bytes. For example, with 60 pending and 10 new bytes, 4
        // are taken, the block is compressed, and the other 6 start the next block.
        const std::size_t take = std::min(size, sizeof pending - pendingBytes);
        std::memcpy(pending + pendingBytes, bytes, take);
        pendingBytes += take;
        bytes += take;
        size -= take;
        if (pendingBytes == sizeof pending)
        {
            Compress(pending);
            pendingBytes = 0;
        }
    }
}

Sha256::Digest Sha256::Finish()
{
    // A one bit, zeros up to 56 bytes of the last block, the length in bits.
    const std::uint64_t bits = totalBytes * 8;
    // The bit length was taken before this call, so the padding bytes that Add counts are not part
    // of it.
    const std::uint8_t one = 0x80;
    Add(&one, 1);
    const std::uint8_t zero = 0;
    // For example, a 3-byte message reaches 4 pending bytes after the one bit and gets 52 zeros.
    // If the one bit left 57 to 63 pending bytes, the zeros run through a Compress and continue to
    // 56 in the next block.
    while (pendingBytes != 56)
        Add(&zero, 1);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    // These 8 bytes bring the block to 64, which triggers the last Compress.
    Add(length, sizeof length);

    Digest digest;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
    return digest;
}

Sha256::Digest Sha256::Of(const void* data, std::size_t size)
{
    Sha256 hash;
    hash.Add(data, size);
    return hash.Finish();
}

std::string Sha256::Hex(const Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest)
    {
        // The high nibble is written first: 0xa5 becomes "a5".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}
} // namespace platform
