/*
 * Implements DrawList as a growable byte buffer of drawing records. Each record is an opcode byte
 * followed by fixed fields or, for gradient, text and path, a count or 0-terminated text. Every
 * writer reserves its whole record first, so a failed growth drops that record and leaves the
 * earlier ones readable. 32-bit values and floats are written low byte first; 16-bit counts and
 * pixel coordinates go high byte first. RecordLength and FixedRecordLength let readers such as
 * ContainsText step from record to record; copies duplicate the buffer, and moves hand it over and
 * leave the source empty.
 */
#include "Graphics/DrawList.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace
{
std::uint8_t* AllocateBytes(int size)
{
    // nothrow new returns null on failure instead of throwing, and Reserve turns that into a
    // dropped record.
    return new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)];
}
} // namespace

DrawList::DrawList()
    : data_(new std::uint8_t[kInitialCapacity]),
      capacity_(kInitialCapacity)
{
}

DrawList::~DrawList()
{
    delete[] data_;
}

// Allocates other's full capacity, not just its used bytes; a moved-from source with capacity 0
// gives a zero-length buffer.
DrawList::DrawList(const DrawList& other)
    : changed(other.changed),
      stretch(other.stretch),
      data_(new std::uint8_t[static_cast<std::size_t>(other.capacity_)]),
      used_(other.used_),
      capacity_(other.capacity_)
{
    if (used_ > 0)
        std::memcpy(data_, other.data_, static_cast<std::size_t>(used_));
}

DrawList& DrawList::operator=(const DrawList& other)
{
    if (this != &other)
    {
        // Copying first and then moving in means a throwing allocation leaves this list unchanged.
        DrawList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source keeps no buffer and capacity 0. Reserve treats capacity 0 as kInitialCapacity, so the
// source can be written to again.
DrawList::DrawList(DrawList&& other) noexcept
    : changed(other.changed),
      stretch(other.stretch),
      data_(std::exchange(other.data_, nullptr)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

DrawList& DrawList::operator=(DrawList&& other) noexcept
{
    if (this != &other)
    {
        // The old buffer is freed before taking over other's, so this list never owns two buffers.
        delete[] data_;
        changed = other.changed;
        stretch = other.stretch;
        data_ = std::exchange(other.data_, nullptr);
        used_ = std::exchange(other.used_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void DrawList::Reset()
{
    // Keeps the buffer and its capacity; only the fill and the flags return to their empty state.
    used_ = 0;
    changed = false;
    stretch = kStretchBoth;
}

bool DrawList::Reserve(int bytes)
{
    // Doubling field by field until no field leaves the buffer full ends at the
    // same capacity as doubling here until the whole record leaves a free byte.
    if (used_ + bytes < capacity_)
        return true;
    // Example: used 100, capacity 128 and 28 bytes give 128, which is not below 128, so one
    // doubling to 256 follows.
    int newCapacity = capacity_ > 0 ? capacity_ : kInitialCapacity;
    while (used_ + bytes >= newCapacity)
    {
        // Doubling stops once the capacity passes 2^29, so no buffer exceeds 2^30 bytes and the
        // int never overflows.
        if (newCapacity > (1 << 29))
            return false;
        newCapacity *= 2;
    }
    std::uint8_t* grown = AllocateBytes(newCapacity);
    if (grown == nullptr)
        return false; // the record is dropped; the list stays intact
    if (used_ > 0)
        std::memcpy(grown, data_, static_cast<std::size_t>(used_));
    delete[] data_;
    data_ = grown;
    capacity_ = newCapacity;
    return true;
}

bool DrawList::AppendBytes(const std::uint8_t* bytes, int count)
{
    // A zero or negative count writes nothing and succeeds.
    if (count <= 0)
        return true;
    if (!Reserve(count))
        return false;
    std::memcpy(data_ + used_, bytes, static_cast<std::size_t>(count));
    used_ += count;
    return true;
}

void DrawList::PutU16BE(std::uint32_t v)
{
    // Only the low 16 bits are kept, high byte first: 70000 is written as 4464 and -1 as 65535.
    PutU8(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    PutU8(static_cast<std::uint8_t>(v & 0xFF));
}

void DrawList::PutU32(std::uint32_t v)
{
    // Low byte first, so 0x11223344 is written as 44 33 22 11.
    PutU8(static_cast<std::uint8_t>(v & 0xFF));
    PutU8(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    PutU8(static_cast<std::uint8_t>((v >> 16) & 0xFF));
    PutU8(static_cast<std::uint8_t>((v >> 24) & 0xFF));
}

void DrawList::PutF32(float v)
{
    std::uint32_t bits = 0;
    // memcpy takes the float's bit pattern without type punning; its four bytes then follow
    // PutU32's order.
    std::memcpy(&bits, &v, sizeof bits);
    PutU32(bits);
}

// ----- State records -----

void DrawList::SetTarget(int x, int y, int w, int h)
{
    if (!Reserve(9))
        return;
    PutU8(DrawOp::Target);
    PutU16BE(static_cast<std::uint32_t>(x));
    PutU16BE(static_cast<std::uint32_t>(y));
    PutU16BE(static_cast<std::uint32_t>(w));
    PutU16BE(static_cast<std::uint32_t>(h));
}

void DrawList::SetColour(std::uint32_t argb)
{
    if (!Reserve(5))
        return;
    PutU8(DrawOp::Colour);
    PutU32(argb);
}

void DrawList::SetGradient(const GradientSpec& spec)
{
    // A count byte that claimed more stops than follow would make every later
    // record unreadable, so the count written is the number of stops written.
    const int n = spec.count < kMaxGradientStops ? spec.count : kMaxGradientStops;
    // The 19 bytes hold the opcode, stop count, four coordinates and the radial byte; each stop
    // adds a percent byte and a colour. RecordLength reads the same count back from the second
    // byte.
    if (!Reserve(19 + 5 * n))
        return;
    PutU8(DrawOp::Gradient);
    PutU8(static_cast<std::uint8_t>(n));
    PutF32(spec.x1);
    PutF32(spec.y1);
    PutF32(spec.x2);
    PutF32(spec.y2);
    PutU8(spec.radial);
    for (int i = 0; i < n; ++i)
    {
        PutU8(spec.percents[i]);
        PutU32(spec.colours[i]);
    }
}

void DrawList::Rotate(float angle, float pivotX, float pivotY)
{
    if (!Reserve(13))
        return;
    PutU8(DrawOp::Rotate);
    PutF32(angle);
    PutF32(pivotX);
    PutF32(pivotY);
}

void DrawList::Restore()
{
    if (!Reserve(1))
        return;
    PutU8(DrawOp::Restore);
}

// ----- Shape records -----

void DrawList::FillRect(float x, float y, float w, float h, float thickness)
{
    if (!Reserve(21))
        return;
    PutU8(DrawOp::Rect);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    PutF32(thickness);
    // It sets changed itself instead of calling MarkShape, so a filled rectangle leaves stretch as
    // it was and only an outlined one clears it.
    changed = true;
    // A plain filled rectangle stretches without loss.
    if (thickness > 0.0f)
        stretch = 0;
}

void DrawList::RoundedRect(float x, float y, float w, float h, float corner, float thickness)
{
    if (!Reserve(25))
        return;
    PutU8(DrawOp::RoundedRect);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    PutF32(corner);
    PutF32(thickness);
    MarkShape();
}

void DrawList::Ellipse(float x, float y, float w, float h, float thickness)
{
    if (!Reserve(21))
        return;
    PutU8(DrawOp::Ellipse);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    PutF32(thickness);
    MarkShape();
}

void DrawList::Line(float x1, float y1, float x2, float y2, float thickness)
{
    if (!Reserve(21))
        return;
    PutU8(DrawOp::Line);
    PutF32(x1);
    PutF32(y1);
    PutF32(x2);
    PutF32(y2);
    PutF32(thickness);
    MarkShape();
}

void DrawList::Text(const char* utf8, int layout, int font, float x, float y, float w, float h)
{
    const char* text = utf8 != nullptr ? utf8 : "";
    const std::size_t length = std::strlen(text);
    // The cap keeps 20 + length within int. The record is the opcode, four floats, layout and font
    // bytes, the text and its 0 byte, so a null pointer gives a 20-byte empty text.
    if (length > static_cast<std::size_t>(1 << 28) || !Reserve(20 + static_cast<int>(length)))
        return;
    PutU8(DrawOp::Text);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    // Layout and font keep only their low 8 bits.
    PutU8(static_cast<std::uint8_t>(layout & 0xFF));
    PutU8(static_cast<std::uint8_t>(font & 0xFF));
    std::memcpy(data_ + used_, text, length);
    used_ += static_cast<int>(length);
    PutU8(0);
    MarkShape();
}

void DrawList::PieSegment(float x, float y, float w, float h, float fromAngle, float toAngle, float inner)
{
    if (!Reserve(29))
        return;
    PutU8(DrawOp::PieSegment);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    PutF32(fromAngle);
    PutF32(toAngle);
    PutF32(inner);
    MarkShape();
}

void DrawList::Path(const DrawPoint* points, int count, std::uint32_t argb, float thickness)
{
    // The assert makes the point array readable as x, y, x, y floats.
    static_assert(sizeof(DrawPoint) == 2 * sizeof(float));
    Path(reinterpret_cast<const float*>(points), count, argb, thickness);
}

void DrawList::Path(const float* xy, int count, std::uint32_t argb, float thickness)
{
    // The count field has 16 bits; writing more points than it can say would
    // leave the extra points to be read as records.
    int n = xy != nullptr && count > 0 ? count : 0;
    if (n > kMaxPathPoints)
        n = kMaxPathPoints;
    // A colour record comes before the path, so it also sets the colour for later records. The 7
    // bytes are the opcode, the 16-bit count and the thickness, then 8 bytes per point. A null
    // array or a count of 0 or less writes a path with no points.
    if (!Reserve(5 + 7 + 8 * n))
        return;
    PutU8(DrawOp::Colour);
    PutU32(argb);
    PutU8(DrawOp::Path);
    PutU16BE(static_cast<std::uint32_t>(n));
    PutF32(thickness);
    for (int i = 0; i < 2 * n; ++i)
        PutF32(xy[i]);
    MarkShape();
}

void DrawList::KnobNeedle(float angle, float level)
{
    if (!Reserve(5 + 21))
        return;
    // Like Path, it writes its own colour record: the grey of level, then a needle over the whole
    // unit box at angle.
    PutU8(DrawOp::Colour);
    PutU32(GreyLevel(level));
    PutU8(DrawOp::Needle);
    PutF32(0.0f);
    PutF32(0.0f);
    PutF32(1.0f);
    PutF32(1.0f);
    PutF32(angle);
    MarkShape();
}

void DrawList::Needle(float x, float y, float w, float h, float angle)
{
    if (!Reserve(21))
        return;
    PutU8(DrawOp::Needle);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    PutF32(angle);
    MarkShape();
}

void DrawList::Pixel(int x, int y)
{
    if (!Reserve(5))
        return;
    PutU8(DrawOp::Pixel);
    // Pixel coordinates keep only their low 16 bits, high byte first.
    PutU16BE(static_cast<std::uint32_t>(x));
    PutU16BE(static_cast<std::uint32_t>(y));
    MarkShape();
}

void DrawList::Dot(float x, float y, float w, float h)
{
    if (!Reserve(17))
        return;
    PutU8(DrawOp::Dot);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    MarkShape();
}

void DrawList::FilterCurve(float cutoffHz, float q)
{
    if (!Reserve(9))
        return;
    PutU8(DrawOp::FilterCurve);
    PutF32(cutoffHz);
    PutF32(q);
    MarkShape();
}

// ----- Relief records -----

void DrawList::ReliefRoundedRect(float x, float y, float w, float h, float corner, float inset, float from, float to)
{
    ReliefRoundedRectXY(x, y, w, h, corner, inset, inset, from, to);
}

void DrawList::ReliefRoundedRectXY(float x, float y, float w, float h, float corner, float insetX, float insetY,
                                   float from, float to)
{
    if (!Reserve(37))
        return;
    PutU8(DrawOp::ReliefRoundedRect);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    PutF32(corner);
    PutF32(insetX);
    PutF32(insetY);
    PutF32(from);
    PutF32(to);
    MarkShape();
}

void DrawList::ReliefEllipse(float x, float y, float w, float h, float shape, float level)
{
    if (!Reserve(25))
        return;
    PutU8(DrawOp::ReliefEllipse);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    PutF32(shape);
    PutF32(level);
    MarkShape();
}

void DrawList::ReliefRamp(float x, float y, float w, float h, float inset, float from, float to)
{
    if (!Reserve(29))
        return;
    PutU8(DrawOp::ReliefRamp);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    PutF32(inset);
    PutF32(from);
    PutF32(to);
    MarkShape();
}

void DrawList::ReliefNeedle(float x, float y, float w, float h, float angle)
{
    if (!Reserve(29))
        return;
    PutU8(DrawOp::ReliefNeedle);
    PutF32(x);
    PutF32(y);
    PutF32(w);
    PutF32(h);
    PutF32(angle);
    // The two constants after the angle make this record 29 bytes, as FixedRecordLength expects.
    PutF32(0.0f);
    PutF32(1.0f);
    MarkShape();
}

// ----- Reading -----

int DrawList::FixedRecordLength(std::uint8_t opcode)
{
    // Returns 0 for records whose length depends on their contents and 1 for unknown opcodes, so a
    // reader steps one byte past an unknown opcode.
    switch (opcode)
    {
        case DrawOp::Target: return 9;
        case DrawOp::Colour: return 5;
        case DrawOp::Rect: return 21;
        case DrawOp::Pixel: return 5;
        case DrawOp::Line: return 21;
        case DrawOp::Ellipse: return 21;
        case DrawOp::RoundedRect: return 25;
        case DrawOp::DrawableData: return 13;
        case DrawOp::Plot: return 13;
        case DrawOp::PieSegment: return 29;
        case DrawOp::Dot: return 17;
        case DrawOp::FilterCurve: return 9;
        case DrawOp::Rotate: return 13;
        case DrawOp::Restore: return 1;
        case DrawOp::ReliefRoundedRect: return 37;
        case DrawOp::ReliefEllipse: return 25;
        case DrawOp::ReliefRamp: return 29;
        case DrawOp::ReliefNeedle: return 29;
        case DrawOp::Needle: return 21;
        case DrawOp::Gradient:
        case DrawOp::Text:
        case DrawOp::Path: return 0;
        default: return 1;
    }
}

int DrawList::RecordLength(const std::uint8_t* data, int position, int used)
{
    // An invalid position counts as one byte, so a loop stepping by this length still advances.
    if (data == nullptr || position < 0 || position >= used)
        return 1;
    const int remaining = used - position;
    const std::uint8_t op = data[position];
    int length = FixedRecordLength(op);
    if (length == 0)
    {
        if (op == DrawOp::Gradient)
        {
            // A gradient with 3 stops is 19 + 15 = 34 bytes; when only the opcode remains, the
            // record runs to the end.
            length = remaining > 1 ? 19 + 5 * data[position + 1] : remaining;
        }
        else if (op == DrawOp::Path)
        {
            // The count is the 16-bit big-endian value after the opcode, so 3 points give 7 + 24 =
            // 31 bytes.
            length = remaining > 2 ? 7 + 8 * ((data[position + 1] << 8) | data[position + 2]) : remaining;
        }
        else // text: 19 bytes of box, layout and font, then the text up to its 0 byte
        {
            const int textStart = position + 19;
            if (textStart >= used)
                return remaining;
            const void* nul = std::memchr(data + textStart, 0, static_cast<std::size_t>(used - textStart));
            if (nul == nullptr)
                return remaining;
            // The length includes the 0 byte, so "Gain" gives 24 bytes. A text with no 0 byte
            // before used, or a box cut short, takes the rest of the list.
            length = 20 + static_cast<int>(static_cast<const std::uint8_t*>(nul) - (data + textStart));
        }
    }
    // Clamping to what remains keeps a walk from stepping past used.
    return length < remaining ? length : remaining;
}

bool DrawList::ContainsText(const char* utf8) const
{
    const char* wanted = utf8 != nullptr ? utf8 : "";
    const std::size_t wantedLength = std::strlen(wanted);
    // Every length is at least 1, so the walk ends.
    for (int position = 0; position < used_;)
    {
        const int length = RecordLength(data_, position, used_);
        // A complete text record holds its text at 19 bytes after the opcode
        // and its 0 byte at the record's last byte.
        if (data_[position] == DrawOp::Text && length >= 20 && data_[position + length - 1] == 0
            && static_cast<std::size_t>(length - 20) == wantedLength
            && std::memcmp(data_ + position + 19, wanted, wantedLength) == 0)
            return true;
        position += length;
    }
    return false;
}

std::uint32_t DrawList::GreyLevel(float level)
{
    const float scaled = level * 255.0f;
    // Out-of-range levels keep the low 8 bits of the rounded value, as a
    // byte-wide grey would; values that no integer holds are taken as 0.
    const long g = std::isfinite(scaled) && std::fabs(scaled) < 1.0e9f ? std::lround(scaled) : 0;
    // Example: 0.5 gives 127.5, rounded to 128; 1.5 gives 383, kept as 127; -0.1 gives -26, kept
    // as 230.
    return Grey(static_cast<int>(g & 0xFF));
}
