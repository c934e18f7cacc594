#pragma once

// The one check of an audio file's header, made before any decoder sees the
// file: recordings (the converter's input, the plug-in's "Recordings"),
// cabinet and reverb impulses and reference cabinets all pass through it.
//
// The file must be a regular file (a FIFO, a device or a socket could stall
// the reader for ever, so they are refused before anything opens them).
// Its header is read here, not by the decoder, and every field is checked
// against what the system reads:
//   WAV (RIFF or RF64): integer samples of 8, 16, 24 or 32 bits or
//     floating-point samples of 32 or 64 bits (plain or extensible header),
//     a frame size that matches; the chunks are walked here.
//   AIFF and AIFF-C: integer samples of 8 to 32 bits (AIFF-C "NONE", "twos"
//     or "sowt") or floating-point samples of 32 or 64 bits ("fl32",
//     "fl64").
//   FLAC: the stream information block (channels, bits, rate, length).
//   Ogg Vorbis: the identification header of the first stream.
// and for all of them 1 to kMaxChannels channels and a rate from
// kMinimumRate to kMaximumRate. For WAV and AIFF the length is held to what
// the file's bytes can hold, whatever the header claims; a FLAC or Ogg
// length is only the header's claim (or unknown), which the decoder holds to
// the frames it really finds (AudioFileReader).
//
// Failures are one line without the file's name, for the caller to put
// after it: "it has 65535 channels; this program reads 1 to 8".
//
// Threads: any thread but the audio thread (files, texts).

#include <juce_core/juce_core.h>

#include <cstdint>

namespace audiofile
{
constexpr int kMaxChannels = 8;
constexpr double kMinimumRate = 1000.0;
constexpr double kMaximumRate = 768000.0;
constexpr const char* kNotRegularFile = "it is not a regular file (a FIFO, device or socket)";
} // namespace audiofile

enum class AudioFileFormat
{
    wav,
    aiff,
    flac,
    oggVorbis,
};

struct AudioFileHeader
{
    AudioFileFormat format = AudioFileFormat::wav;
    bool rf64 = false;
    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0; // 0 for Ogg Vorbis, which has none
    bool floatingPoint = false;
    // WAV and AIFF: the frames the file's data can hold (never more than the
    // header claims). FLAC: the header's claim, 0 when it gives none. Ogg
    // Vorbis: -1 (only decoding tells).
    juce::int64 frames = 0;
    // WAV and AIFF: where the samples start and the bytes of one frame.
    juce::int64 dataOffset = 0;
    int frameBytes = 0;
};

// The empty text when `file` (after following links) is a regular file,
// else why not: "no such file", "it is a folder", "it is not a regular file
// (a FIFO, device or socket)".
juce::String CheckRegularFile(const juce::File& file);

// Reads and checks the header of `file`; the empty text with `header`
// filled, or the one-line reason.
juce::String ReadAudioFileHeader(const juce::File& file, AudioFileHeader& header);

// The same for a file already open as `in` (`fileSize` its size in bytes),
// without the regular-file check.
juce::String ReadAudioFileHeader(juce::InputStream& in, juce::int64 fileSize, AudioFileHeader& header);

// "44100 Hz" for a whole rate, else with two decimals.
juce::String AudioRateText(double rate);
