/*
 * Turns an audio file into one mono stream at a rate the recognisers track. Open picks the path
 * once: a whole-hertz rate that IsTrackingRate accepts is read directly, and any other rate starts
 * a soxr resampler. Read pulls chunks through ReadFileFrames, which silences non-finite samples
 * and averages the channels. When resampling, mixed frames the resampler has not yet taken wait in
 * pending between calls until the file ends and the resampler is flushed.
 */
#include "tools/RecordingInput.h"

#include "platform/VectorOps.h"
#include "recognition/RecognitionProcessor.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kChunkFrames = 4096; // file frames read and mixed at a time
} // namespace

std::unique_ptr<RecordingInput> RecordingInput::Open(const juce::File& file, juce::String& error)
{
    std::unique_ptr<AudioFileReader> reader = AudioFileReader::Open(file, error);
    if (reader == nullptr)
        return nullptr;

    std::unique_ptr<RecordingInput> input(new RecordingInput());
    input->fileRate = reader->GetSampleRate();
    input->channels = reader->GetChannels();
    input->reader = std::move(reader);
    input->channelBuffers.assign(static_cast<size_t>(input->channels), std::vector<float>(kChunkFrames));
    for (auto& buffer : input->channelBuffers)
        input->channelPointers.push_back(buffer.data());

    // Rounded to whole hertz: 44099.6 gives floor(44100.1) = 44100, which is then read without
    // resampling if it is tracked.
    const int wholeRate = static_cast<int>(std::floor(input->fileRate + 0.5));
    if (IsTrackingRate(wholeRate))
        input->processingRate = wholeRate;
    else if (!input->StartResampler(error))
        return nullptr;
    return input;
}

RecordingInput::~RecordingInput()
{
    if (resampler != nullptr)
        soxr_delete(resampler);
}

bool RecordingInput::StartResampler(juce::String& error)
{
    soxr_error_t failure = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One channel, because the resampler only ever sees the mix that ReadFileFrames makes.
    resampler = soxr_create(fileRate, kResampledRate, 1, &failure, &io, &quality, nullptr);
    if (resampler == nullptr || failure != nullptr)
    {
        error = "its sample rate of " + AudioRateText(fileRate) + " cannot be resampled ("
                + juce::String(failure != nullptr ? failure : "no resampler") + ")";
        return false;
    }
    processingRate = kResampledRate;
    pending.resize(kChunkFrames);
    return true;
}

int RecordingInput::ReadFileFrames(float* mono, int count)
{
    const int frames = reader->Read(channelPointers.data(), std::min(count, kChunkFrames));
    if (frames <= 0)
        return 0;

    // NaNs and infinities become silence before they are mixed.
    const bool noneYet = nonFiniteSamples == 0;
    // The scan runs only until the first non-finite sample is found. `first` narrows across
    // channels so the earliest frame wins: channel 0 bad at 40 and channel 1 at 12 gives 12.
    int first = frames;
    for (auto& buffer : channelBuffers)
    {
        if (noneYet)
            for (int i = 0; i < first; ++i)
                if (!std::isfinite(buffer[static_cast<size_t>(i)]))
                {
                    first = i;
                    break;
                }
        nonFiniteSamples +=
            static_cast<juce::int64>(vec::ZeroNonFinite(buffer.data(), static_cast<std::size_t>(frames)));
    }
    if (noneYet && first < frames)
        firstNonFiniteFrame = framesRead + first;
    framesRead += frames;

    const float scale = 1.0f / static_cast<float>(channels);
    for (int i = 0; i < frames; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += channelBuffers[static_cast<size_t>(c)][static_cast<size_t>(i)];
        mono[i] = channels == 1 ? sum : sum * scale;
    }
    return frames;
}

int RecordingInput::Read(float* mono, int count)
{
    if (resampler == nullptr)
    {
        int written = 0;
        // One reader call returns at most a chunk, so this loops until `count` is met or the
        // reader gives nothing.
        while (written < count)
        {
            const int got = ReadFileFrames(mono + written, count - written);
            if (got == 0)
                break;
            written += got;
        }
        return written;
    }

    int written = 0;
    while (written < count && !(flushed && pendingStart == pendingEnd))
    {
        // New file frames are fetched only once the last chunk is used up. After the file ends,
        // the range stays empty and the null input drains the resampler.
        if (pendingStart == pendingEnd && !flushed)
        {
            pendingStart = 0;
            pendingEnd = static_cast<size_t>(ReadFileFrames(pending.data(), kChunkFrames));
        }
        const bool endOfInput = pendingStart == pendingEnd;
        size_t consumed = 0;
        size_t produced = 0;
        // Null input tells the resampler that the input has ended: it then
        // hands out what it still holds.
        const soxr_error_t failure =
            soxr_process(resampler, endOfInput ? nullptr : pending.data() + pendingStart, pendingEnd - pendingStart,
                         &consumed, mono + written, static_cast<size_t>(count - written), &produced);
        if (failure != nullptr)
        {
            // A failure ends the stream: `flushed` with an empty pending makes this and every
            // later call return what it has, and ReadSucceeded reports false.
            readOk = false;
            flushed = true;
            pendingStart = pendingEnd;
            break;
        }
        pendingStart += consumed;
        written += static_cast<int>(produced);
        // The flush is over once an end-of-input call yields nothing more.
        if (endOfInput && produced == 0)
            flushed = true;
    }
    return written;
}

juce::int64 RecordingInput::GetFileFrames() const
{
    return reader->GetLength();
}

bool RecordingInput::ReadSucceeded() const
{
    return readOk && reader->ReadSucceeded();
}

double RecordingInput::GetProgress() const
{
    // Goes by the reader's position, so frames still held in pending or in the resampler already
    // count as consumed.
    return static_cast<double>(reader->GetPosition()) / static_cast<double>(reader->GetLength());
}
