#pragma once

// The converter's input: a recording opened for reading as one mono signal
// at a rate the recognisers track.
//
// Opening goes through the system's audio file reader
// (modules/dsp/AudioFileReader.h): the header is checked before a single
// sample is read (WAV or RF64, AIFF, FLAC or Ogg Vorbis; 1 to 8 channels; a
// rate from kMinimumRate to kMaximumRate), and the length is held to what
// the file really holds, whatever its header claims.
//
// Reading mixes every channel into one (their mean: a stereo file gives what
// the plug-in makes of a stereo input). A recording whose whole-hertz rate is
// one the recognisers track is read at its own rate; any other rate from
// kMinimumRate to kMaximumRate is resampled to 44.1 kHz by libsoxr at its
// high-quality setting (band-limited, with the anti-aliasing that a rate
// above 44.1 kHz needs). Rates outside that range are refused.
//
// A floating-point recording may hold NaNs or infinities: each is read as a
// silent sample (before the mix and the resampler, which would spread it),
// and counted.

#include "modules/dsp/AudioFileReader.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

struct soxr;

class RecordingInput
{
public:
    static constexpr int kMaxChannels = audiofile::kMaxChannels;
    static constexpr double kMinimumRate = audiofile::kMinimumRate;
    static constexpr double kMaximumRate = audiofile::kMaximumRate;
    static constexpr int kResampledRate = 44100;

    // Null, with one line in `error` saying why, when the file cannot be
    // read as described above.
    static std::unique_ptr<RecordingInput> Open(const juce::File& file, juce::String& error);
    ~RecordingInput();

    RecordingInput(const RecordingInput&) = delete;
    RecordingInput& operator=(const RecordingInput&) = delete;

    double GetFileRate() const { return fileRate; }
    int GetChannels() const { return channels; }
    // The file's frames as far as they are known (what was read, once the
    // recording has ended).
    juce::int64 GetFileFrames() const;
    double GetFileSeconds() const { return static_cast<double>(GetFileFrames()) / fileRate; }

    // The rate of what Read returns: the file's own whole-hertz rate, or
    // 44100 when the file is resampled.
    int GetProcessingRate() const { return processingRate; }
    bool IsResampled() const { return resampler != nullptr; }

    // Fills `mono` with up to `count` frames at the processing rate; returns
    // how many it wrote, 0 once the recording has ended. False from
    // ReadSucceeded after a read error of the underlying reader or of the
    // resampler.
    int Read(float* mono, int count);
    bool ReadSucceeded() const;
    // The share of the file's frames consumed so far, 0 to 1.
    double GetProgress() const;

    // The samples read so far that were NaN or infinite (read as silence),
    // and the file frame of the first; -1 while there is none.
    juce::int64 GetNonFiniteSamples() const { return nonFiniteSamples; }
    juce::int64 GetFirstNonFiniteFrame() const { return firstNonFiniteFrame; }

private:
    RecordingInput() = default;

    // Reads up to `count` file frames from the read position, mixed.
    int ReadFileFrames(float* mono, int count);
    bool StartResampler(juce::String& error);

    std::unique_ptr<AudioFileReader> reader;
    double fileRate = 0.0;
    int channels = 0;
    int processingRate = 0;
    bool readOk = true;
    juce::int64 framesRead = 0;
    juce::int64 nonFiniteSamples = 0;
    juce::int64 firstNonFiniteFrame = -1;

    std::vector<std::vector<float>> channelBuffers;
    std::vector<float*> channelPointers;

    // Resampling: mixed file frames waiting for the resampler.
    soxr* resampler = nullptr;
    std::vector<float> pending;
    size_t pendingStart = 0;
    size_t pendingEnd = 0;
    bool flushed = false;
};
