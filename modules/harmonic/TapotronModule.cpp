/*
 * Renders up to eight harmonic records from the incoming frame as additive sound, one lane per
 * record, with noise-driven jitter of phase and amplitude. Prepare fills a Gaussian noise table
 * from a minimal-standard generator whose state carries over between calls and across modules.
 * Process converts the block to eight lanes; for each playable record, PlayRecord sums its
 * harmonics into a per-sample double buffer, which Process scales by the envelope and adds to the
 * lane. The phasors and modulation sources of each record position persist between blocks, so a
 * record's phase continues where the previous block left it.
 */
#include "modules/harmonic/TapotronModule.h"

#include "dsp/VectorSinCos.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/ExchangeRecord.h"
#include "platform/RandomSeed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace Tapotron
{
namespace
{
// The minimal-standard generator of the noise table, shared by all modules:
// state 1 before its first use, continued by every Prepare.
std::atomic<std::int32_t> tableGenerator { 1 };

// Returns the next state for s in 1 .. 2^31 - 2 without 32-bit overflow, because hi and lo split s
// so that both products stay in range. From the starting state 1, hi is 0 and lo is 1, which gives
// 48271.
std::int32_t NextMinimalStandard(std::int32_t s)
{
    // 48271 s mod (2^31 - 1) by Schrage's decomposition.
    constexpr std::int32_t a = 48271, m = 2147483647, q = 44488, r = 3399;
    const std::int32_t hi = s / q;
    const std::int32_t lo = s % q;
    std::int32_t next = a * lo - r * hi;
    if (next < 0)
        next += m;
    return next;
}

// The 48-bit generator of the blocks' start indices, seeded once per process
// from the clocks and shared by all modules.
std::uint64_t ClockSeed()
{
    const auto wall = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    const auto steady = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (wall ^ (steady << 17) ^ 0x5DEECE66Dull) & ((1ull << 48) - 1);
}

// A function-local static, so the clocks are read and the seed is fixed on the first call; the
// constructor makes that call so Process never does.
std::atomic<std::uint64_t>& IndexGenerator()
{
    static std::atomic<std::uint64_t> state { ClockSeed() };
    return state;
}

// Advances the 48-bit state by one linear congruential step and maps its upper 32 bits to 0 ..
// 64999 by multiply and shift: a word of 2^31 gives (2^31 x 65000) >> 32 = 32500.
int NextStartIndex()
{
    std::atomic<std::uint64_t>& g = IndexGenerator();
    const std::uint64_t next = (g.load(std::memory_order_relaxed) * 0x5DEECE66Dull + 11) & ((1ull << 48) - 1);
    g.store(next, std::memory_order_relaxed);
    const std::uint64_t word = (next >> 16) & 0xffffffffull;
    return static_cast<int>((word * 65000ull) >> 32);
}
} // namespace

namespace
{
// Floor for each lane: for v = -0.3 the truncation gives 0, which is above v, so the mask selects
// the bits of 1.0 and the result is -1; for v = 2.7 the mask is clear and 2 stays.
simd::f32x4 Floor4(simd::f32x4 v)
{
    // Truncation, one less where it rounded up; the jitter angles are far
    // below 2^31.
    const simd::f32x4 t = __builtin_convertvector(__builtin_convertvector(v, simd::i32x4), simd::f32x4);
    return t - simd::AsFloat((t > v) & simd::AsInt(simd::Splat(1.0f)));
}

// The rotation of four unit phasors by 2 pi x, by a parabolic approximation:
// the cosine from a parabola in the reduced angle, the sine as the matching
// root with the sign of the angle.
void JitterRotation4(simd::f32x4 x, simd::f32x4& cosine, simd::f32x4& sine)
{
    using simd::f32x4;
    // t is the angle reduced to -0.5 .. 0.5 around a quarter turn: x = 0 gives t = -0.25 and
    // cosine (4 - 8)(-0.25) = 1, and x = 0.5 gives t = 0.25 and cosine -1.
    const f32x4 t = (x - 0.25f) - Floor4(x + 0.25f);
    cosine = (16.0f * simd::Abs(t) - 8.0f) * t;
    const f32x4 u = (x + 0.5f) - Floor4(x + 0.5f) - 0.5f;
    f32x4 square = 1.0f - cosine * cosine;
    // Clamped so that rounding which pushes the cosine past 1 in magnitude cannot hand std::sqrt a
    // negative value.
    square = simd::Select(square > 0.0f, square, simd::Splat(0.0f));
    const f32x4 root = { std::sqrt(square[0]), std::sqrt(square[1]), std::sqrt(square[2]), std::sqrt(square[3]) };
    // u is x reduced to -0.5 .. 0.5 and its sign picks the root's sign; at u = 0 neither mask is
    // set, so the sine is 0. For x = 0.25, u is 0.25, the cosine 0 and the sine 1.
    const simd::i32x4 positive = u > 0.0f;
    const simd::i32x4 negative = u < 0.0f;
    sine = simd::AsFloat((positive & simd::AsInt(root)) | (negative & simd::AsInt(-root)));
}
} // namespace


// Every phasor starts at angle 0, as (1, 0). The noise table is all zeros until Prepare fills it,
// so a Process that runs before Prepare plays without jitter.
TapotronModule::TapotronModule(ModuleAPI* host)
    : CadenzModule(host, kInstrument),
      phasors(kRecords),
      noise(static_cast<std::size_t>(kNoiseEntries) * 4, 0.0f),
      environment(platform::SeedSource::System())
{
    for (Phasors& p : phasors)
    {
        std::fill(std::begin(p.aRe), std::end(p.aRe), 1.0f);
        std::fill(std::begin(p.aIm), std::end(p.aIm), 0.0f);
        std::fill(std::begin(p.bRe), std::end(p.bRe), 1.0f);
        std::fill(std::begin(p.bIm), std::end(p.bIm), 0.0f);
    }
    (void)IndexGenerator(); // seeded here, off the audio thread
}

void TapotronModule::Prepare(int /*flag*/, int rate)
{
    sampleRate = rate;
    // Standard Gaussian values by the polar method, two per accepted pair.
    std::int32_t s = tableGenerator.load();
    // Maps the next state s (1 .. 2^31 - 2) to (s - 1) / 2^30 - 1, a value from -1 up to just
    // under 1.
    auto uniform = [&s] {
        s = NextMinimalStandard(s);
        return -1.0 + static_cast<double>(s - 1) * (1.0 / 1073741824.0);
    };
    // The table size is even, so each accepted pair fills entries i and i + 1 without running past
    // the end.
    for (std::size_t i = 0; i < noise.size(); i += 2)
    {
        double u1 = 0.0, u2 = 0.0, r2 = 0.0;
        do
        {
            u1 = uniform();
            u2 = uniform();
            r2 = u1 * u1 + u2 * u2;
        } while (r2 > 1.0 || r2 == 0.0);
        const double scale = std::sqrt(-2.0 * std::log(r2) / r2);
        noise[i] = static_cast<float>(u1 * scale);
        noise[i + 1] = static_cast<float>(u2 * scale);
    }
    // Stored back so that the next Prepare, in this module or another, continues the sequence and
    // builds a different table.
    tableGenerator.store(s);
}

CadenzFrame* TapotronModule::Process(AudioBlock& block, CadenzFrame* in)
{
    // Done before the early return, so the block has eight lanes even when no frame arrives.
    MakeBlockEightLane(block);
    const int n = block.ValidSamples();
    if (in == nullptr || n == 0)
        return in;
    for (int r = 0; r < kRecords; ++r)
    {
        const AnalysisRecord& record = in->analysis.analysisRecords[r];
        const ExchangeRecordFields f = ReadExchangeRecord(record);
        // Skips a record unless it is playing, has at least one harmonic and carries every array
        // PlayRecord reads; in the start state the start phases are required as well.
        if (f.state < kStartState || f.harmonicCount < 1 || f.envelope == nullptr || f.previousAmplitudes == nullptr
            || f.currentAmplitudes == nullptr || (f.state == kStartState && f.startPhases == nullptr))
            continue;
        // Zeroed for each record, because PlayRecord adds every harmonic of the record into it,
        // sample by sample.
        double channel0[AudioBlock::kMaxSamples] {};
        PlayRecord(r, record, in->blockMs, channel0, n);
        // Records 0 to 3 go to the first run and 4 to 7 to the second. Each run interleaves four
        // lanes per sample, so record 5 at sample 2 writes index 4 x 2 + 1 = 9 of the second run.
        float* run = r < 4 ? block.LaneRun1() : block.LaneRun2();
        for (int s = 0; s < n; ++s)
        {
            float& out = run[4 * s + (r & 3)];
            out = static_cast<float>(static_cast<double>(out) + f.envelope[s] * channel0[s]);
        }
    }
    return in;
}

// Advances this record position's phasors by n samples and adds the heard sum of its harmonics to
// channel0; each group's phasors are written back so the next block continues from them.
void TapotronModule::PlayRecord(int r, const AnalysisRecord& record, float blockMs, double* channel0, int n)
{
    using simd::f32x4;
    const ExchangeRecordFields f = ReadExchangeRecord(record);
    const int count = std::min(f.harmonicCount, kSlots);
    Phasors& ph = phasors[static_cast<std::size_t>(r)];

    // In the start state both modulation sources restart. Both phasors of harmonic k take start
    // phase k in slot k - 1, since the record's arrays are indexed from 1.
    if (f.state == kStartState)
    {
        pitchSources[r].Start(GetModulation(kPitch));
        pitchSources[r].step = 1;
        noiseSources[r].Start(GetModulation(kNoise));
        noiseSources[r].step = 1;
        for (int k = 1; k <= count; ++k)
        {
            const auto c = static_cast<float>(std::cos(f.startPhases[k]));
            const auto s = static_cast<float>(std::sin(f.startPhases[k]));
            ph.aRe[k - 1] = ph.bRe[k - 1] = c;
            ph.aIm[k - 1] = ph.bIm[k - 1] = s;
        }
    }

    FrameVoice voice {};
    voice.age = f.state;
    voice.channel = 1;
    // A block length of zero or less is replaced by 1 ms for the modulation step.
    const float stepMs = blockMs > 0.0f ? blockMs : 1.0f;
    const float mP = ModulationSource::Evaluate(pitchSources[r], voice, stepMs, environment);
    const float mN = ModulationSource::Evaluate(noiseSources[r], voice, stepMs, environment);
    // The knob's range runs from entry 1 to entry 2 of the control table, and the modulation value
    // places the result between them.
    const float p = controlValues[kPitch][1].load() + mP * (controlValues[kPitch][2].load() - controlValues[kPitch][1].load());
    const float noiseValue =
        controlValues[kNoise][1].load() + mN * (controlValues[kNoise][2].load() - controlValues[kNoise][1].load());
    // Pitch 0 halves every frequency, 0.5 leaves it unchanged and 1 doubles it; Noise 0 gives
    // depth 0, which means no jitter, and Noise 4 gives depth 1.
    const float pitchFactor = std::exp2(2.0f * p - 1.0f);
    const float depth = std::exp2(noiseValue / 4.0f) - 1.0f;

    // One random start per record and block. It is not reset between groups, so group g reads the
    // table from index + 4 n g.
    int index = NextStartIndex();
    const float* table = noise.data();
    // Rounded up to whole groups: a count of 5 gives two groups, and harmonics 6 to 8 have
    // amplitude 0.
    const int groups = (count + 3) / 4;
    for (int g = 0; g < groups; ++g)
    {
        f32x4 omega, amp, ampStep;
        for (int j = 0; j < 4; ++j)
        {
            const int k = 4 * g + j + 1;
            // omega is the harmonic's frequency in cycles per sample. The amplitude ramps linearly
            // from the previous value towards the current one over the block's n samples.
            omega[j] = pitchFactor * f.baseIncrement * static_cast<float>(k);
            // Slots above the count have no entries in the record's arrays.
            const double prev = k <= count ? f.previousAmplitudes[k] : 0.0;
            const double cur = k <= count ? f.currentAmplitudes[k] : 0.0;
            amp[j] = static_cast<float>(prev);
            ampStep[j] = static_cast<float>((cur - prev) / n);
        }
        // Rotation by 2 pi omega: cos - 1 = -2 sin^2(pi omega), and sin 2 pi omega.
        const f32x4 magnitude = simd::Abs(omega);
        const f32x4 sinHalf = simd::Sin(magnitude * 3.1415927f);
        const f32x4 rotM = -2.0f * sinHalf * sinHalf;
        f32x4 rotS = simd::Sin(magnitude * 6.2831855f);
        for (int j = 0; j < 4; ++j)
            if (omega[j] < 0.0f)
                rotS[j] = -rotS[j];
        // An entry value v turns a phasor by v x omega x depth of a turn, so higher harmonics
        // jitter more.
        const f32x4 jitterScale = omega * depth;

        const int base = 4 * g;
        f32x4 aRe = { ph.aRe[base], ph.aRe[base + 1], ph.aRe[base + 2], ph.aRe[base + 3] };
        f32x4 aIm = { ph.aIm[base], ph.aIm[base + 1], ph.aIm[base + 2], ph.aIm[base + 3] };
        f32x4 bRe = { ph.bRe[base], ph.bRe[base + 1], ph.bRe[base + 2], ph.bRe[base + 3] };
        f32x4 bIm = { ph.bIm[base], ph.bIm[base + 1], ph.bIm[base + 2], ph.bIm[base + 3] };
        for (int s = 0; s < n; ++s)
        {
            // The exact per-sample rotation, (1 + rotM) + i rotS, applied as an increment to the
            // phasor.
            const f32x4 aRe1 = aRe + (aRe * rotM - aIm * rotS);
            aIm = aIm + (aIm * rotM + aRe * rotS);
            aRe = aRe1;
            const f32x4 bRe1 = bRe + (bRe * rotM - bIm * rotS);
            bIm = bIm + (bIm * rotM + bRe * rotS);
            bRe = bRe1;

            // The mask wraps the position into the power-of-two table. Three consecutive entries
            // give A's angle jitter, B's angle jitter and the amplitude jitter, one lane per
            // harmonic of the group.
            const float* e0 = table + 4 * (index & (kNoiseEntries - 1));
            const float* e1 = table + 4 * ((index + 1) & (kNoiseEntries - 1));
            const float* e2 = table + 4 * ((index + 2) & (kNoiseEntries - 1));
            const f32x4 x0 = f32x4 { e0[0], e0[1], e0[2], e0[3] } * jitterScale;
            const f32x4 x1 = f32x4 { e1[0], e1[1], e1[2], e1[3] } * jitterScale;
            f32x4 c, sn;
            JitterRotation4(x0, c, sn);
            const f32x4 aRe2 = c * aRe - sn * aIm;
            aIm = c * aIm + sn * aRe;
            aRe = aRe2;
            JitterRotation4(x1, c, sn);
            const f32x4 bRe2 = c * bRe - sn * bIm;
            bIm = c * bIm + sn * bRe;
            bRe = bRe2;
            // B and its channel are not heard: only A reaches the lane.
            const f32x4 heard = amp * aIm * (1.0f + f32x4 { e2[0], e2[1], e2[2], e2[3] } * jitterScale);
            // The four harmonics are added in pairs before joining the double sum.
            channel0[s] += static_cast<double>((heard[0] + heard[1]) + (heard[2] + heard[3]));
            amp += ampStep;
            // Moves four entries per sample, past the three just read.
            index += 4;
        }
        // Written back for the silent slots above the count as well, which turn like the others.
        for (int j = 0; j < 4; ++j)
        {
            ph.aRe[base + j] = aRe[j];
            ph.aIm[base + j] = aIm[j];
            ph.bRe[base + j] = bRe[j];
            ph.bIm[base + j] = bIm[j];
        }
    }
}

void TapotronModule::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    // Draws the two knob labels; nothing is drawn without a host.
    if (host == nullptr)
        return;
    host->SetColour(0xff1a1a1au);
    host->DrawText("Pitch", 1, 0, 0.0f, 0.4f, 1.0f, 0.07f, 26.0f / 255.0f);
    host->DrawText("Noise", 1, 0, 0.0f, 0.72f, 1.0f, 0.07f, 26.0f / 255.0f);
}

void TapotronModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // Each knob takes its value, low and high from entries 0, 1 and 2 of its row in the control
    // table, and keeps its own drag state.
    RangeKnob(*host, *panel, layerIds[kPitch], { 0.0f, 0.14f, 1.0f, 0.24f }, pitchDisplay, controlValues[kPitch][0],
              controlValues[kPitch][1], controlValues[kPitch][2], mouse, drags[0]);
    RangeKnob(*host, *panel, layerIds[kNoise], { 0.0f, 0.465f, 1.0f, 0.24f }, noiseDisplay, controlValues[kNoise][0],
              controlValues[kNoise][1], controlValues[kNoise][2], mouse, drags[1]);
}

void TapotronModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    // Only the two knobs redraw; any other control index is ignored.
    if (host == nullptr || control < 0 || control >= 2)
        return;
    host->DrawKnobWidget(1, 0, controlValues[control][0].load(), controlValues[control][1].load(),
                         controlValues[control][2].load());
}

PanelPosition TapotronModule::GetControlPosition(int index)
{
    if (index == kPitch)
        return { 0.5f, 0.4f };
    if (index == kNoise)
        return { 0.5f, 0.65f };
    // Any index other than the two knobs gets position 0, 0.
    return { 0.0f, 0.0f };
}
} // namespace Tapotron
