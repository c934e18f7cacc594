#pragma once

// A WAV recording in place of the live input, for trying the system without
// an instrument: the blocks then feed the engine with the recording, looped,
// instead of the host's input, while the host's MIDI still comes through.
// The controller's API (TonewireInterface::StartRecordingInput,
// ReturnToLiveInput) picks recordings from the user folder "Recordings";
// the audio bridge holds the RecordingPlayback.
//
// A recording is an AudioSystemFile: a memory-mapped WAV reader over the
// whole file (its pages read in when it is opened) and the play position.
//
// The hand-over, and why the audio thread never opens, frees or waits
//   The message thread opens every recording (OpenRecordingInput) and
//   publishes it with one atomic exchange (Play). The audio thread reads the
//   current recording inside a read scope that makes a counter odd; a
//   recording that Play or Service replaced is kept on a retired list until
//   the counter shows that no read can still be using it, and Service frees
//   it on the message thread. The audio thread never changes a reference
//   count.
//   At the end of a pass the audio thread goes on from the start with the
//   mapping it has and tells Service, which opens the file again: a file
//   that can no longer be opened (deleted, replaced by something else) ends
//   the recording input, and the blocks return to the live input; a file
//   that opens takes over at the position the blocks have reached.
//
// Threads
//   message thread  OpenRecordingInput, Play, Stop, Service, GetRecording.
//   audio thread    ReadBlock.
//   any thread      IsPlaying, GetPlayPosition.

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class AudioSystemFile : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AudioSystemFile>;

    AudioSystemFile(std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader, const juce::File& file);

    juce::MemoryMappedAudioFormatReader& GetReader() const noexcept { return *reader; }
    const juce::File& GetFile() const noexcept { return file; }
    // Samples per channel (0 for a negative length).
    juce::int64 GetLength() const noexcept;
    // The play position in samples; 0 when opened.
    int GetPlayPosition() const noexcept { return playPosition.load(std::memory_order_relaxed); }

private:
    friend class RecordingPlayback;

    const std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader; // never null
    const juce::File file;
    std::atomic<int> playPosition { 0 };
    // Set by RecordingPlayback when published.
    std::uint64_t generation = 0;
    bool continuesPass = false; // a re-opening: take over the blocks' position
};

// A new recording of `file` (reference count 0, for the caller to take), or
// null when the file is no WAV file the framework can map (missing, a
// folder, a FIFO or device, an MP3 file, unreadable) or its header fails the
// system's check of audio files (modules/dsp/AudioFileHeader.h).
AudioSystemFile::Ptr OpenRecordingInput(const juce::File& file);

class RecordingPlayback
{
public:
    static constexpr int kMaxBlock = 256;

    RecordingPlayback();
    // Releases the recording; only when no block runs any more.
    ~RecordingPlayback();

    RecordingPlayback(const RecordingPlayback&) = delete;
    RecordingPlayback& operator=(const RecordingPlayback&) = delete;

    // Makes `recording` the input, from its play position; null returns to
    // the live input.
    void Play(AudioSystemFile::Ptr recording);
    void Stop() { Play(nullptr); }
    AudioSystemFile::Ptr GetRecording() const;
    bool IsPlaying() const noexcept { return current.load() != nullptr; }
    // The play position after the last block; -1 for the live input.
    int GetPlayPosition() const noexcept { return IsPlaying() ? lastPosition.load(std::memory_order_relaxed) : -1; }

    // The controller's tick: re-opens the recording after a pass ended (or
    // ends the recording input when it cannot) and frees the recordings no
    // block reads any more.
    void Service();

    // Audio thread: the next `n` samples (at most kMaxBlock) of the
    // recording in two channels, or null for the live input. `position`
    // receives the play position after the block: it advances by n and
    // returns to 0 once it has passed the recording's length.
    const juce::AudioBuffer<float>* ReadBlock(int n, int& position) noexcept;

private:
    void Retire(AudioSystemFile* recording); // takes over the list's reference
    void FreeRetired();

    std::atomic<AudioSystemFile*> current { nullptr }; // holds one reference
    std::atomic<std::uint64_t> readCounter { 0 };      // odd while the audio thread reads
    std::atomic<bool> passEnded { false };
    std::atomic<int> lastPosition { 0 };
    std::uint64_t nextGeneration = 1; // message thread

    // Audio thread only.
    std::uint64_t audioGeneration = 0;
    int audioPosition = 0;
    juce::AudioBuffer<float> block;

    // Message thread only: replaced recordings and the counter seen after the swap.
    std::vector<std::pair<AudioSystemFile::Ptr, std::uint64_t>> retired;
};
