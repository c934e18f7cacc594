/*
 * Bytes collects expected records in its public vector through chained calls, with one helper per
 * field type and one per record. Contents copies the used part of a DrawList, and SameBytes or
 * ListIs compare the two. A mismatch reports both sizes and the first differing offset, so a wrong
 * field can be found from its position in the record.
 */
#pragma once

// An independent encoder of draw-list records for the tests: it spells out
// each record byte by byte from the record table (little-endian fields, colours
// as B G R A, big-endian u16 counts), so that a writer's output can be compared
// with what the format says rather than with the writer itself.

#include "Graphics/DrawList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace testrecords
{
using ByteVector = std::vector<std::uint8_t>;

class Bytes
{
public:
    ByteVector bytes;

    Bytes& U8(unsigned v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Bytes& U16BE(unsigned v) { return U8((v >> 8) & 0xFF).U8(v & 0xFF); }
    // Low byte first: 0xFF1A2B3C is written 3C 2B 1A FF, which is how a colour ends up as B G R A.
    Bytes& U32(std::uint32_t v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF).U8((v >> 16) & 0xFF).U8(v >> 24); }
    // The value is narrowed to float before its bits are copied, so a literal such as 0.1 encodes
    // as the same four bytes as a float 0.1 passed to the writer.
    Bytes& F(double v)
    {
        const float f = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return U32(bits);
    }
    // Characters are copied up to the terminator and a single 0 is appended, so "" encodes as one
    // zero byte.
    Bytes& Str(const char* s)
    {
        for (const char* p = s; *p != 0; ++p)
            U8(static_cast<std::uint8_t>(*p));
        return U8(0);
    }

    // Records, one per opcode of the format.
    Bytes& Colour(std::uint32_t c) { return U8(5).U32(c); }
    // The low byte of g goes into red, green and blue with full alpha: 128 gives 0xFF808080.
    Bytes& Grey(unsigned g) { return Colour(0xFF000000u + (g & 0xFF) * 0x010101u); }
    Bytes& Rect(double x, double y, double w, double h, double t) { return U8(11).F(x).F(y).F(w).F(h).F(t); }
    Bytes& Line(double x1, double y1, double x2, double y2, double t)
    {
        return U8(13).F(x1).F(y1).F(x2).F(y2).F(t);
    }
    Bytes& Ellipse(double x, double y, double w, double h, double t) { return U8(14).F(x).F(y).F(w).F(h).F(t); }
    Bytes& Text(double x, double y, double w, double h, unsigned layout, unsigned font, const char* s)
    {
        return U8(15).F(x).F(y).F(w).F(h).U8(layout).U8(font).Str(s);
    }
    Bytes& RoundedRect(double x, double y, double w, double h, double corner, double t)
    {
        return U8(16).F(x).F(y).F(w).F(h).F(corner).F(t);
    }
    Bytes& Pie(double x, double y, double w, double h, double from, double to, double inner)
    {
        return U8(19).F(x).F(y).F(w).F(h).F(from).F(to).F(inner);
    }
    Bytes& Relief(double x, double y, double w, double h, double corner, double ix, double iy, double from,
                  double to)
    {
        return U8(116).F(x).F(y).F(w).F(h).F(corner).F(ix).F(iy).F(from).F(to);
    }
    Bytes& ReliefEllipse(double x, double y, double w, double h, double shape, double level)
    {
        return U8(117).F(x).F(y).F(w).F(h).F(shape).F(level);
    }
    Bytes& ReliefNeedle(double angle) { return U8(119).F(0).F(0).F(1).F(1).F(angle).F(0).F(1); }
    Bytes& Needle(double angle) { return U8(120).F(0).F(0).F(1).F(1).F(angle); }
    // Two-stop linear gradient.
    Bytes& Gradient2(double x1, double y1, double x2, double y2, std::uint32_t c0, std::uint32_t c1)
    {
        // After the opcode come the stop count, the two end points and a zero byte, then each stop
        // as a position byte and a colour; the two stops here sit at 0 and 100.
        return U8(6).U8(2).F(x1).F(y1).F(x2).F(y2).U8(0).U8(0).U32(c0).U8(100).U32(c1);
    }
    Bytes& Gradient3(double x1, double y1, double x2, double y2, unsigned p0, std::uint32_t c0, unsigned p1,
                     std::uint32_t c1, unsigned p2, std::uint32_t c2)
    {
        return U8(6).U8(3).F(x1).F(y1).F(x2).F(y2).U8(0).U8(p0).U32(c0).U8(p1).U32(c1).U8(p2).U32(c2);
    }
};

inline ByteVector Contents(const DrawList& list)
{
    return ByteVector(list.Data(), list.Data() + list.Used());
}

// Equal bytes, or a failure naming the first differing offset.
inline ::testing::AssertionResult SameBytes(const ByteVector& actual, const ByteVector& expected)
{
    // i stops at the first unequal byte or at the shorter length; with equal prefixes and sizes 10
    // and 12 it reports byte 10 and prints no values, since only one side has a byte there.
    if (actual == expected)
        return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    std::ostringstream out;
    out << "sizes " << actual.size() << " and " << expected.size() << ", first difference at byte " << i;
    if (i < actual.size() && i < expected.size())
        out << ": " << int(actual[i]) << " instead of " << int(expected[i]);
    return ::testing::AssertionFailure() << out.str();
}

inline ::testing::AssertionResult ListIs(const DrawList& list, const Bytes& expected)
{
    return SameBytes(Contents(list), expected.bytes);
}
} // namespace testrecords
