/*
 * Builds normalised magnitude spectra of impulses, synthesises seeded cabinet impulses, reads a
 * reference cabinet, and runs a timed random search for the seed closest to it.
 * ReadCabinetReference turns a digit string or a WAV file into a reference spectrum.
 * SearchSimilarCabinet then draws seeds from CabinetCandidates, builds each impulse with
 * MakeCabinetImpulse, takes its spectrum with ComputeCabinetSpectrum and scores it with
 * CabinetDistance, keeping the lowest. No state is shared between calls: each call makes its own
 * FFT and buffers.
 */
#include "modules/dsp/CabinetSearch.h"

#include "dsp/AlignedBuffer.h"
#include "dsp/FFT.h"
#include "modules/dsp/AudioFileReader.h"
#include "modules/dsp/ConvolverEffect.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// One FFT frame; every spectrum uses only the first 512 samples of channel 0, even when 4096
// reference frames are read.
constexpr int kFrameSize = 512;
constexpr int kAnalysedBins = 255;
// Only the lower half of the spectrum counts toward the distance; bins 128..255 are computed but
// never compared.
constexpr int kComparedBins = 128;
constexpr int kReferenceFrames = 4096;
constexpr int kCandidatesPerClockReading = 100;

// The cabinet shape: no pre-delay, no attack, 2 ms decay, 9 ms tail.
constexpr double kDecay = 0.002;
// These repeat ConvolverEffect.cpp's cabinet constants, including the float-rounded 0.95, so a
// seed found here builds the same impulse the convolver builds.
constexpr double kTail = 0.009;
constexpr double kDecayAmount = static_cast<double>(0.95f);
} // namespace

CabinetSpectrum ComputeCabinetSpectrum(const juce::AudioBuffer<float>& impulse)
{
    CabinetSpectrum spectrum {};
    // The frame is cleared first so a shorter impulse is zero-padded; a 300-sample impulse leaves
    // 212 zeros.
    AlignedBuffer frame(kFrameSize);
    frame.Clear();
    if (impulse.getNumChannels() > 0)
    {
        const int n = std::min(kFrameSize, impulse.getNumSamples());
        std::copy(impulse.getReadPointer(0), impulse.getReadPointer(0) + n, frame.data);
    }
    auto fft = FFT::Create(kFrameSize);
    fft->ForwardMagnitude(frame, spectrum.data(), nullptr, kAnalysedBins);
    spectrum[255] = 0.0f;

    // Normalising to an absolute sum of 1 makes loud and quiet impulses of the same shape compare
    // as equal; an all-zero spectrum skips the division.
    float sum = 0.0f;
    for (float v : spectrum)
        sum += std::abs(v);
    if (sum != 0.0f)
    {
        const float scale = 1.0f / sum;
        for (float& v : spectrum)
            v *= scale;
    }
    return spectrum;
}

void MakeCabinetImpulse(std::uint64_t seed, juce::AudioBuffer<float>& out)
{
    // This guarantees one channel of at least 512 samples; MakeSyntheticImpulse grows the buffer
    // further if the impulse is longer.
    if (out.getNumChannels() < 1 || out.getNumSamples() < kFrameSize)
        out.setSize(1, kFrameSize);
    // Filter kind 1 adds the ladder low-pass and the stepped tail; zero pre-delay and attack start
    // the decay at sample 0.
    MakeSyntheticImpulse(1, seed, 1, ConvolverEffect::kSyntheticRate, out, 0.0, 0.0, kDecay, kTail, kDecayAmount);
}

float CabinetDistance(const CabinetSpectrum& candidate, const CabinetSpectrum& reference)
{
    float d = 0.0f;
    for (int i = 0; i < kComparedBins; ++i)
    {
        const float difference = candidate[static_cast<size_t>(i)] - reference[static_cast<size_t>(i)];
        // Bin i weighs 128 − i, so bin 0 counts 128 times as much as bin 127; a difference of 0.01
        // in bin 0 adds 0.0128.
        d += static_cast<float>(kComparedBins - i) * difference * difference;
    }
    return d;
}

CabinetReference ReadCabinetReference(const juce::String& reference)
{
    CabinetReference result;
    // The digit test comes before the path checks, so "123" is a seed and never a file name; "0"
    // names seed 0.
    if (reference.isNotEmpty() && reference.containsOnly("0123456789"))
    {
        juce::AudioBuffer<float> impulse(1, kFrameSize);
        MakeCabinetImpulse(static_cast<std::uint64_t>(reference.getLargeIntValue()), impulse);
        result.spectrum = ComputeCabinetSpectrum(impulse);
        result.ok = true;
        return result;
    }

    const juce::String quoted = "\"" + reference + "\"";
    if (reference.isEmpty() || !juce::File::isAbsolutePath(reference))
    {
        result.error = "Reference cabinet " + quoted + " is not a full path";
        return result;
    }
    const juce::File file(reference);
    if (!file.existsAsFile())
    {
        result.error = "Reference cabinet " + quoted + " is not a file";
        return result;
    }
    juce::String error;
    const std::unique_ptr<AudioFileReader> reader = AudioFileReader::Open(file, error);
    // A reader that opens a non-WAV file is still refused.
    if (reader == nullptr || reader->GetHeader().format != AudioFileFormat::wav)
    {
        // AudioFileReader's "it holds no audio" reason becomes "holds no samples"; any other
        // reason is appended in parentheses.
        result.error = "Reference cabinet " + quoted
                       + (error == "it holds no audio" ? juce::String(" holds no samples")
                                                       : " is not a WAV file this program reads"
                                                             + (error.isEmpty() ? juce::String() : " (" + error + ")"));
        return result;
    }
    // The first two channels; a mono file gives the same samples in both.
    juce::AudioBuffer<float> all(reader->GetChannels(), kReferenceFrames);
    // Frames past the file's end stay zero.
    all.clear();
    reader->Read(all.getArrayOfWritePointers(), kReferenceFrames);
    juce::AudioBuffer<float> buffer(2, kReferenceFrames);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom(c, 0, all, std::min(c, all.getNumChannels() - 1), 0, kReferenceFrames);
    result.spectrum = ComputeCabinetSpectrum(buffer);
    result.ok = true;
    return result;
}

std::uint64_t CabinetCandidates::Next()
{
    for (;;)
    {
        const auto high = static_cast<std::uint32_t>(random.nextInt());
        const auto low = static_cast<std::uint32_t>(random.nextInt());
        // The first draw fills the high half. Requiring a positive signed value rejects 0 and
        // every word with the top bit set, so seeds lie in 1..2^63−1.
        const auto seed = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
        if (seed > 0)
            return static_cast<std::uint64_t>(seed);
    }
}

CabinetSearchResult SearchSimilarCabinet(const CabinetSpectrum& reference, double budgetSeconds,
                                         juce::int64 randomSeed, const std::function<bool()>& shouldStop)
{
    CabinetSearchResult best;
    // A NaN budget passes through std::min unchanged, and !(budget > 0.0) then returns with
    // nothing tried.
    const double budget = std::min(budgetSeconds, kMaxCabinetSearchSeconds);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto expired = [&] {
        return (juce::Time::getMillisecondCounterHiRes() - start) * 0.001 >= budget
               || (shouldStop && shouldStop());
    };
    // The clock and shouldStop are checked before the first candidate, so a stop already requested
    // gives seed 0 and 0 candidates.
    if (!(budget > 0.0) || expired())
        return best;

    CabinetCandidates candidates(randomSeed);
    juce::AudioBuffer<float> impulse(1, kFrameSize);
    for (;;)
    {
        const std::uint64_t seed = candidates.Next();
        MakeCabinetImpulse(seed, impulse);
        const float d = CabinetDistance(ComputeCabinetSpectrum(impulse), reference);
        // A strict comparison keeps the earlier of two equal distances. The first candidate always
        // replaces the initial 100000: two spectra with absolute sums of 1 differ by at most 4 in
        // squared sum, and with weights of at most 128 that gives at most 512.
        if (best.distance > d)
        {
            best.seed = seed;
            best.distance = d;
        }
        ++best.candidates;
        // The clock is read only every 100th candidate, so a search can overrun its budget by up
        // to 99 candidates.
        if (best.candidates % kCandidatesPerClockReading == 0 && expired())
            return best;
    }
}
