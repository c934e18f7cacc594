#pragma once

// A growable byte code of drawing operations. Views, module panels and the
// composite painters append records; nothing is drawn when a record is
// appended. The renderer replays a list into an image only when the list has
// changed, and the same list replays at any size because the coordinates of
// every record except the target, pixel and path-thickness fields are fractions
// of the region being painted.
//
// Record format: one opcode byte, then the fields with no padding. f32, u32 and
// i32 fields are little-endian, colours are u32 0xAARRGGBB (bytes B, G, R, A),
// the u16 fields of the target, pixel and path records are big-endian and the
// addresses of the drawable and plot records are 8-byte little-endian pointers
// (no writer makes those two records: an address in a byte list cannot be
// checked, and the replay steps over them).
// Every value is written byte by byte, so the format does not depend on the
// machine. Angles are radians clockwise from 12 o'clock; a thickness of 0 means
// filled.
//
// Growth: the buffer starts at 64 bytes and doubles whenever a field would
// leave no free byte behind it, so `Used() < Capacity()` always holds.
// Appending never allocates per record; lists persist between frames.
//
// GL thread only; no locking.

#include <cstdint>

// Opcodes, with the byte length of each record (opcode included).
namespace DrawOp
{
enum : std::uint8_t
{
    Target = 1,              //  9: x, y, w, h u16 BE, pixels of the target image
    Colour = 5,              //  5: colour u32
    Gradient = 6,            // 19 + 5n: n u8; x1, y1, x2, y2 f32; radial u8; n x (percent u8, colour u32)
    Rect = 11,               // 21: x, y, w, h, thickness (relative to the box's shorter side)
    Pixel = 12,              //  5: x, y u16 BE, absolute pixels of the image
    Line = 13,               // 21: x1, y1, x2, y2, thickness (relative to the region's shorter side)
    Ellipse = 14,            // 21: x, y, w, h, thickness (relative to the mean of the region's sides)
    Text = 15,               // 20 + L: x, y, w, h; layout u8; font u8; L bytes of UTF-8; 0
    RoundedRect = 16,        // 25: x, y, w, h, corner, thickness (relative to the box's shorter side)
    DrawableData = 17,       // 13: size i32; address of an encoded image of that many bytes
    Plot = 18,               // 13: n u32; address of n f32 samples
    PieSegment = 19,         // 29: x, y, w, h, fromAngle, toAngle, inner (hole radius / outer radius)
    Dot = 22,                // 17: x, y, w, h
    Path = 30,               //  7 + 8n: n u16 BE; thickness f32 in pixels (0 filled); n x (x, y)
    FilterCurve = 31,        //  9: cutoff Hz; q
    Rotate = 70,             // 13: angle; pivot x, y
    Restore = 80,            //  1
    ReliefRoundedRect = 116, // 37: x, y, w, h, corner, insetX, insetY, from, to
    ReliefEllipse = 117,     // 25: x, y, w, h, shape, level
    ReliefRamp = 118,        // 29: x, y, w, h, inset, from, to
    ReliefNeedle = 119,      // 29: x, y, w, h, angle, 0, 1 (the last two are skipped by the replay)
    Needle = 120,            // 21: x, y, w, h, angle
};
} // namespace DrawOp

// Font byte of a text record.
namespace DrawFont
{
enum : std::uint8_t
{
    Bebas = 0,
    Optima = 1,
    ProstoOne = 2,
    DefaultSans = 255,
};
} // namespace DrawFont

// Argument of DrawList::SetGradient. Only the first `count` stops are written;
// at most three exist.
struct GradientSpec
{
    std::uint8_t count = 1;
    float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
    std::uint8_t radial = 0; // 0 linear, else radial
    std::uint32_t colours[3] = {};
    std::uint8_t percents[3] = {};
};

struct DrawPoint
{
    float x = 0.0f;
    float y = 0.0f;
};

class DrawList
{
public:
    static constexpr int kInitialCapacity = 64;

    // Stretch bits: the baked image may be stretched to a larger width
    // (kStretchWidth) or height (kStretchHeight) without baking it again.
    static constexpr std::uint32_t kStretchWidth = 1;
    static constexpr std::uint32_t kStretchHeight = 2;
    static constexpr std::uint32_t kStretchBoth = 3;

    static constexpr int kMaxGradientStops = 3;
    static constexpr int kMaxPathPoints = 65535;

    // Set by every shape writer; the renderer clears it when it bakes the list.
    bool changed = false;
    // Cleared by every shape writer except a filled FillRect; views may set it.
    std::uint32_t stretch = kStretchBoth;

    DrawList();
    ~DrawList();
    DrawList(const DrawList& other);
    DrawList& operator=(const DrawList& other);
    DrawList(DrawList&& other) noexcept;
    DrawList& operator=(DrawList&& other) noexcept;

    const std::uint8_t* Data() const { return data_; }
    int Used() const { return used_; }
    int Capacity() const { return capacity_; }
    bool IsEmpty() const { return used_ == 0; }

    // Empties the list; the buffer stays. Neither mark changes: the shape that
    // follows sets them.
    void Clear() { used_ = 0; }

    // Back to the state of a fresh list: empty, unchanged, stretch bits 3.
    // The buffer is kept.
    void Reset();

    // Appends raw bytes (a job list copying a texture's records). Returns false
    // and appends nothing when the buffer cannot grow.
    bool AppendBytes(const std::uint8_t* bytes, int count);

    // ----- Writers. Values are written unchanged; nothing is clamped. -----
    // State records (marks unchanged):
    void SetTarget(int x, int y, int w, int h); // each value keeps its low 16 bits
    void SetColour(std::uint32_t argb);
    void SetGradient(const GradientSpec& spec); // a count above 3 writes 3 stops and says 3
    void Rotate(float angle, float pivotX, float pivotY);
    void Restore();

    // Shape records (changed = 1, stretch = 0 unless said otherwise):
    void FillRect(float x, float y, float w, float h, float thickness); // thickness 0 keeps stretch
    void RoundedRect(float x, float y, float w, float h, float corner, float thickness);
    void Ellipse(float x, float y, float w, float h, float thickness);
    void Line(float x1, float y1, float x2, float y2, float thickness);
    // A null text writes an empty text. Layout and font keep their low byte.
    void Text(const char* utf8, int layout, int font, float x, float y, float w, float h);
    void PieSegment(float x, float y, float w, float h, float fromAngle, float toAngle, float inner);
    // A colour record, then the path. At most 65535 points are written, so the
    // count always matches the points that follow it.
    void Path(const DrawPoint* points, int count, std::uint32_t argb, float thickness);
    void Path(const float* xy, int count, std::uint32_t argb, float thickness); // count pairs
    // An opaque grey of round(level * 255), then a needle over (0, 0, 1, 1).
    void KnobNeedle(float angle, float level);
    void Needle(float x, float y, float w, float h, float angle);
    void Pixel(int x, int y);
    void Dot(float x, float y, float w, float h);
    void FilterCurve(float cutoffHz, float q);

    // Relief records (grey height maps):
    void ReliefRoundedRect(float x, float y, float w, float h, float corner, float inset, float from, float to);
    void ReliefRoundedRectXY(float x, float y, float w, float h, float corner, float insetX, float insetY,
                             float from, float to);
    void ReliefEllipse(float x, float y, float w, float h, float shape, float level);
    void ReliefRamp(float x, float y, float w, float h, float inset, float from, float to);
    void ReliefNeedle(float x, float y, float w, float h, float angle);

    // ----- Reading -----
    // Whether some text record carries exactly this text (a null text is the
    // empty text).
    bool ContainsText(const char* utf8) const;

    // Length in bytes of the record that starts at `position` of a list of
    // `used` bytes: the table length of its opcode (gradients by their count,
    // texts up to their 0 byte, paths by their point count), 1 for an unknown
    // opcode. A record cut short by `used` counts up to `used`, so a walk always
    // moves forward and ends at `used`. Shared with the replay.
    static int RecordLength(const std::uint8_t* data, int position, int used);

    // Fixed record lengths, 0 for the variable ones, 1 for unknown opcodes.
    static int FixedRecordLength(std::uint8_t opcode);

    // The opaque grey 0xFF000000 + g * 0x010101, g = round(level * 255) taken to
    // its low 8 bits (half away from zero).
    static std::uint32_t GreyLevel(float level);
    // The opaque grey of an 8-bit value.
    static constexpr std::uint32_t Grey(int g)
    {
        return 0xFF000000u + static_cast<std::uint32_t>(g & 0xFF) * 0x010101u;
    }

private:
    std::uint8_t* data_ = nullptr;
    int used_ = 0;
    int capacity_ = 0;

    // Makes room for `bytes` more bytes, keeping one free byte, by doubling.
    bool Reserve(int bytes);
    void PutU8(std::uint8_t v) { data_[used_++] = v; }
    void PutU16BE(std::uint32_t v);
    void PutU32(std::uint32_t v);
    void PutF32(float v);
    void MarkShape() { changed = true; stretch = 0; }
};
