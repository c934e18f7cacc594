#pragma once

// Reads the samples of an audio file whose header passed the system's own
// check (AudioFileHeader.h): the converter's recordings, cabinet and reverb
// impulses, reference cabinets.
//
// The samples are decoded by libsndfile, a decoder that is fuzzed upstream
// continuously, and never by a decoder that trusts the header more than the
// data: the file is opened once, checked as a regular file on that same
// descriptor, and libsndfile must find in it the format, channels and rate
// that the header check found, or the file is refused. Lengths are held to
// what is really there: a WAV or AIFF length to what its bytes hold, a FLAC
// or Ogg Vorbis length to the frames that decode (a header may claim hours
// that the file does not hold; reading ends where the frames end). A file
// whose first frame does not decode holds no audio and is refused at Open.
//
// Threads: any thread but the audio thread (files, allocation); one reader
// is used by one thread at a time.

#include "modules/dsp/AudioFileHeader.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

struct sf_private_tag;

class AudioFileReader
{
public:
    // Null, with the one-line reason in `error`, when the file is refused.
    static std::unique_ptr<AudioFileReader> Open(const juce::File& file, juce::String& error);
    ~AudioFileReader();

    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    const AudioFileHeader& GetHeader() const noexcept { return header; }
    int GetChannels() const noexcept { return header.channels; }
    double GetSampleRate() const noexcept { return header.sampleRate; }

    // The frames the file holds as far as is known: what its header or the
    // decoder expects until reading ends early, then what was read. Never
    // below the frames read so far; at least 1.
    juce::int64 GetLength() const noexcept { return length; }
    juce::int64 GetPosition() const noexcept { return position; }

    // Reads up to `count` frames from the read position into `channels`
    // (GetChannels() arrays of at least `count` floats each); returns the
    // frames read, 0 once the file has ended. A decoding error ends the file
    // too, and ReadSucceeded then says false.
    int Read(float* const* channels, int count);
    bool ReadSucceeded() const noexcept { return readOk; }

private:
    AudioFileReader() = default;
    int Decode(float* interleaved, int count);
    void EndAt(juce::int64 frames);

    AudioFileHeader header;
    sf_private_tag* file = nullptr;
    int descriptor = -1;
    juce::int64 length = 0;
    juce::int64 limit = -1; // the frames the data may hold, -1: up to the decoder
    juce::int64 position = 0;     // frames handed out by Read
    juce::int64 decodedFrames = 0; // frames taken from the decoder
    bool ended = false;
    bool readOk = true;
    std::vector<float> interleaved;
    std::vector<float> firstFrame; // decoded at Open, handed out by the first Read
    bool firstFramePending = false;
};
