/*
 * Implements the output stage's two routes. ProcessChain records the raw input, runs the splitter
 * on its own block, runs the machine slots on the splitter's frame (or the player's frame), then
 * runs the display slot, and returns the splitter-level frame. ProcessChainStereo runs that route
 * first and feeds the returned frame to three chains. Each chain has its own block, gain and
 * history. The chains are summed into `out`, which then passes through the master slots, the
 * master gain and the trace drawing. The routes write histories and scopePosition; meters, gain
 * targets and trace samples are shared with readers through atomics.
 */
#include "engine/GravAmpWiring.h"


#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kMaxInput = AudioBlock::kMaxSamples;
constexpr float kMeterDecay = 0.98f;
// A pitch whose period in samples exceeds this counts as unusable in DrawTraces.
constexpr double kLongestPeriod = 1.0e9; // samples

// Order: chain 1, chain 2, chain 3, master; these are targets, not starting values.
constexpr float kInitialTargets[GravAmpWiring::kGainCount] = { 0.5f, 0.5f, 1.0f, 0.1f };

// Slot ranges are inclusive: the loops run from the first entry to the second with <=.
constexpr int kMachineSlots[2] = { 3, 6 };
constexpr int kChainSlots[3][2] = { { 12, 15 }, { 16, 19 }, { 20, 23 } };
constexpr int kMasterSlots[2] = { 24, 27 };

// The sample count of a mono input in AudioBlock layout; negative counts
// hold no samples.
int InputCount(const float* monoInput)
{
    // The first float of a mono input holds the sample count as a 32-bit integer bit pattern, and
    // the samples start one float later. memcpy reads the pattern without reinterpreting the
    // float.
    std::int32_t n;
    std::memcpy(&n, monoInput, sizeof n);
    return n < 0 ? 0 : n;
}

void LoadMono(AudioBlock& block, const float* monoInput, int count)
{
    block.format = AudioBlock::kMono;
    block.numSamples = count;
    block.SetStoredCount(count);
    std::copy(monoInput + 1, monoInput + 1 + count, block.Channel1());
}

// Round half up, as the trace trigger counts positions.
long Nearest(double position)
{
    // Examples: 2.5 gives 3, -0.5 gives 0, -0.6 gives -1.
    return static_cast<long>(std::floor(position + 0.5));
}

// The frame that a slot receives carries the block's settings. (Without a
// splitter the chain starts from the player's frame, whose settings they are.)
void CopySettings(CadenzFrame& frame, const FrameSettings& settings)
{
    // When the chain runs on the player's own frame, the settings are already that frame's, so no
    // self-copy is made.
    if (&frame.settings != &settings)
        frame.settings = settings;
}

// A gain index of the parameter interface (1 to 4), or -1.
int GainIndex(int parameter)
{
    // Examples: 1 gives 0, 4 gives 3, and 0 or 5 give -1.
    return parameter >= 1 && parameter <= GravAmpWiring::kGainCount ? parameter - 1 : -1;
}
} // namespace

GravAmpWiring::GravAmpWiring(ModuleAPI* hostServices, SplitterFactory factory)
    : host(hostServices), makeSplitter(std::move(factory))
{
    for (int i = 0; i < kGainCount; ++i)
    {
        gains[i].target.store(kInitialTargets[i]);
        meters[i].store(0.0f);
    }
}

GravAmpWiring::~GravAmpWiring() = default;

double GravAmpWiring::GetParameter(int index)
{
    const int i = GainIndex(index);
    // Parameters read the meters, not the gains; GetDefaultParameter reports the applied gain.
    return i < 0 ? 0.0 : static_cast<double>(meters[i].load(std::memory_order_relaxed));
}

double GravAmpWiring::GetDefaultParameter(int index)
{
    const int i = GainIndex(index);
    return i < 0 ? 0.0 : static_cast<double>(gains[i].applied.load(std::memory_order_relaxed));
}

void GravAmpWiring::SetParameter(int index, double value)
{
    const int i = GainIndex(index);
    if (i >= 0)
        gains[i].SetTarget(static_cast<float>(value));
}

float* GravAmpWiring::GetEntry(int index)
{
    // scopeChannels stays 0 until the first DrawTraces, so before then every index returns null.
    if (index < 0 || index >= scopeChannels.load(std::memory_order_acquire))
        return nullptr;
    return scope[index];
}

void GravAmpWiring::Prepare(double sampleRate, int /*blockSize*/)
{
    // Without a factory, the splitter becomes null and the routes fall back to the player's frame;
    // the previous splitter is destroyed by the move.
    std::unique_ptr<CadenzModule> fresh = makeSplitter ? makeSplitter(host) : nullptr;
    splitter = std::move(fresh);
    if (splitter != nullptr)
        splitter->Prepare(0, static_cast<int>(sampleRate));
}

// ----- Histories, meters and traces -----

void GravAmpWiring::AppendHistory(int history, const float* samples, int count)
{
    float* ring = histories[history];
    // Example: with write at 2047 and count 3, samples go to 2047, 0 and 1, and write ends at 2.
    int write = historyWrite[history];
    for (int i = 0; i < count; ++i)
    {
        ring[write] = samples[i];
        write = (write + 1) % kHistoryLength;
    }
    historyWrite[history] = write;
}

float GravAmpWiring::HistorySample(int history, int position) const
{
    // Position 0 is the oldest sample. Example: with write 5, position 0 reads index 5 and
    // position 2047 reads index 4, the newest.
    return histories[history][(historyWrite[history] + position) % kHistoryLength];
}

void GravAmpWiring::FollowBlock(int history, const AudioBlock& block, int count)
{
    // The count is capped so the local mono buffer cannot overflow.
    const int n = std::min(count, AudioBlock::kMaxSamples);
    float mono[AudioBlock::kMaxSamples];
    float level = 0.0f;
    switch (block.format)
    {
        case AudioBlock::kMono:
            for (int i = 0; i < n; ++i)
            {
                mono[i] = block.Channel1()[i];
                level = std::max(level, mono[i]);
            }
            break;
        case AudioBlock::kStereo:
            for (int i = 0; i < n; ++i)
            {
                // For stereo, the history keeps channel 1 only, while the level looks at both
                // channels.
                mono[i] = block.Channel1()[i];
                level = std::max({ level, block.Channel1()[i], block.Channel2()[i] });
            }
            break;
        case AudioBlock::kEightLane:
            for (int i = 0; i < n; ++i)
            {
                // For eight lanes, the history gets the lane sum, and the level is the largest
                // magnitude over the four lanes of both runs.
                mono[i] = block.LaneSum(i);
                for (int lane = 0; lane < 4; ++lane)
                    level = std::max({ level, std::fabs(block.LaneRun1()[4 * i + lane]),
                                       std::fabs(block.LaneRun2()[4 * i + lane]) });
            }
            break;
        default:
            // An unknown format still appends n zeros, so this history advances in step with the
            // others.
            std::fill(mono, mono + n, 0.0f);
            break;
    }
    AppendHistory(history, mono, n);

    // Histories 1 to 4 map to meters 0 to 3; the input history has no meter.
    std::atomic<float>& meter = meters[history - 1];
    // Peak hold with decay: a level of 0 after 0.5 leaves 0.49.
    meter.store(std::max(level, kMeterDecay * meter.load(std::memory_order_relaxed)), std::memory_order_relaxed);
}

void GravAmpWiring::DrawTraces(CadenzFrame* frame, int count, int sampleRate)
{
    // From the first rack block on the five traces exist, drawn or not.
    scopeChannels.store(kTraceCount, std::memory_order_release);
    long idx;
    if (frame->voiceCount <= 0)
    {
        // With no voices, the position stays put while the histories move on by count samples.
        idx = Nearest(scopePosition);
    }
    else
    {
        // Back by the block, forward by whole periods of the first voice's
        // pitch: the traces stay in phase with that pitch.
        scopePosition -= count;
        idx = Nearest(scopePosition);
        if (idx < 0)
        {
            const FrameVoice& v = frame->voices[0];
            const double p = FrameVoice::HistoryAt(v.pitchHistory, v.pitchIndex % kVoiceHistoryLength, 0);
            // p is converted as f = 6.875·2^(p/12 + 1/4); p = 57 gives 6.875·2^5 = 220 Hz, which
            // at 48000 Hz is a period of about 218.2 samples.
            const double f = 6.875 * std::exp(p * std::log(2.0) / 12.0 + std::log(2.0) / 4.0);
            const double period = static_cast<double>(sampleRate) / f;
            // A NaN fails both comparisons and takes the untriggered branch.
            if (period >= 1.0 && period <= kLongestPeriod)
            {
                // At most a block's worth of periods, as the position never
                // falls more than one block below 0.
                while (idx < 0)
                {
                    scopePosition += period;
                    idx = Nearest(scopePosition);
                }
            }
            else
            {
                // No usable pitch (a NaN, one beyond the rate, or one so low
                // that its period is out of all proportion): an untriggered
                // trace rather than an endless search or a position beyond
                // counting.
                scopePosition = 0.0;
                idx = 0;
            }
        }
    }

    // The check requires idx + 1024 to be below 2048, so idx 1024 or more skips drawing for this
    // block.
    if (idx < 0 || idx + kTraceLength * kTraceStride >= kHistoryLength)
        return;
    for (int j = 0; j < kTraceCount; ++j)
        for (int k = 0; k < kTraceLength; ++k)
            std::atomic_ref<float>(scope[j][k])
                .store(HistorySample(j, static_cast<int>(idx) + kTraceStride * k), std::memory_order_relaxed);
    for (int j = 0; j < kTraceCount; ++j)
        frame->analysis.scopeTraces[j] = scope[j];
}

// ----- Routes -----

CadenzFrame* GravAmpWiring::RunSlotChain(SlotChainContext& chain, int from, int to, int reserved, int sampleRate,
                                         std::uint32_t& flags, const float* monoInput, CadenzFrame* frame,
                                         const FrameSettings& settings, AudioBlock& block)
{
    if (frame == nullptr)
        return nullptr;
    // The block length is read once, before `current` moves to the slots' frames.
    const float blockMs = frame->blockMs;

    // The block is reloaded from the input on every call, so each chain starts from the raw input
    // and not from another chain's audio.
    LoadMono(block, monoInput, std::min(InputCount(monoInput), kMaxInput));

    CadenzFrame* current = frame;
    for (int i = from; i <= to; ++i)
    {
        const std::uint64_t start = chain.Ticks();
        CopySettings(*current, settings);
        // A null result keeps `current`, so the next slot receives this slot's input frame.
        if (CadenzFrame* result = chain.RunSlot(i, block, reserved, sampleRate, current))
        {
            flags |= result->flags;
            current = result;
        }
        chain.CountLoad(i, start, blockMs);
    }
    // The accumulated flags, including bits the caller passed in, end up in the final frame.
    current->flags = flags;
    return current;
}

CadenzFrame* GravAmpWiring::ProcessChain(SlotChainContext& chain, const float* monoInput, CadenzFrame* frame,
                                         int reserved, int sampleRate, std::uint32_t& flags)
{
    const int n = InputCount(monoInput);
    // Over-long input returns before anything, including the input history, is touched.
    if (n > kMaxInput || frame == nullptr)
        return nullptr;

    AppendHistory(kInputHistory, monoInput + 1, n);

    const std::uint64_t start = chain.Ticks();
    LoadMono(splitterBlock, monoInput, n);
    // The splitter works on its own block, so its audio changes do not reach the machine or
    // display blocks.
    CadenzFrame* split = splitter != nullptr ? splitter->Process(splitterBlock, frame) : nullptr;
    CadenzFrame* f0 = split != nullptr ? split : frame;
    chain.CountLoad(kSplitterLoadEntry, start, frame->blockMs);

    CadenzFrame* f1 = RunSlotChain(chain, kMachineSlots[0], kMachineSlots[1], reserved, sampleRate, flags,
                                   monoInput, f0, frame->settings, machineBlock);

    const std::uint64_t displayStart = chain.Ticks();
    LoadMono(displayBlock, monoInput, n);
    // The display slot's returned frame is ignored; f0, not the machines' frame, is returned, so
    // the rack chains start from the splitter level.
    chain.RunSlot(kDisplaySlot, displayBlock, reserved, sampleRate, f1);
    chain.CountLoad(kDisplaySlot, displayStart, frame->blockMs);
    return f0;
}

void GravAmpWiring::ProcessChainStereo(SlotChainContext& chain, const float* monoInput, AudioBlock& out,
                                       CadenzFrame* frame, int reserved, int sampleRate, std::uint32_t& flags)
{
    // Silencing first means every early return leaves `out` silent.
    out.Silence();
    const int n = InputCount(monoInput);
    if (n > kMaxInput || out.numSamples != n || frame == nullptr)
        return;

    CadenzFrame* f0 = ProcessChain(chain, monoInput, frame, reserved, sampleRate, flags);
    if (f0 == nullptr)
        return;

    // Chain c uses gain c and history c + 1; each chain starts from f0, so no chain sees another's
    // frame.
    for (int c = 0; c < 3; ++c)
    {
        AudioBlock& block = chainBlocks[c];
        RunSlotChain(chain, kChainSlots[c][0], kChainSlots[c][1], reserved, sampleRate, flags, monoInput, f0,
                     frame->settings, block);
        SmoothBlockGain(gains[c], block);
        FollowBlock(c + 1, block, n);
    }

    // The stereo sum is cleared every block before the chains are added.
    std::fill(std::begin(sum), std::end(sum), 0.0f);
    for (AudioBlock& block : chainBlocks)
    {
        // Blocks that are neither mono nor stereo are converted before adding; mono and stereo
        // blocks are added as they are.
        if (block.format != AudioBlock::kMono && block.format != AudioBlock::kStereo)
            MakeBlockStereo(block);
        AddBlockToStereo(block, sum);
    }
    // `out` is made two-channel so both channels exist; only the first n samples are copied.
    MakeBlockStereo(out);
    std::copy(sum + AudioBlock::kChannel1, sum + AudioBlock::kChannel1 + n, out.Channel1());
    std::copy(sum + AudioBlock::kChannel2, sum + AudioBlock::kChannel2 + n, out.Channel2());

    CadenzFrame* current = f0;
    // The master slots process `out` in place, with their frame chain restarting from f0.
    for (int k = kMasterSlots[0]; k <= kMasterSlots[1]; ++k)
    {
        const std::uint64_t start = chain.Ticks();
        CopySettings(*current, frame->settings);
        if (CadenzFrame* result = chain.RunSlot(k, out, reserved, sampleRate, current))
        {
            flags |= result->flags;
            current = result;
        }
        chain.CountLoad(k, start, f0->blockMs);
    }

    // Gain 3, the master gain, is applied after the master slots.
    SmoothBlockGain(gains[kMasterHistory - 1], out);
    FollowBlock(kMasterHistory, out, n);
    // Only the rack route draws traces, so in the compact route GetEntry keeps returning null.
    DrawTraces(frame, n, sampleRate);
}
