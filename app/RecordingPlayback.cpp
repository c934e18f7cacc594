#include "app/RecordingPlayback.h"

#include "engine/ThreadContracts.h"
#include "modules/dsp/AudioFileHeader.h"

#include <algorithm>

AudioSystemFile::AudioSystemFile(std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped, const juce::File& source)
    : reader(std::move(mapped)), file(source)
{
}

juce::int64 AudioSystemFile::GetLength() const noexcept
{
    // What the mapping holds: a header may claim more than the file has.
    return std::max<juce::int64>(0, std::min(reader->lengthInSamples, reader->getMappedSection().getEnd()));
}

AudioSystemFile::Ptr OpenRecordingInput(const juce::File& file)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    // The system's own header check first (a regular WAV file of 1 to 8
    // channels at a rate it handles); the framework's reader must then
    // understand the header as the check did.
    AudioFileHeader header;
    if (ReadAudioFileHeader(file, header).isNotEmpty() || header.format != AudioFileFormat::wav)
        return nullptr;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader(wav.createMemoryMappedReader(file));
    if (reader == nullptr || static_cast<int>(reader->numChannels) != header.channels
        || static_cast<int>(reader->bitsPerSample) != header.bitsPerSample
        || reader->usesFloatingPointData != header.floatingPoint || reader->sampleRate != header.sampleRate)
        return nullptr;
    // However long the header says the data is, it ends with the file.
    reader->lengthInSamples = header.frames;
    if (!reader->mapSectionOfFile({ 0, header.frames }))
        return nullptr;

    // Every page read in here, so that the blocks never wait for the disk.
    const juce::Range<juce::int64> mapped = reader->getMappedSection();
    const int bytesPerFrame = static_cast<int>(reader->numChannels) * reader->bitsPerSample / 8;
    const juce::int64 step = std::max<juce::int64>(1, 4096 / std::max(1, bytesPerFrame));
    for (juce::int64 sample = mapped.getStart(); sample < mapped.getEnd(); sample += step)
        reader->touchSample(sample);

    return new AudioSystemFile(std::move(reader), file);
}

RecordingPlayback::RecordingPlayback()
{
    // Sized here so that the audio thread never allocates for it.
    block.setSize(2, kMaxBlock);
}

RecordingPlayback::~RecordingPlayback()
{
    if (AudioSystemFile* recording = current.exchange(nullptr))
        recording->decReferenceCount();
    retired.clear();
}

void RecordingPlayback::Play(AudioSystemFile::Ptr recording)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    AudioSystemFile* incoming = recording.get();
    if (incoming != nullptr)
    {
        incoming->generation = nextGeneration++;
        incoming->incReferenceCount(); // the reference `current` holds
    }
    Retire(current.exchange(incoming));
    FreeRetired();
}

AudioSystemFile::Ptr RecordingPlayback::GetRecording() const
{
    // Only the message thread replaces it, so it stays alive meanwhile.
    return current.load();
}

void RecordingPlayback::Service()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (passEnded.exchange(false))
    {
        if (AudioSystemFile* playing = current.load())
        {
            const AudioSystemFile::Ptr reopened = OpenRecordingInput(playing->GetFile());
            if (reopened != nullptr)
                reopened->continuesPass = true;
            // A file that can no longer be opened ends the recording input.
            Play(reopened);
        }
    }
    FreeRetired();
}

void RecordingPlayback::Retire(AudioSystemFile* recording)
{
    if (recording == nullptr)
        return;
    AudioSystemFile::Ptr owned(recording);
    recording->decReferenceCount(); // `owned` now holds the reference `current` held
    retired.emplace_back(std::move(owned), readCounter.load());
}

void RecordingPlayback::FreeRetired()
{
    const std::uint64_t now = readCounter.load();
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [now](const auto& entry) { return entry.second % 2 == 0 || entry.second != now; }),
                  retired.end());
}

const juce::AudioBuffer<float>* RecordingPlayback::ReadBlock(int n, int& position) noexcept
{
    position = -1;
    if (n < 0 || n > kMaxBlock)
        return nullptr;

    readCounter.fetch_add(1); // odd: a read is going on
    AudioSystemFile* recording = current.load();
    if (recording == nullptr)
    {
        readCounter.fetch_add(1);
        return nullptr;
    }

    const juce::int64 length = recording->GetLength();
    if (recording->generation != audioGeneration)
    {
        // A re-opened file takes over where the blocks are.
        if (recording->continuesPass && audioGeneration != 0)
            recording->playPosition.store(audioPosition <= length ? audioPosition : 0, std::memory_order_relaxed);
        audioGeneration = recording->generation;
    }

    int next = recording->playPosition.load(std::memory_order_relaxed);
    block.setSize(2, n, false, false, true);
    block.clear();
    recording->reader->read(&block, 0, n, next, true, true);
    next += n;
    if (next > length)
    {
        next = 0;
        passEnded.store(true);
    }
    recording->playPosition.store(next, std::memory_order_relaxed);
    readCounter.fetch_add(1); // even: the recording is no longer read

    audioPosition = next;
    lastPosition.store(next, std::memory_order_relaxed);
    position = next;
    return &block;
}
