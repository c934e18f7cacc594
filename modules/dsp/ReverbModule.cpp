/*
 * Builds the stereo impulse of a convolution reverb, either synthesised from a 64-bit word or read
 * from a file, and runs it through a ConvolverProcessor that the audio thread reaches through one
 * atomic pointer. Settings calls (construction, Prepare, file and setting loads) run off the audio
 * thread under settingsMutex and end in RebuildProcessor. RebuildProcessor prepares a fresh
 * processor, swaps it in, and frees the old one only after any block that could hold it has
 * finished, which blockEpoch tracks. Process copies the dry block, convolves the copy, and
 * crossfades the two by mix. The chosen impulse is saved and restored as a tag byte, then the word
 * or the path, then the mix.
 */
#include "modules/dsp/ReverbModule.h"

#include "engine/ModuleAPI.h"
#include "engine/ThreadContracts.h"
#include "engine/frame/AudioBlock.h"
#include "modules/dsp/ImpulseFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo31 = 2147483648.0;

// The generator's three forms.
double Unit(Lcg48& random) // U, in [0, 1)
{
    return static_cast<double>(random.Next()) / kTwoTo32;
}
double Position(Lcg48& random) // P, in [0, 0.9)
{
    return static_cast<double>(random.Next()) * (static_cast<double>(0.9f) / kTwoTo32);
}
double Signed(Lcg48& random) // S, in [-1, 1)
{
    return static_cast<double>(random.Next()) / kTwoTo31 - 1.0;
}

// A natural cubic spline through (x, y) knots with increasing x; below the
// first knot it goes on as the straight line of its first interval.
class NaturalSpline
{
public:
    // With fewer than three knots every second derivative stays zero and the curve is piecewise
    // linear.
    NaturalSpline(std::vector<double> xs, std::vector<double> ys) : x(std::move(xs)), y(std::move(ys))
    {
        const std::size_t n = x.size();
        m.assign(n, 0.0);
        if (n < 3)
            return;
        // Second derivatives, zero at both ends: a tridiagonal system solved
        // by forward elimination and back substitution.
        std::vector<double> diagonal(n, 0.0), rhs(n, 0.0);
        for (std::size_t i = 1; i + 1 < n; ++i)
        {
            const double h0 = x[i] - x[i - 1];
            const double h1 = x[i + 1] - x[i];
            diagonal[i] = 2.0 * (h0 + h1);
            rhs[i] = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
        }
        // Each inner row has diagonal 2(h0 + h1) and off-diagonals equal to the neighbouring
        // interval lengths, which is why the elimination uses the row's lower length twice.
        for (std::size_t i = 2; i + 1 < n; ++i)
        {
            const double lower = x[i] - x[i - 1];
            const double factor = lower / diagonal[i - 1];
            diagonal[i] -= factor * lower;
            rhs[i] -= factor * rhs[i - 1];
        }
        // m[n-1] stays 0, so the last inner row needs no upper term. The unsigned index stops
        // after i = 1.
        for (std::size_t i = n - 2; i >= 1; --i)
        {
            const double upper = i + 1 < n - 1 ? x[i + 1] - x[i] : 0.0;
            m[i] = (rhs[i] - upper * m[i + 1]) / diagonal[i];
        }
    }

    // Only the region before the first knot is extended linearly. Past the last knot, upper_bound
    // gives n and the clamp keeps the last interval's cubic. Inside, i is the first knot above t,
    // so t lies in [x[i-1], x[i]).
    double operator()(double t) const
    {
        const std::size_t n = x.size();
        if (n == 1)
            return y[0];
        if (t < x[0])
        {
            const double h = x[1] - x[0];
            // The spline's derivative at x[0], continued as a straight line.
            const double slope = (y[1] - y[0]) / h - h * (2.0 * m[0] + m[1]) / 6.0;
            return y[0] + slope * (t - x[0]);
        }
        std::size_t i = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), t) - x.begin());
        i = std::clamp<std::size_t>(i, 1, n - 1);
        const double h = x[i] - x[i - 1];
        const double a = (x[i] - t) / h;
        const double b = (t - x[i - 1]) / h;
        return a * y[i - 1] + b * y[i] + ((a * a * a - a) * m[i - 1] + (b * b * b - b) * m[i]) * h * h / 6.0;
    }

private:
    std::vector<double> x, y, m;
};

// The trapezoidal state-variable filter with damping 1: one sample, giving
// its band-pass and low-pass outputs.
struct StateVariable
{
    double ic1 = 0.0, ic2 = 0.0;
    // ic1 and ic2 are the two trapezoidal integrators' states, each updated as twice its output
    // minus itself. g is the tan-warped cutoff gain the callers pass in.
    void Run(double x, double g, double& band, double& low)
    {
        const double a1 = 1.0 / (1.0 + g + g * g);
        const double a2 = g * a1;
        const double a3 = g * a2;
        const double w = x - ic2;
        band = a1 * ic1 + a2 * w;
        low = ic2 + a2 * ic1 + a3 * w;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
    }
};

// Reads a setting record the way a stream does: a field cut short reads as 0.
class SettingReader
{
public:
    SettingReader(const std::uint8_t* bytes, int size) : bytes(bytes), size(size) {}

    // A short read still moves position to the end and zero-fills the whole target, so it and
    // every later field read as zero. A full read copies the count bytes just passed over.
    bool ReadBytes(void* to, int count)
    {
        const int available = std::min(count, size - position);
        position += available;
        if (available < count)
        {
            std::memset(to, 0, static_cast<std::size_t>(count));
            return false;
        }
        std::memcpy(to, bytes + position - count, static_cast<std::size_t>(count));
        return true;
    }
    std::uint8_t ReadByte()
    {
        std::uint8_t b = 0;
        ReadBytes(&b, 1);
        return b;
    }
    // Bytes are little-endian: b[0] is the lowest.
    std::uint64_t ReadWord()
    {
        std::uint8_t b[8];
        if (!ReadBytes(b, 8))
            return 0;
        std::uint64_t w = 0;
        for (int i = 7; i >= 0; --i)
            w = (w << 8) | b[i];
        return w;
    }
    float ReadFloat()
    {
        std::uint8_t b[4];
        if (!ReadBytes(b, 4))
            return 0.0f;
        const std::uint32_t bits = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8
                                   | static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    juce::String ReadText() // up to a NUL or the end
    {
        const int start = position;
        // Without a NUL, the text runs to the end of the record.
        while (position < size && bytes[position] != 0)
            ++position;
        const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + start), position - start);
        if (position < size)
            ++position; // the NUL
        return text;
    }

private:
    const std::uint8_t* bytes;
    const int size;
    int position = 0;
};

// NaN becomes 0, which is fully dry; any other value is clamped to 0..1.
float ClampedMix(float value)
{
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

// Writes the float's bits lowest byte first, the layout ReadFloat expects.
void AppendFloat(juce::MemoryBlock& block, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint8_t b[4] = { static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24) };
    block.append(b, 4);
}
} // namespace

// ----- Synthesis -----

ReverbWordShape DecodeReverbWord(std::uint64_t word)
{
    const auto byte = [word](int i) { return static_cast<int>((word >> (8 * i)) & 0xff); };
    ReverbWordShape shape;
    // The top byte sets the length in steps of 512 samples: 0 and 1 both give 512, 4 gives 2048,
    // and 255 gives 130560. Byte 5 gives round((0.05·byte)²) + 1 reflections, so 40 gives 5 and
    // 255 gives 164.
    shape.length = byte(7) == 0 ? 512 : 512 * byte(7);
    shape.steepness = static_cast<float>(byte(6)) * 0.033333335f;
    const double spread = byte(5) * 0.05;
    shape.reflections = static_cast<int>(std::floor(spread * spread + 0.5)) + 1;
    return shape;
}

// Every random value is drawn from one generator seeded with the word, in this order: knot
// positions, left noise, right noise, reflection delays and gains, then burst noise for both
// channels. Moving or adding a draw changes the impulse that every word produces.
void SynthesiseReverbImpulse(std::uint64_t word, juce::AudioBuffer<float>& impulse)
{
    const ReverbWordShape shape = DecodeReverbWord(word);
    const int length = shape.length;
    impulse.setSize(2, length);
    impulse.clear();
    Lcg48 random(word);

    // Knots of the envelope: N random positions at least d apart, gains
    // falling from 1 towards 0, and the end of the impulse at gain 0.
    const int byte7 = static_cast<int>(word >> 56);
    // Gives 2 to 32 knots; byte 7 = 4 gives int(2·√5) = 4 knots at least 0.05 apart. The excluded
    // zones total at most 0.4 of the 0.9 range, so the rejection loop always finds a place.
    const int knots = static_cast<int>(2.0f * std::sqrt(static_cast<float>(byte7 + 1)));
    const double spacing = 0.2 / knots;
    const float a = shape.steepness + 0.1f;
    const float b = shape.steepness + 0.5f;
    std::vector<double> positions, gains;
    for (int i = 0; i < knots; ++i)
    {
        double p;
        bool apart;
        do
        {
            p = Position(random);
            apart = std::all_of(positions.begin(), positions.end(),
                                [p, spacing](double q) { return std::abs(p - q) >= spacing; });
        } while (!apart);
        positions.push_back(p);
        const float fraction = 1.0f - static_cast<float>(i) / static_cast<float>(knots);
        // Gains fall with i, starting at 1 for i = 0, using exponent a for the first half and b
        // after. Only positions are sorted below, so the earliest knot gets the largest gain and
        // the envelope falls over time.
        gains.push_back(std::pow(fraction, i <= knots / 2 ? a : b));
    }
    // The end knot at 1.0 sorts last, since every drawn position is below 0.9.
    positions.push_back(1.0);
    gains.push_back(0.0);
    std::sort(positions.begin(), positions.end());
    const NaturalSpline envelopeCurve(positions, gains);
    std::vector<double> envelope(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        envelope[static_cast<std::size_t>(i)] = envelopeCurve(static_cast<double>(i) / length);

    // Filtered noise: a low-pass sweeping down from 6 kHz and a +12 dB low
    // shelf; the filters run on from the left channel into the right one.
    StateVariable lowPass, shelf;
    const double shelfGain = std::pow(10.0, 0.3);
    const double shelfG = std::tan(std::numbers::pi * 5000.0 / 44100.0) / std::sqrt(shelfGain);
    for (int channel = 0; channel < 2; ++channel)
    {
        float* out = impulse.getWritePointer(channel);
        for (int i = 0; i < length; ++i)
        {
            const double x = Signed(random) * envelope[static_cast<std::size_t>(i)];
            // q runs from 0 to 999 across the impulse, taking the cutoff from 6 kHz down to
            // 6000·0.999^999 ≈ 2.2 kHz. 1000·i stays below 2^32 even for the longest length,
            // 130560.
            const unsigned q = 1000u * static_cast<unsigned>(i) / static_cast<unsigned>(length);
            const double g = std::tan(std::numbers::pi * 6000.0 / 44100.0 * std::pow(0.999, q));
            double band, low;
            lowPass.Run(x, g, band, low);
            const double lp = low;
            double shelfBand, shelfLow;
            shelf.Run(lp, shelfG, shelfBand, shelfLow);
            const double shelved = lp + (shelfGain - 1.0) * shelfBand + (shelfGain * shelfGain - 1.0) * shelfLow;
            out[i] = static_cast<float>(0.02 * shelved);
        }
    }

    // Early reflections: pulses at random delays, each turned into a short
    // decaying burst.
    const int count = shape.reflections;
    std::vector<double> delays, pulseGains;
    // Delays fall in [0.005, 0.255) of the length and crowd near the start because of the tenth
    // power. The first pulse has gain 1 and later ones √U/ln(j+1); only the delays are sorted, so
    // the earliest pulse gets gain 1.
    for (int j = 0; j < count; ++j)
    {
        delays.push_back(0.25 * std::pow(Unit(random), 10.0) + static_cast<double>(0.005f));
        pulseGains.push_back(j == 0 ? 1.0
                                    : static_cast<double>(std::sqrt(static_cast<float>(Unit(random)))
                                                          / std::log(static_cast<float>(j + 1))));
    }
    std::sort(delays.begin(), delays.end());
    std::vector<float> track(static_cast<std::size_t>(length), 0.0f);
    for (int k = 0; k < count; ++k)
    {
        // Pulses that round to the same sample keep the gain that comes later in sorted order.
        const auto index = static_cast<std::size_t>(std::floor(delays[static_cast<std::size_t>(k)] * length + 0.5));
        if (index < track.size())
            track[index] = static_cast<float>(pulseGains[static_cast<std::size_t>(k)]);
    }
    // A peak hold with release: y jumps to a pulse's gain and then falls by 0.993 per sample, to
    // about half after 100 samples. A pulse lower than 0.993·y changes nothing.
    float y = 0.0f;
    for (float& t : track)
    {
        y = y >= t ? std::max(0.993f * y, t) : t;
        t = y;
    }
    for (int channel = 0; channel < 2; ++channel)
    {
        float* out = impulse.getWritePointer(channel);
        // Each channel gets its own noise draws under the same burst envelope.
        for (int i = 0; i < length; ++i)
            out[i] += static_cast<float>(Signed(random) * track[static_cast<std::size_t>(i)]);
    }
}

// ----- ReverbModule -----

ReverbModule::ReverbModule(ModuleAPI* hostToUse, int rate, int block, std::uint64_t initialWord,
                           const std::atomic<bool>* offline)
    : CadenzModule(hostToUse, kReverb), renderingOffline(offline), sampleRate(rate),
      blockSize(SlotConvolutionBlockSize(block)), wet(2, AudioBlock::kMaxSamples)
{
    // The impulse and the first processor are built before any block can run, under the lock that
    // RebuildProcessor's callers hold. wet was sized to AudioBlock::kMaxSamples above for
    // Process's copy.
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const std::lock_guard<std::mutex> lock(settingsMutex);
    Synthesise(initialWord);
    RebuildProcessor();
}

ReverbModule::~ReverbModule()
{
    // Deletes whatever processor is current; the exchange leaves the pointer null.
    delete processor.exchange(nullptr);
}

void ReverbModule::Synthesise(std::uint64_t newWord)
{
    // Clearing impulseFile makes SaveState and FillInPluginDescription use the word form.
    word = newWord;
    impulseFile = juce::File();
    displayName = "Reverb";
    SynthesiseReverbImpulse(word, impulse);
    impulseRate = kSyntheticRate;
}

void ReverbModule::SetBlockSize(int size)
{
    const std::lock_guard<std::mutex> lock(settingsMutex);
    // Only records the size; the next Prepare rebuilds the processor if the size differs from the
    // current one.
    blockSize = SlotConvolutionBlockSize(size);
}

void ReverbModule::SetMix(float value)
{
    // Relaxed order is enough, because the audio thread reads mix once per block and no other data
    // is published with it.
    mix.store(ClampedMix(value), std::memory_order_relaxed);
}

void ReverbModule::Prepare(int /*flag*/, int rate)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const std::lock_guard<std::mutex> lock(settingsMutex);
    sampleRate = rate;
    // Skips the rebuild when a processor already exists for this rate and block size, so repeated
    // Prepare calls keep the convolver's state.
    if (processor.load() != nullptr && processorRate == sampleRate && processorBlock == blockSize)
        return;
    RebuildProcessor();
}

void ReverbModule::RebuildProcessor()
{
    // Every caller here holds settingsMutex. The fresh processor is fully prepared before the
    // exchange, so the audio thread only ever loads a prepared one.
    auto* fresh = new ConvolverProcessor(&impulse, impulseRate, renderingOffline);
    fresh->setPlayConfigDetails(2, 2, sampleRate, blockSize);
    fresh->prepareToPlay(sampleRate, blockSize);
    processorRate = sampleRate;
    processorBlock = blockSize;

    ConvolverProcessor* old = processor.exchange(fresh);
    if (old == nullptr)
        return;
    // A block that began before the swap may still hold the old processor.
    const std::uint64_t epoch = blockEpoch.load();
    // Process keeps blockEpoch odd for the length of a block. If it is odd now, that block may
    // have loaded old before the exchange, so this polls every 200 µs until the count moves on. If
    // it is even, any later block loads fresh.
    if (epoch % 2 != 0)
        while (blockEpoch.load() == epoch)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    old->releaseResources();
    delete old;
}

CadenzFrame* ReverbModule::Process(AudioBlock& block, CadenzFrame* frame)
{
    // Each return below bumps blockEpoch once more so it is even between blocks; an extra return
    // without that bump would break RebuildProcessor's parity test.
    blockEpoch.fetch_add(1); // a block runs
    ConvolverProcessor* convolver = processor.load();
    if (convolver == nullptr)
    {
        blockEpoch.fetch_add(1);
        return nullptr;
    }
    if (convolver->GetImpulseMode() == ConvolverProcessor::kNoConvolution)
    {
        blockEpoch.fetch_add(1);
        return frame; // nothing to convolve: the audio passes on
    }

    if (block.format != AudioBlock::kMono)
        MakeBlockStereo(block); // eight lanes summed; no audio becomes silence
    const int n = block.ValidSamples();
    const int channels = block.format == AudioBlock::kMono ? 1 : 2;
    float* dry[2] = { block.Channel1(), block.Channel2() };
    float* wetChannels[2] = { wet.getWritePointer(0), wet.getWritePointer(1) };
    // The dry signal is copied into wet and convolved in place, then each sample becomes dry·(1 -
    // mix) + wet·mix; for example, mix = 0.3 gives 0.7 dry and 0.3 wet.
    for (int c = 0; c < channels; ++c)
        std::memcpy(wetChannels[c], dry[c], static_cast<std::size_t>(n) * sizeof(float));
    if (n > 0)
    {
        juce::AudioBuffer<float> view(wetChannels, channels, n);
        convolver->processBlock(view, noMidi);
    }
    const float wetShare = mix.load(std::memory_order_relaxed);
    const float dryShare = 1.0f - wetShare;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            dry[c][i] = dry[c][i] * dryShare + wetChannels[c][i] * wetShare;
    blockEpoch.fetch_add(1); // the block is over
    return frame;
}

void ReverbModule::ControlChanged(int control, int, float, float)
{
    // Redraws knob widget 0 with the control's three values. Nothing happens without a host or for
    // a control outside kControlCount.
    if (host == nullptr || control < 0 || control >= kControlCount)
        return;
    host->DrawKnobWidget(0, 1, ControlValue(control, 0), ControlValue(control, 1), ControlValue(control, 2));
}

juce::String ReverbModule::LoadImpulseFile(const juce::File& file)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const std::lock_guard<std::mutex> lock(settingsMutex);
    impulseFile = file;
    displayName = file.getFileNameWithoutExtension();
    // word = 0 makes the description and the saved state use the file. On any error the impulse is
    // emptied and the processor is still rebuilt, so the old impulse is no longer used.
    word = 0;
    juce::String error = host != nullptr ? CheckImpulseFile(*host, ImpulseKind::reverb, file)
                                         : juce::String("No user folders to read impulse files from");
    if (error.isEmpty())
        error = ReadImpulseFile(file, impulse, impulseRate);
    if (error.isNotEmpty())
        impulse.setSize(0, 0);
    RebuildProcessor();
    return error;
}

void ReverbModule::LoadImpulseSettings(const void* data, int size)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (data == nullptr || size <= 0)
        return;
    const std::lock_guard<std::mutex> lock(settingsMutex);
    SettingReader reader(static_cast<const std::uint8_t*>(data), size);
    // The record holds a tag byte, then an 8-byte little-endian word or a NUL-ended path, then a
    // 4-byte little-endian mix. A record cut short reads its missing fields as zero, and an
    // unknown tag restores the default word and mix.
    const std::uint8_t version = reader.ReadByte();
    if (version == kWordSetting)
    {
        const std::uint64_t newWord = reader.ReadWord();
        SetMix(reader.ReadFloat());
        Synthesise(newWord);
    }
    else if (version == kFileSetting)
    {
        // The mix is applied either way. A failed check changes nothing else. A failed read has
        // already switched the file, name and word but keeps the previous impulse, which the
        // rebuild below then uses.
        const juce::File file(reader.ReadText());
        SetMix(reader.ReadFloat());
        juce::String error = host != nullptr ? CheckImpulseFile(*host, ImpulseKind::reverb, file)
                                             : juce::String("No user folders to read impulse files from");
        if (error.isEmpty())
        {
            impulseFile = file;
            displayName = file.getFileNameWithoutExtension();
            word = 0;
            error = ReadImpulseFile(file, impulse, impulseRate); // keeps the impulse on failure
        }
        if (error.isNotEmpty() && host != nullptr)
            host->Print(("Error: " + error).toRawUTF8());
    }
    else
    {
        SetMix(kDefaultMix);
        Synthesise(kDefaultWord);
    }
    RebuildProcessor();
}

void ReverbModule::SaveState(juce::MemoryBlock& state)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const std::lock_guard<std::mutex> lock(settingsMutex);
    // File form is the tag and the full path with its NUL; word form is the tag and 8 bytes,
    // lowest first. Both end with the mix as 4 little-endian bytes.
    if (impulseFile != juce::File())
    {
        state.append(&kFileSetting, 1);
        const juce::String path = impulseFile.getFullPathName();
        state.append(path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
    }
    else
    {
        state.append(&kWordSetting, 1);
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
        state.append(bytes, 8);
    }
    AppendFloat(state, GetMix());
}

namespace
{
void FillReverbDescription(juce::PluginDescription& d, const juce::String& name, const juce::String& identifier)
{
    BuiltInDescription fields;
    fields.name = name;
    fields.descriptiveName = name;
    fields.formatName = "Reverb";
    fields.category = "Reverb";
    fields.identifier = identifier;
    fields.uniqueId = 100;
    fields.channels = 2;
    fields.year = 2016;
    FillBuiltInDescription(d, fields);
}
} // namespace

void ReverbModule::FillInPluginDescription(juce::PluginDescription& d)
{
    // A synthesised reverb is identified by its word in decimal, and words of 2^63 and up come out
    // negative through the int64 cast. A zero word keeps d's existing identifier.
    if (impulseFile != juce::File())
        DescribeImpulseFile(impulseFile, d);
    else
        FillReverbDescription(d, displayName, word != 0 ? juce::String(static_cast<juce::int64>(word)) : d.fileOrIdentifier);
}

void ReverbModule::DescribeImpulseFile(const juce::File& file, juce::PluginDescription& d)
{
    FillReverbDescription(d, file.getFileNameWithoutExtension(), file.getFullPathName());
}

// ----- ReverbProcessor -----

ReverbProcessor::ReverbProcessor(ModuleAPI* mother, int slot, int sampleRate, int blockSize, std::uint64_t word,
                                 const std::atomic<bool>* renderingOffline)
    : ModuleHostProcessor(mother, "Reverb", "Reverb", slot)
{
    // A raw pointer to the module is kept before the unique_ptr moves into SetModule; the later
    // calls go through it.
    auto created = std::make_unique<ReverbModule>(&GetHostAPI(), sampleRate, blockSize, word, renderingOffline);
    reverb = created.get();
    SetModule(std::move(created));
}

void ReverbProcessor::Prepare(int sampleRate, int blockSize)
{
    // The block size is stored first, so a ReverbModule::Prepare that follows compares the
    // processor against the new size.
    reverb->SetBlockSize(blockSize);
    ModuleHostProcessor::Prepare(sampleRate, blockSize);
}

void ReverbProcessor::FillInPluginDescription(juce::PluginDescription& description)
{
    reverb->FillInPluginDescription(description);
}
