#pragma once

// Audio files as the framework's writers make them, then edited byte by byte
// into what a broken or crafted file holds: for the tests of the readers of
// recordings and impulses.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>

namespace crafted
{
// A 441 Hz sine at 44.1 kHz, channel c at level / (c + 1).
inline juce::AudioBuffer<float> Tone(int channels, int frames, float level = 0.5f)
{
    juce::AudioBuffer<float> audio(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample(c, i, level / static_cast<float>(c + 1)
                                      * std::sin(2.0f * juce::MathConstants<float>::pi * static_cast<float>(i) / 100.0f));
    return audio;
}

// The bytes `format`'s writer makes of `audio`.
inline juce::MemoryBlock Encode(juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits,
                                int quality = 0)
{
    juce::MemoryBlock bytes;
    auto* stream = new juce::MemoryOutputStream(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream, rate, static_cast<unsigned int>(audio.getNumChannels()), bits, {}, quality));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    writer.reset(); // finishes the header and flushes the stream into `bytes`
    return bytes;
}

inline juce::MemoryBlock Wav(const juce::AudioBuffer<float>& audio, double rate = 44100, int bits = 16)
{
    juce::WavAudioFormat format;
    return Encode(format, audio, rate, bits);
}

inline juce::MemoryBlock Aiff(const juce::AudioBuffer<float>& audio, double rate = 44100, int bits = 16)
{
    juce::AiffAudioFormat format;
    return Encode(format, audio, rate, bits);
}

inline juce::MemoryBlock Flac(const juce::AudioBuffer<float>& audio, double rate = 44100, int bits = 16)
{
    juce::FlacAudioFormat format;
    return Encode(format, audio, rate, bits);
}

inline juce::MemoryBlock Ogg(const juce::AudioBuffer<float>& audio, double rate = 44100)
{
    juce::OggVorbisAudioFormat format;
    return Encode(format, audio, rate, 16, 4);
}

// The offset of the body of the first chunk `id` of a RIFF or AIFF file (big
// endian sizes for AIFF); -1 when there is none.
inline int FindChunk(const juce::MemoryBlock& file, const char* id, bool bigEndian)
{
    const auto* bytes = static_cast<const juce::uint8*>(file.getData());
    for (size_t at = 12; at + 8 <= file.getSize();)
    {
        const juce::uint32 size = bigEndian ? juce::ByteOrder::bigEndianInt(bytes + at + 4)
                                            : juce::ByteOrder::littleEndianInt(bytes + at + 4);
        if (std::memcmp(bytes + at, id, 4) == 0)
            return static_cast<int>(at + 8);
        at += 8 + size + (size & 1);
    }
    return -1;
}

inline void PutLE(juce::MemoryBlock& file, int at, juce::uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        file[static_cast<size_t>(at + i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

inline void PutBE(juce::MemoryBlock& file, int at, juce::uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        file[static_cast<size_t>(at + i)] = static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xff);
}

// WAV format fields.
inline void SetWavChannels(juce::MemoryBlock& wav, int channels)
{
    PutLE(wav, FindChunk(wav, "fmt ", false) + 2, static_cast<juce::uint64>(channels), 2);
}
inline void SetWavRate(juce::MemoryBlock& wav, juce::uint32 rate)
{
    PutLE(wav, FindChunk(wav, "fmt ", false) + 4, rate, 4);
}
inline void SetWavDataSize(juce::MemoryBlock& wav, juce::uint32 size)
{
    PutLE(wav, FindChunk(wav, "data", false) - 4, size, 4);
}

// `file` with a chunk `id` holding `body` put just before its first chunk
// `before`, padded to an even length as the format asks, and the outer
// chunk's size made to match (big endian sizes for AIFF).
inline juce::MemoryBlock InsertChunk(const juce::MemoryBlock& file, const char* before, const char* id,
                                     const juce::MemoryBlock& body, bool bigEndian)
{
    const auto at = static_cast<size_t>(FindChunk(file, before, bigEndian) - 8);
    juce::MemoryBlock chunk(id, 4);
    chunk.append("\0\0\0\0", 4);
    chunk.append(body.getData(), body.getSize());
    if ((body.getSize() & 1) != 0)
        chunk.append("", 1);
    const auto* bytes = static_cast<const char*>(file.getData());
    juce::MemoryBlock result(bytes, at);
    result.append(chunk.getData(), chunk.getSize());
    result.append(bytes + at, file.getSize() - at);
    const auto put = bigEndian ? PutBE : PutLE;
    put(result, static_cast<int>(at + 4), body.getSize(), 4);
    put(result, 4, result.getSize() - 8, 4);
    return result;
}

// The AIFF common chunk's channel count.
inline void SetAiffChannels(juce::MemoryBlock& aiff, int channels)
{
    PutBE(aiff, FindChunk(aiff, "COMM", true), static_cast<juce::uint64>(channels), 2);
}

// FLAC stream information: it follows "fLaC" and its block header (byte 8).
constexpr int kFlacInfo = 8;
inline void SetFlacChannels(juce::MemoryBlock& flac, int channels)
{
    auto& byte = reinterpret_cast<juce::uint8*>(flac.getData())[kFlacInfo + 12];
    byte = static_cast<juce::uint8>((byte & ~0x0e) | ((channels - 1) & 0x07) << 1);
}
inline void SetFlacTotalSamples(juce::MemoryBlock& flac, juce::uint64 total)
{
    auto* info = reinterpret_cast<juce::uint8*>(flac.getData()) + kFlacInfo;
    info[13] = static_cast<juce::uint8>((info[13] & 0xf0) | ((total >> 32) & 0x0f));
    PutBE(flac, kFlacInfo + 14, total & 0xffffffffu, 4);
}
// "fLaC" and every metadata block, without a single audio frame.
inline juce::MemoryBlock FlacMetadataOnly(const juce::MemoryBlock& flac)
{
    const auto* bytes = static_cast<const juce::uint8*>(flac.getData());
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= flac.getSize();)
    {
        last = (bytes[at] & 0x80) != 0;
        at += 4 + (static_cast<size_t>(bytes[at + 1]) << 16 | static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3]);
    }
    return juce::MemoryBlock(bytes, std::min(at, flac.getSize()));
}

inline juce::MemoryBlock Cut(const juce::MemoryBlock& file, size_t bytes)
{
    return juce::MemoryBlock(file.getData(), std::min(bytes, file.getSize()));
}
} // namespace crafted
