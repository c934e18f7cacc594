/*
 * Recognises a WAV, RF64, AIFF, AIFF-C, FLAC or Ogg Vorbis file from its first twelve bytes and
 * fills an AudioFileHeader from that format's own header, returning the empty text or a one-line
 * reason. ReadAudioFileHeader picks a per-format reader by the magic bytes at offsets 0 and 8. WAV
 * and AIFF walk their chunk lists with the same skip-and-pad loop, while FLAC and Ogg each read
 * one fixed block. Each reader makes its format-specific checks, and the dispatcher then applies
 * the shared channel, rate and empty-data checks. Multi-byte fields are decoded by hand,
 * little-endian for RIFF and Ogg and big-endian for AIFF and FLAC.
 */
#include "modules/dsp/AudioFileHeader.h"

#include "platform/FileKind.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Little-endian: the byte at p is least significant, so the bytes 44 AC 00 00 (hex) give 0xAC44 =
// 44100.
juce::uint32 ReadU32(const juce::uint8* p)
{
    return static_cast<juce::uint32>(p[0]) | static_cast<juce::uint32>(p[1]) << 8
           | static_cast<juce::uint32>(p[2]) << 16 | static_cast<juce::uint32>(p[3]) << 24;
}

// A 16-bit little-endian field, 0 to 65535, returned as int so that callers can compare it with
// signed values.
int ReadU16(const juce::uint8* p)
{
    return p[0] | p[1] << 8;
}

// The low 32-bit word comes first, which is how RF64 stores its 64-bit sizes.
juce::uint64 ReadU64(const juce::uint8* p)
{
    return static_cast<juce::uint64>(ReadU32(p)) | static_cast<juce::uint64>(ReadU32(p + 4)) << 32;
}

// Big-endian, for AIFF and FLAC: the bytes 00 00 AC 44 (hex) give 44100.
juce::uint32 ReadU32BE(const juce::uint8* p)
{
    return static_cast<juce::uint32>(p[0]) << 24 | static_cast<juce::uint32>(p[1]) << 16
           | static_cast<juce::uint32>(p[2]) << 8 | static_cast<juce::uint32>(p[3]);
}

int ReadU16BE(const juce::uint8* p)
{
    return p[0] << 8 | p[1];
}

// Seeks and then reads. A failed seek and a short read both give false, so callers treat a
// truncated file like a read error. Every header read uses an absolute position, so no reader
// depends on where the stream was left.
bool ReadExactly(juce::InputStream& in, juce::int64 position, void* destination, int bytes)
{
    return in.setPosition(position) && in.read(destination, bytes) == bytes;
}

// Returned both for unrecognised magic bytes and for files too short to hold any magic at all.
const juce::String kNotAudio = "it is not an audio file this program can read (WAV, AIFF, FLAC or Ogg Vorbis)";

// Used by every format reader and by the final check, so the wording is the same everywhere. A
// count of 0 reads "it has 0 channels".
juce::String ChannelRefusal(int channels)
{
    return "it has " + juce::String(channels) + " channels; this program reads 1 to "
           + juce::String(audiofile::kMaxChannels);
}

// ----- WAV -----

struct WavLayout
{
    // Set by the first format chunk only; later format chunks are skipped by the walk.
    bool hasFormat = false;
    // Set by the first data chunk only; a second data chunk is skipped.
    bool hasData = false;
    int formatTag = 0; // 1 integer PCM, 3 floating point (also from an extensible header)
    int channels = 0;
    juce::uint32 sampleRate = 0;
    int blockAlign = 0;
    int bitsPerSample = 0;
    // The file offset of the data chunk's body, which is where the samples start.
    juce::int64 dataOffset = 0;
    // The data chunk's own size field. For RF64, when that field holds the 0xffffffff placeholder,
    // the ds64 value is used instead.
    juce::uint64 declaredDataBytes = 0;
    // Remains 0 unless a ds64 chunk comes before the data chunk.
    juce::uint64 ds64DataBytes = 0;
};

// The GUID tail that every standard extensible sub-format shares.
constexpr juce::uint8 kSubFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

// Walks the chunks of a RIFF or RF64 WAVE file; the empty text or why the
// header is broken.
juce::String WalkWavChunks(juce::InputStream& in, juce::int64 fileSize, bool rf64, WavLayout& layout)
{
    // Every chunk moves the walk on by at least its 8 header bytes, so the
    // walk ends within the file.
    juce::int64 offset = 12;
    // The walk stops once both chunks are found, so later chunks are never read. A short read of a
    // chunk header ends the walk, and the missing-chunk checks below then report the problem.
    while (offset + 8 <= fileSize && !(layout.hasData && layout.hasFormat))
    {
        juce::uint8 chunk[8];
        if (!ReadExactly(in, offset, chunk, 8))
            break;
        // The size counts the body only, not the 8 bytes of id and size.
        const juce::uint32 size = ReadU32(chunk + 4);
        const juce::int64 body = offset + 8;

        // The ds64 chunk is honoured only in RF64 files. Its data size is the second 64-bit field,
        // at byte 8 of the body.
        if (std::memcmp(chunk, "ds64", 4) == 0 && rf64)
        {
            juce::uint8 ds64[16];
            if (size < 16 || !ReadExactly(in, body, ds64, 16))
                return "its RF64 size chunk is cut short";
            layout.ds64DataBytes = ReadU64(ds64 + 8);
        }
        else if (std::memcmp(chunk, "fmt ", 4) == 0 && !layout.hasFormat)
        {
            juce::uint8 fmt[40] = {};
            // At most 40 bytes are read, which is enough for the extensible fields. A plain
            // 16-byte chunk leaves the remaining bytes zero from the initialiser.
            const int length = static_cast<int>(std::min<juce::uint32>(size, 40));
            if (size < 16 || !ReadExactly(in, body, fmt, length))
                return "its format chunk is cut short";
            layout.hasFormat = true;
            layout.formatTag = ReadU16(fmt);
            layout.channels = ReadU16(fmt + 2);
            layout.sampleRate = ReadU32(fmt + 4);
            layout.blockAlign = ReadU16(fmt + 12);
            layout.bitsPerSample = ReadU16(fmt + 14);
            if (layout.formatTag == 0xfffe)
            {
                // Extensible: the sub-format names the encoding.
                const bool standard = length >= 40 && std::memcmp(fmt + 26, kSubFormatTail, 14) == 0;
                // -1 marks a non-standard sub-format, which ReadWav refuses without printing a hex
                // code. An extensible chunk shorter than 40 bytes also ends up as -1.
                layout.formatTag = standard ? ReadU16(fmt + 24) : -1;
            }
        }
        else if (std::memcmp(chunk, "data", 4) == 0 && !layout.hasData)
        {
            layout.hasData = true;
            layout.dataOffset = body;
            // This uses whatever ds64 value has been seen so far, so the ds64 chunk must precede
            // the data chunk.
            layout.declaredDataBytes = rf64 && size == 0xffffffffu ? layout.ds64DataBytes : size;
        }
        // Bodies are padded to an even length: a 3-byte chunk at offset 12 moves the walk to 12 +
        // 8 + 3 + 1 = 24. Adding a 32-bit size to an int64 offset cannot overflow here.
        offset = body + static_cast<juce::int64>(size) + (size & 1);
    }
    if (!layout.hasFormat)
        return "it has no format chunk";
    if (!layout.hasData)
        return "it has no audio data chunk";
    return {};
}

// The header is written only after every check passes, so a refusal leaves it in the zeroed state
// set by the caller.
juce::String ReadWav(juce::InputStream& in, juce::int64 fileSize, bool rf64, AudioFileHeader& header)
{
    WavLayout layout;
    if (const juce::String broken = WalkWavChunks(in, fileSize, rf64, layout); broken.isNotEmpty())
        return broken;

    const int bits = layout.bitsPerSample;
    // Only tag 1 and tag 3 pass, whether they come directly from the format chunk or from the
    // extensible sub-format.
    if (layout.formatTag != 1 && layout.formatTag != 3)
        return layout.formatTag < 0 ? juce::String("it uses a WAV encoding this program does not read")
                                    : "it uses the WAV encoding 0x" + juce::String::toHexString(layout.formatTag)
                                          + ", which this program does not read";
    if (layout.channels < 1 || layout.channels > audiofile::kMaxChannels)
        return ChannelRefusal(layout.channels);
    // A 32-bit integer format and a 32-bit float format are told apart by the tag alone.
    const bool integerBits = layout.formatTag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatBits = layout.formatTag == 3 && (bits == 32 || bits == 64);
    if (!integerBits && !floatBits)
        return "it has " + juce::String(bits) + "-bit " + (layout.formatTag == 3 ? "floating-point" : "integer")
               + " samples; this program reads 8, 16, 24 or 32-bit integer and 32 or 64-bit floating-point samples";
    // The frame size must match exactly: 2 channels of 24 bits need a blockAlign of 6. Because
    // channels is at least 1 and bits at least 8, blockAlign is non-zero for the division below.
    if (layout.blockAlign != layout.channels * bits / 8)
        return "its frame size (" + juce::String(layout.blockAlign) + " bytes) does not match "
               + juce::String(layout.channels) + " channels of " + juce::String(bits) + " bits";

    header.format = AudioFileFormat::wav;
    header.rf64 = rf64;
    header.channels = layout.channels;
    header.sampleRate = layout.sampleRate;
    header.bitsPerSample = bits;
    header.floatingPoint = layout.formatTag == 3;
    header.dataOffset = layout.dataOffset;
    header.frameBytes = layout.blockAlign;
    // However large the header says the data is, it ends with the file.
    const auto available = static_cast<juce::uint64>(std::max<juce::int64>(fileSize - layout.dataOffset, 0));
    // For example, a header that claims 1,000,000 bytes, with only 600 bytes after dataOffset and
    // a blockAlign of 4, gives 150 frames.
    const juce::uint64 bytes = std::min(layout.declaredDataBytes, available);
    // The integer division drops any trailing partial frame.
    header.frames = static_cast<juce::int64>(bytes / static_cast<juce::uint64>(layout.blockAlign));
    return {};
}

// ----- AIFF -----

// An 80-bit IEEE extended number (the AIFF sample rate); NaN for the
// infinite and not-a-number encodings.
double ReadExtended(const juce::uint8* p)
{
    // The sign is the top bit of the first byte and the exponent is the low 15 bits of the first
    // two bytes. The 64-bit mantissa that follows has an explicit leading bit.
    const int exponent = ReadU16BE(p) & 0x7fff;
    const bool negative = (p[0] & 0x80) != 0;
    juce::uint64 mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = mantissa << 8 | p[2 + i];
    // A NaN fails the range test in ReadAudioFileHeader, because every comparison with NaN is
    // false.
    if (exponent == 0x7fff)
        return std::nan("");
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    // The value is mantissa * 2^(exponent - 16383 - 63): 16383 is the exponent bias, and 63 moves
    // the binary point to just after the mantissa's top bit. For 44100, the exponent is 16398 and
    // the mantissa is 0xAC44 << 48, which gives 0xAC44 * 2^48 * 2^-48 = 44100.
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return negative ? -value : value;
}

// The same chunk walk as for WAV, but big-endian. compressedForm is set for AIFC, whose COMM chunk
// carries four extra bytes that name the encoding.
juce::String ReadAiff(juce::InputStream& in, juce::int64 fileSize, bool compressedForm, AudioFileHeader& header)
{
    bool hasCommon = false;
    bool hasData = false;
    int channels = 0;
    juce::uint32 claimedFrames = 0;
    int bits = 0;
    double rate = 0.0;
    // Plain AIFF keeps "NONE", which is read as integer samples.
    char compression[5] = "NONE";
    juce::int64 dataOffset = 0;

    juce::int64 offset = 12;
    while (offset + 8 <= fileSize && !(hasCommon && hasData))
    {
        juce::uint8 chunk[8];
        if (!ReadExactly(in, offset, chunk, 8))
            break;
        const juce::uint32 size = ReadU32BE(chunk + 4);
        const juce::int64 body = offset + 8;
        if (std::memcmp(chunk, "COMM", 4) == 0 && !hasCommon)
        {
            juce::uint8 common[22] = {};
            // 18 bytes hold the channels, frames, bits and rate; AIFF-C adds a 4-byte compression
            // type.
            const int needed = compressedForm ? 22 : 18;
            if (size < static_cast<juce::uint32>(needed) || !ReadExactly(in, body, common, needed))
                return "its common chunk is cut short";
            hasCommon = true;
            channels = ReadU16BE(common);
            claimedFrames = ReadU32BE(common + 2);
            bits = ReadU16BE(common + 6);
            rate = ReadExtended(common + 8);
            if (compressedForm)
                std::memcpy(compression, common + 18, 4);
        }
        else if (std::memcmp(chunk, "SSND", 4) == 0 && !hasData)
        {
            juce::uint8 sound[8];
            if (size < 8 || !ReadExactly(in, body, sound, 8))
                return "its sound chunk is cut short";
            hasData = true;
            // The first 4 bytes of the SSND body are an offset to the first sample. That offset is
            // skipped together with the 8 bytes of the offset and block-size fields.
            dataOffset = body + 8 + static_cast<juce::int64>(ReadU32BE(sound));
        }
        offset = body + static_cast<juce::int64>(size) + (size & 1);
    }
    if (!hasCommon)
        return "it has no common chunk";
    if (!hasData)
        return "it has no sound data chunk";

    // Printable in the message whatever the file holds.
    for (char& c : compression)
        if (c != 0 && (c < 0x20 || c > 0x7e))
            c = '?';
    // Encoding names are compared case-sensitively, which is why both fl32 and FL32 appear in the
    // list.
    const juce::String type(compression, 4);
    const bool integer = type == "NONE" || type == "twos" || type == "sowt";
    const bool floating = type == "fl32" || type == "FL32" || type == "fl64" || type == "FL64";
    if (!integer && !floating)
        return "it uses the AIFF-C encoding \"" + type.trimEnd() + "\", which this program does not read";
    if (channels < 1 || channels > audiofile::kMaxChannels)
        return ChannelRefusal(channels);
    // For float encodings the bit depth in COMM is ignored, and the width is taken from the
    // encoding's name.
    if (floating)
        bits = type.endsWith("32") ? 32 : 64;
    else if (bits < 1 || bits > 32)
        return "it has " + juce::String(bits) + "-bit samples; this program reads AIFF samples of 1 to 32 bits";

    header.format = AudioFileFormat::aiff;
    header.channels = channels;
    header.sampleRate = rate;
    header.bitsPerSample = bits;
    header.floatingPoint = floating;
    header.dataOffset = dataOffset;
    // Samples are padded to whole bytes: 2 channels of 20 bits take 2 * 3 = 6 bytes. Because
    // channels and bits are both at least 1, the divisor below is never 0.
    header.frameBytes = channels * ((bits + 7) / 8);
    const juce::int64 available = std::max<juce::int64>(fileSize - dataOffset, 0) / header.frameBytes;
    // The frame count claimed in COMM is capped by the bytes present after dataOffset.
    header.frames = std::min<juce::int64>(claimedFrames, available);
    return {};
}

// ----- FLAC -----

juce::String ReadFlac(juce::InputStream& in, juce::int64 start, AudioFileHeader& header)
{
    // "fLaC", then the stream information block, which must come first.
    juce::uint8 block[4 + 4 + 34];
    if (!ReadExactly(in, start, block, static_cast<int>(sizeof block)))
        return "its FLAC stream information is cut short";
    const juce::uint8* info = block + 8;
    // The low 7 bits are the block type, where 0 means stream information. The top bit, the
    // last-block flag, is not consulted.
    const int type = block[4] & 0x7f;
    const juce::uint32 length = static_cast<juce::uint32>(block[5]) << 16 | static_cast<juce::uint32>(block[6]) << 8
                                | block[7];
    if (type != 0 || length != 34)
        return "its FLAC stream does not start with its stream information";

    // The rate is a 20-bit field: all of bytes 10 and 11 plus the top nibble of byte 12. The bytes
    // 0A C4 4x (hex) give 0xA000 + 0xC40 + 4 = 0xAC44 = 44100.
    const juce::uint32 rate = static_cast<juce::uint32>(info[10]) << 12 | static_cast<juce::uint32>(info[11]) << 4
                              | info[12] >> 4;
    header.format = AudioFileFormat::flac;
    header.channels = ((info[12] >> 1) & 0x07) + 1; // 1 to 8 by its width
    // A 5-bit field stored as bits minus 1, made of the low bit of byte 12 and the top nibble of
    // byte 13.
    header.bitsPerSample = ((info[12] & 0x01) << 4 | info[13] >> 4) + 1;
    header.sampleRate = rate;
    // A 36-bit total: the low nibble of byte 13 followed by bytes 14 to 17. A value of 0 passes
    // through unchanged.
    header.frames = static_cast<juce::int64>(info[13] & 0x0f) << 32 | static_cast<juce::int64>(ReadU32BE(info + 14));
    if (header.bitsPerSample < 4)
        return "it has " + juce::String(header.bitsPerSample) + "-bit samples; FLAC has 4 to 32";
    return {};
}

// ----- Ogg Vorbis -----

juce::String ReadOgg(juce::InputStream& in, AudioFileHeader& header)
{
    // The first page carries the first stream's identification packet.
    juce::uint8 page[27];
    if (!ReadExactly(in, 0, page, 27))
        return "its first Ogg page is cut short";
    // The segment count comes from the page header; the lacing table follows it at byte 27.
    const int segments = page[26];
    juce::uint8 table[255];
    if (!ReadExactly(in, 27, table, segments))
        return "its first Ogg page is cut short";
    // A packet ends at the first lacing value below 255. If every value is 255, the sum covers
    // only the part of the packet on this page.
    int packetLength = 0;
    for (int i = 0; i < segments; ++i)
    {
        packetLength += table[i];
        if (table[i] < 255)
            break;
    }
    juce::uint8 packet[16];
    // The packet read here starts right after the lacing table. It must hold at least 16 bytes: a
    // type byte, "vorbis", a 32-bit version, a channel byte and a 32-bit rate.
    if (packetLength < 16 || !ReadExactly(in, 27 + segments, packet, 16))
        return "it is an Ogg file without Vorbis audio, which this program does not read";
    if (packet[0] != 1 || std::memcmp(packet + 1, "vorbis", 6) != 0)
        return "it is an Ogg file without Vorbis audio, which this program does not read";

    header.format = AudioFileFormat::oggVorbis;
    // A single byte from 0 to 255; its range is checked by ReadAudioFileHeader.
    header.channels = packet[11];
    header.sampleRate = ReadU32(packet + 12);
    header.bitsPerSample = 0;
    header.floatingPoint = true;
    header.frames = -1;
    if (ReadU32(packet + 7) != 0)
        return "it uses a Vorbis version this program does not read";
    return {};
}

// The size of an ID3v2 tag at the start of a FLAC file (0 without one).
juce::int64 Id3TagSize(const juce::uint8* head)
{
    if (std::memcmp(head, "ID3", 3) != 0)
        return 0;
    // Four 7-bit bytes form a 28-bit size: 00 00 02 01 gives 2 * 128 + 1 = 257.
    const juce::int64 size = (head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f);
    // The 10-byte tag header plus the body, plus 10 more bytes when bit 4 of the flags byte is
    // set.
    return 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
}
} // namespace

juce::String AudioRateText(double rate)
{
    // Whole rates below 1e15 fit an int64 and print without decimals, so 44100.0 gives "44100 Hz"
    // and 22050.5 gives "22050.50 Hz". NaN and infinities take the decimal path.
    if (std::isfinite(rate) && rate == std::floor(rate) && std::abs(rate) < 1e15)
        return juce::String(static_cast<juce::int64>(rate)) + " Hz";
    return juce::String(rate, 2) + " Hz";
}

juce::String CheckRegularFile(const juce::File& file)
{
    // The unknown kind, and any value outside the enum, fall through to the final return.
    switch (platform::KindOfFile(file.getFullPathName().toRawUTF8()))
    {
    case platform::FileKind::regular: return {};
    case platform::FileKind::missing: return "no such file";
    case platform::FileKind::folder: return "it is a folder";
    case platform::FileKind::special: return audiofile::kNotRegularFile;
    case platform::FileKind::unknown: break;
    }
    return "it cannot be examined";
}

juce::String ReadAudioFileHeader(juce::InputStream& in, juce::int64 fileSize, AudioFileHeader& header)
{
    // The header is cleared first, so a refusal from any reader leaves no stale fields.
    header = {};
    juce::uint8 head[12] = {};
    if (fileSize < 12 || !ReadExactly(in, 0, head, 12))
        return kNotAudio;

    juce::String refusal;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((riff || rf64) && std::memcmp(head + 8, "WAVE", 4) == 0)
        refusal = ReadWav(in, fileSize, rf64, header);
    else if (std::memcmp(head, "FORM", 4) == 0
             && (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
        refusal = ReadAiff(in, fileSize, std::memcmp(head + 8, "AIFC", 4) == 0, header);
    else if (std::memcmp(head, "OggS", 4) == 0)
        refusal = ReadOgg(in, header);
    else
    {
        // Anything else is tried as FLAC, which may follow an ID3v2 tag; the fLaC marker is looked
        // for just past that tag.
        const juce::int64 start = Id3TagSize(head);
        juce::uint8 marker[4];
        if (start + 4 > fileSize || !ReadExactly(in, start, marker, 4) || std::memcmp(marker, "fLaC", 4) != 0)
            return kNotAudio;
        refusal = ReadFlac(in, start, header);
    }
    if (refusal.isNotEmpty())
        return refusal;

    if (header.channels < 1 || header.channels > audiofile::kMaxChannels)
        return ChannelRefusal(header.channels);
    // The range test is written negated so that a NaN rate read from an AIFF header is refused.
    if (!(header.sampleRate >= audiofile::kMinimumRate && header.sampleRate <= audiofile::kMaximumRate))
        return "its sample rate of " + AudioRateText(header.sampleRate) + " is outside the "
               + AudioRateText(audiofile::kMinimumRate) + " to " + AudioRateText(audiofile::kMaximumRate)
               + " this program handles";
    // Only WAV and AIFF frame counts are bounded by the file's bytes here. A FLAC count of 0 and
    // the Ogg count of -1 pass.
    if (header.frames == 0 && (header.format == AudioFileFormat::wav || header.format == AudioFileFormat::aiff))
        return "it holds no audio";
    return {};
}

// The file kind is checked before the file is opened, so a FIFO or device is never opened here.
// The stream's total length is passed as fileSize.
juce::String ReadAudioFileHeader(const juce::File& file, AudioFileHeader& header)
{
    header = {};
    if (const juce::String refusal = CheckRegularFile(file); refusal.isNotEmpty())
        return refusal;
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return "it cannot be opened (" + in.getStatus().getErrorMessage() + ")";
    return ReadAudioFileHeader(in, in.getTotalLength(), header);
}
