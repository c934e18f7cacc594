/*
 * Decodes an audio file with libsndfile once ReadAudioFileHeader has accepted it, and hands out
 * de-interleaved float frames. Open checks the header, opens a non-blocking descriptor, confirms
 * that descriptor is a regular file, and opens libsndfile on it. It then requires libsndfile's
 * format, channels and rate to agree with the header. Open decodes one frame up front so that a
 * file without audio is refused. Read returns that frame first and then pulls chunks through
 * Decode, which caps the count at limit and marks the end at the first short read.
 */
#include "modules/dsp/AudioFileReader.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace
{
// Whether libsndfile found the container and encoding the header check found.
bool SameFormat(const AudioFileHeader& header, int format)
{
    // Only the container type is compared, except for Ogg, where the sub-format must also be
    // Vorbis.
    const int type = format & SF_FORMAT_TYPEMASK;
    switch (header.format)
    {
    case AudioFileFormat::wav:
        // A RIFF header may be reported as either WAV or WAVEX, but an RF64 header must be
        // reported as RF64.
        return header.rf64 ? type == SF_FORMAT_RF64 : (type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX);
    case AudioFileFormat::aiff: return type == SF_FORMAT_AIFF;
    case AudioFileFormat::flac: return type == SF_FORMAT_FLAC;
    case AudioFileFormat::oggVorbis: return type == SF_FORMAT_OGG && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
    }
    return false;
}
} // namespace

std::unique_ptr<AudioFileReader> AudioFileReader::Open(const juce::File& path, juce::String& error)
{
    std::unique_ptr<AudioFileReader> reader(new AudioFileReader());
    if (error = ReadAudioFileHeader(path, reader->header); error.isNotEmpty())
        return nullptr;

    // Opened without waiting, and checked again on the descriptor itself, so
    // that a FIFO put in the file's place since the check cannot stall us.
    reader->descriptor = ::open(path.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status {};
    if (reader->descriptor < 0 || ::fstat(reader->descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        error = reader->descriptor < 0 ? "it cannot be opened (" + juce::String(std::strerror(errno)) + ")"
                                       : juce::String(audiofile::kNotRegularFile);
        return nullptr;
    }

    SF_INFO info {};
    // With SF_FALSE, libsndfile leaves the descriptor open; the destructor closes it after
    // sf_close.
    reader->file = sf_open_fd(reader->descriptor, SFM_READ, &info, SF_FALSE);
    if (reader->file == nullptr)
    {
        error = "its audio data cannot be decoded (" + juce::String(sf_strerror(nullptr)) + ")";
        return nullptr;
    }
    const AudioFileHeader& header = reader->header;
    // A rate within 1 Hz counts as a match, since libsndfile reports an integer rate while an AIFF
    // rate may be fractional.
    if (!SameFormat(header, info.format) || info.channels != header.channels
        || std::abs(static_cast<double>(info.samplerate) - header.sampleRate) >= 1.0)
    {
        error = "its header is not one this program can read";
        return nullptr;
    }

    // A non-positive count, or SF_COUNT_MAX, is treated as unknown and becomes -1.
    const juce::int64 decoderFrames = info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
    if (header.format == AudioFileFormat::wav || header.format == AudioFileFormat::aiff)
        reader->limit = decoderFrames >= 0 ? std::min(header.frames, decoderFrames) : header.frames;
    // length is an estimate of at least 1 frame; Decode raises it as frames arrive, and EndAt
    // replaces it with the true count.
    reader->length = std::max<juce::int64>(1, reader->limit >= 0 ? reader->limit
                                                                  : std::max(decoderFrames, header.frames));

    // The first frame must decode, or there is no audio at all (a FLAC
    // file of its header alone claims a length all the same).
    reader->firstFrame.resize(static_cast<size_t>(header.channels));
    // When no frame comes back, readOk tells an empty stream apart from a decoding error.
    if (reader->Decode(reader->firstFrame.data(), 1) != 1)
    {
        error = reader->readOk ? juce::String("it holds no audio")
                               : "its audio data cannot be decoded (" + juce::String(sf_strerror(reader->file)) + ")";
        return nullptr;
    }
    reader->firstFramePending = true;
    return reader;
}

AudioFileReader::~AudioFileReader()
{
    if (file != nullptr)
        sf_close(file);
    if (descriptor >= 0)
        ::close(descriptor);
}

void AudioFileReader::EndAt(juce::int64 frames)
{
    ended = true;
    length = std::max<juce::int64>(1, frames);
}

// Decodes up to `count` frames after those decoded so far; fewer only at
// the end of the data (or at an error, which clears readOk).
int AudioFileReader::Decode(float* into, int count)
{
    if (ended || count <= 0)
        return 0;
    if (limit >= 0)
        count = static_cast<int>(std::min<juce::int64>(count, limit - decodedFrames));
    if (count <= 0)
    {
        EndAt(decodedFrames);
        return 0;
    }
    const sf_count_t got = sf_readf_float(file, into, count);
    // Negative returns, and returns larger than count, are kept out of decodedFrames.
    const int frames = got > 0 ? static_cast<int>(std::min<sf_count_t>(got, count)) : 0;
    decodedFrames += frames;
    // A short read ends decoding, and EndAt sets length to the frames actually decoded.
    if (frames < count)
    {
        if (sf_error(file) != SF_ERR_NO_ERROR)
            readOk = false;
        EndAt(decodedFrames);
    }
    else if (decodedFrames > length)
        length = decodedFrames;
    return frames;
}

int AudioFileReader::Read(float* const* channels, int count)
{
    constexpr int kChunkFrames = 4096;
    const int channelCount = header.channels;
    int done = 0;
    // The frame decoded in Open is delivered first, so the caller still receives frames in file
    // order.
    if (firstFramePending && count > 0)
    {
        for (int c = 0; c < channelCount; ++c)
            channels[c][0] = firstFrame[static_cast<size_t>(c)];
        firstFramePending = false;
        done = 1;
    }
    while (done < count)
    {
        const int wanted = std::min(count - done, kChunkFrames);
        // The interleaved scratch buffer is reused across calls and holds at most 4096 frames for
        // each channel.
        interleaved.resize(static_cast<size_t>(wanted) * static_cast<size_t>(channelCount));
        const int got = Decode(interleaved.data(), wanted);
        for (int c = 0; c < channelCount; ++c)
        {
            float* out = channels[c] + done;
            for (int i = 0; i < got; ++i)
                out[i] = interleaved[static_cast<size_t>(i * channelCount + c)];
        }
        done += got;
        // A short chunk means Decode has ended, so the caller receives fewer frames than count.
        if (got < wanted)
            break;
    }
    position += done;
    return done;
}
