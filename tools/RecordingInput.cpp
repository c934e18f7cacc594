#include "tools/RecordingInput.h"

#include "recognition/RecognitionProcessor.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kChunkFrames = 4096; // file frames read and mixed at a time

juce::String RateText(double rate)
{
    if (std::isfinite(rate) && rate == std::floor(rate) && std::abs(rate) < 1e15)
        return juce::String(static_cast<juce::int64>(rate)) + " Hz";
    return juce::String(rate, 2) + " Hz";
}

bool CheckRate(double rate, juce::String& error)
{
    if (rate >= RecordingInput::kMinimumRate && rate <= RecordingInput::kMaximumRate)
        return true;
    error = "its sample rate of " + RateText(rate) + " is outside the " + RateText(RecordingInput::kMinimumRate)
            + " to " + RateText(RecordingInput::kMaximumRate) + " this program handles";
    return false;
}

// What the walk of a WAV file's chunks found.
struct WavLayout
{
    bool rf64 = false;
    bool hasFormat = false;
    bool hasData = false;
    int formatTag = 0; // 1 integer PCM, 3 floating point (also from an extensible header)
    int channels = 0;
    juce::uint32 sampleRate = 0;
    int blockAlign = 0;
    int bitsPerSample = 0;
    juce::int64 dataOffset = 0;
    juce::uint64 declaredDataBytes = 0;
    juce::uint64 ds64DataBytes = 0;
};

juce::uint32 ReadU32(const juce::uint8* p)
{
    return static_cast<juce::uint32>(p[0]) | static_cast<juce::uint32>(p[1]) << 8
           | static_cast<juce::uint32>(p[2]) << 16 | static_cast<juce::uint32>(p[3]) << 24;
}

int ReadU16(const juce::uint8* p)
{
    return p[0] | p[1] << 8;
}

juce::uint64 ReadU64(const juce::uint8* p)
{
    return static_cast<juce::uint64>(ReadU32(p)) | static_cast<juce::uint64>(ReadU32(p + 4)) << 32;
}

bool ReadExactly(juce::InputStream& in, juce::int64 position, void* destination, int bytes)
{
    return in.setPosition(position) && in.read(destination, bytes) == bytes;
}

// The GUID tail that every standard extensible sub-format shares.
constexpr juce::uint8 kSubFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

// Walks the chunks of a RIFF or RF64 WAVE file. False (with `isWav` set)
// when the header is broken; `isWav` false when the file is no WAV at all.
bool WalkWavChunks(juce::InputStream& in, juce::int64 fileSize, WavLayout& layout, bool& isWav,
                   juce::String& error)
{
    juce::uint8 head[12];
    isWav = false;
    if (fileSize < 12 || !ReadExactly(in, 0, head, 12))
        return false;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0;
    layout.rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((!riff && !layout.rf64) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    isWav = true;

    // Every chunk moves the walk on by at least its 8 header bytes, so the
    // walk ends within the file.
    juce::int64 offset = 12;
    while (offset + 8 <= fileSize && !(layout.hasData && layout.hasFormat))
    {
        juce::uint8 chunk[8];
        if (!ReadExactly(in, offset, chunk, 8))
            break;
        const juce::uint32 size = ReadU32(chunk + 4);
        const juce::int64 body = offset + 8;

        if (std::memcmp(chunk, "ds64", 4) == 0 && layout.rf64)
        {
            juce::uint8 ds64[16];
            if (size < 16 || !ReadExactly(in, body, ds64, 16))
            {
                error = "its RF64 size chunk is cut short";
                return false;
            }
            layout.ds64DataBytes = ReadU64(ds64 + 8);
        }
        else if (std::memcmp(chunk, "fmt ", 4) == 0 && !layout.hasFormat)
        {
            juce::uint8 fmt[40] = {};
            const int length = static_cast<int>(std::min<juce::uint32>(size, 40));
            if (size < 16 || !ReadExactly(in, body, fmt, length))
            {
                error = "its format chunk is cut short";
                return false;
            }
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
                layout.formatTag = standard ? ReadU16(fmt + 24) : -1;
            }
        }
        else if (std::memcmp(chunk, "data", 4) == 0 && !layout.hasData)
        {
            layout.hasData = true;
            layout.dataOffset = body;
            layout.declaredDataBytes = layout.rf64 && size == 0xffffffffu ? layout.ds64DataBytes : size;
        }
        offset = body + static_cast<juce::int64>(size) + (size & 1);
    }

    if (!layout.hasFormat)
        error = "it has no format chunk";
    else if (!layout.hasData)
        error = "it has no audio data chunk";
    return error.isEmpty();
}

// Checks what a WAV header describes against what this program reads.
bool CheckWavLayout(const WavLayout& layout, juce::String& error)
{
    const int bits = layout.bitsPerSample;
    if (layout.formatTag != 1 && layout.formatTag != 3)
    {
        error = layout.formatTag < 0 ? juce::String("it uses a WAV encoding this program does not read")
                                     : "it uses the WAV encoding 0x" + juce::String::toHexString(layout.formatTag)
                                           + ", which this program does not read";
        return false;
    }
    if (layout.channels < 1 || layout.channels > RecordingInput::kMaxChannels)
    {
        error = "it has " + juce::String(layout.channels) + " channels; this program reads 1 to "
                + juce::String(RecordingInput::kMaxChannels);
        return false;
    }
    const bool integerBits = layout.formatTag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatBits = layout.formatTag == 3 && (bits == 32 || bits == 64);
    if (!integerBits && !floatBits)
    {
        error = "it has " + juce::String(bits) + "-bit " + (layout.formatTag == 3 ? "floating-point" : "integer")
                + " samples; this program reads 8, 16, 24 or 32-bit integer and 32 or 64-bit floating-point samples";
        return false;
    }
    if (layout.blockAlign != layout.channels * bits / 8)
    {
        error = "its frame size (" + juce::String(layout.blockAlign) + " bytes) does not match "
                + juce::String(layout.channels) + " channels of " + juce::String(bits) + " bits";
        return false;
    }
    return CheckRate(layout.sampleRate, error);
}

// 64-bit floating-point WAV data, which the framework's WAV reader does not
// read, converted to 32-bit floats.
class Float64WavReader : public juce::AudioFormatReader
{
public:
    Float64WavReader(juce::InputStream* stream, const WavLayout& layout, juce::int64 frames)
        : juce::AudioFormatReader(stream, "WAV file"), dataOffset(layout.dataOffset)
    {
        sampleRate = layout.sampleRate;
        bitsPerSample = 64;
        lengthInSamples = frames;
        numChannels = static_cast<unsigned int>(layout.channels);
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength(destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                          numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        const int frameBytes = static_cast<int>(numChannels) * 8;
        if (!input->setPosition(dataOffset + startSampleInFile * frameBytes))
            return false;
        std::vector<juce::uint8> bytes(static_cast<size_t>(std::min(numSamples, kChunkFrames) * frameBytes));
        while (numSamples > 0)
        {
            const int frames = std::min(numSamples, kChunkFrames);
            const int wanted = frames * frameBytes;
            const int got = input->read(bytes.data(), wanted);
            if (got < wanted)
                std::fill(bytes.begin() + std::max(got, 0), bytes.begin() + wanted, juce::uint8 { 0 });
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destSamples[c] == nullptr)
                    continue;
                float* out = reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer;
                if (c >= static_cast<int>(numChannels))
                {
                    std::fill(out, out + frames, 0.0f);
                    continue;
                }
                for (int i = 0; i < frames; ++i)
                {
                    const juce::uint64 word = ReadU64(bytes.data() + i * frameBytes + c * 8);
                    double value;
                    std::memcpy(&value, &word, sizeof value);
                    out[i] = static_cast<float>(value);
                }
            }
            startOffsetInDestBuffer += frames;
            numSamples -= frames;
        }
        return true;
    }

private:
    const juce::int64 dataOffset;
};

// A WAV file: our own header walk first, then the reader.
std::unique_ptr<juce::AudioFormatReader> OpenWav(const juce::File& file, juce::InputStream& probe,
                                                 juce::int64 fileSize, bool& isWav, juce::String& error)
{
    WavLayout layout;
    if (!WalkWavChunks(probe, fileSize, layout, isWav, error) || !CheckWavLayout(layout, error))
        return nullptr;

    // However large the header says the data is, it ends with the file.
    const juce::uint64 available = static_cast<juce::uint64>(std::max<juce::int64>(fileSize - layout.dataOffset, 0));
    const juce::uint64 bytes = std::min(layout.declaredDataBytes, available);
    const juce::int64 frames = static_cast<juce::int64>(bytes / static_cast<juce::uint64>(layout.blockAlign));

    std::unique_ptr<juce::AudioFormatReader> reader;
    if (layout.formatTag == 3 && layout.bitsPerSample == 64)
    {
        auto stream = file.createInputStream();
        if (stream != nullptr)
            reader = std::make_unique<Float64WavReader>(stream.release(), layout, frames);
    }
    else
    {
        reader.reset(juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
        // The framework's reader must have understood the header as we did.
        if (reader != nullptr
            && (static_cast<int>(reader->numChannels) != layout.channels
                || static_cast<int>(reader->bitsPerSample) != layout.bitsPerSample))
            reader.reset();
    }
    if (reader == nullptr)
    {
        error = "its WAV header is not one this program can read";
        return nullptr;
    }
    reader->lengthInSamples = frames;
    return reader;
}

// Any other format the framework reads, with the same limits.
std::unique_ptr<juce::AudioFormatReader> OpenOther(const juce::File& file, juce::int64 fileSize, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        error = "it is not an audio file this program can read (WAV, AIFF, FLAC or Ogg Vorbis)";
        return nullptr;
    }
    const int channels = static_cast<int>(reader->numChannels);
    if (channels < 1 || channels > RecordingInput::kMaxChannels)
    {
        error = "it has " + juce::String(channels) + " channels; this program reads 1 to "
                + juce::String(RecordingInput::kMaxChannels);
        return nullptr;
    }
    const int bits = static_cast<int>(reader->bitsPerSample);
    if (bits < 1 || bits > 32)
    {
        error = "it has " + juce::String(bits) + "-bit samples, which this program does not read";
        return nullptr;
    }
    if (reader->getFormatName().startsWithIgnoreCase("AIFF"))
    {
        const juce::int64 frameBytes = channels * ((bits + 7) / 8);
        reader->lengthInSamples = std::min(reader->lengthInSamples, fileSize / frameBytes);
    }
    return reader;
}

} // namespace

std::unique_ptr<RecordingInput> RecordingInput::Open(const juce::File& file, juce::String& error)
{
    error = {};
    juce::FileInputStream probe(file);
    if (probe.failedToOpen())
    {
        error = "it cannot be opened (" + probe.getStatus().getErrorMessage() + ")";
        return nullptr;
    }
    const juce::int64 fileSize = probe.getTotalLength();

    bool isWav = false;
    std::unique_ptr<juce::AudioFormatReader> reader = OpenWav(file, probe, fileSize, isWav, error);
    if (!isWav)
        reader = OpenOther(file, fileSize, error);
    if (reader == nullptr)
        return nullptr;

    const double rate = reader->sampleRate;
    if (!CheckRate(rate, error))
        return nullptr;
    if (reader->lengthInSamples <= 0)
    {
        error = "it holds no audio";
        return nullptr;
    }

    std::unique_ptr<RecordingInput> input(new RecordingInput());
    input->fileRate = rate;
    input->channels = static_cast<int>(reader->numChannels);
    input->fileFrames = reader->lengthInSamples;
    input->reader = std::move(reader);
    input->channelBuffers.assign(static_cast<size_t>(input->channels), std::vector<float>(kChunkFrames));
    for (auto& buffer : input->channelBuffers)
        input->channelPointers.push_back(buffer.data());

    const int wholeRate = static_cast<int>(std::floor(rate + 0.5));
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
    resampler = soxr_create(fileRate, kResampledRate, 1, &failure, &io, &quality, nullptr);
    if (resampler == nullptr || failure != nullptr)
    {
        error = "its sample rate of " + RateText(fileRate) + " cannot be resampled ("
                + juce::String(failure != nullptr ? failure : "no resampler") + ")";
        return false;
    }
    processingRate = kResampledRate;
    pending.resize(kChunkFrames);
    return true;
}

int RecordingInput::ReadFileFrames(float* mono, int count)
{
    const int frames = static_cast<int>(std::min<juce::int64>({ count, kChunkFrames, fileFrames - readPosition }));
    if (frames <= 0)
        return 0;
    if (!reader->read(channelPointers.data(), channels, readPosition, frames))
        readOk = false;
    readPosition += frames;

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
            readOk = false;
            flushed = true;
            pendingStart = pendingEnd;
            break;
        }
        pendingStart += consumed;
        written += static_cast<int>(produced);
        if (endOfInput && produced == 0)
            flushed = true;
    }
    return written;
}

double RecordingInput::GetProgress() const
{
    return fileFrames > 0 ? static_cast<double>(readPosition) / static_cast<double>(fileFrames) : 1.0;
}
