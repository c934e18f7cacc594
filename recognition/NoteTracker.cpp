#include "recognition/NoteTracker.h"

#include "engine/frame/CadenzFrame.h"
#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/NoteSetDecision.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Pitch <-> frequency, evaluated in double and stored as float.
constexpr double kFrequencyScale = 6.875;
constexpr double kFrequencyOffset = 0.1732867951399875;
constexpr double kFrequencySlope = 0.05776226504666249;
constexpr double kPitchScale = 17.312340490667445;
constexpr double kPitchFrequencyFactor = 0.14545454545454545;
constexpr double kPitchOffset = 3.0;

// Candidate pitch: how far the candidate's fundamental may lie from the
// expected frequency (relative), and the lowest frequency that counts.
constexpr float kNearTolerance = 0.04f;
constexpr float kAnyTolerance = 5000.0f; // accepts any of the three neighbours
constexpr float kMinFrequencyHz = 1.0f;

// Waveform pitch: lag search over whole periods within half the buffer.
constexpr int kCompareSamples = 512;
constexpr float kHalfBuffer = 0.5f;
constexpr float kPeriodMargin = 1.02f;
constexpr float kLagSpread = 0.02f;
constexpr float kMaxLagDistance = 100000.0f;

// Path choice and scores.
constexpr float kPolyphonicScore = -5.0f;
constexpr int kMaxAgeForRestart = 10;

// Glide decision.
constexpr float kGlideSearchDistance = 48.0f;
constexpr float kWaveformReach = 4.0f;
constexpr float kSteadyPitch = 0.2f;
constexpr float kFarPitch = 1.67f;
constexpr float kNearPitch = 0.8f;
constexpr float kSteadyStep = 0.2f;
constexpr float kSameOffset = 0.2f;
constexpr int kFirstHistoryEntry = 2;
constexpr int kLastHistoryEntry = 7;
constexpr int kFirstScoreCheckedEntry = 5;
constexpr float kScoreDropRatio = 0.8f;

// Voices.
constexpr int kMaxTrackedVoices = 32;
constexpr float kBentThreshold = 0.5f;
constexpr int kCreationHistoryEntries = 16;
constexpr float kCreationLevel = 100.0f;
constexpr float kCreationScore = 0.0f;

// Levels and brightness.
constexpr int kFollowRiseMaxAge = 5;
constexpr float kLevelFallFactor = 0.9f;
constexpr float kLevelScale = 10.0f;
constexpr float kBrightnessScale = 0.2f;
constexpr float kBrightnessOffset = 0.2f;

// Strings, lowest first: the standard tuning's.
constexpr int kStringCount = StringTuning::kStandardStrings;
constexpr const std::uint8_t (&kOpenString)[7] = StringTuning::kStandardOpenStrings;
constexpr int kBelowOpenPenalty = 6;

constexpr int kLastNoteSlot = kNoteSlots - 1;

float NoteFrequency(double pitch)
{
    return static_cast<float>(kFrequencyScale * std::exp(kFrequencyOffset + kFrequencySlope * pitch));
}

float FrequencyPitch(double frequency)
{
    return static_cast<float>(kPitchScale * std::log(frequency * kPitchFrequencyFactor) - kPitchOffset);
}

// floor(pitch + 0.5); a pitch too far out to be a note (or NaN) gives -1,
// which no note table accepts.
int RoundPitch(float pitch)
{
    if (!(std::fabs(pitch) < 1.0e6f))
        return -1;
    return static_cast<int>(std::floor(pitch + 0.5f));
}

// A pitch that a voice may carry: positive, finite, and rounding into the
// per-note tables. Anything else would index outside them downstream, and a
// pitch of 0 would reach the host as a full-down bend.
bool IsUsablePitch(float pitch)
{
    if (!(pitch > 0.0f) || !std::isfinite(pitch))
        return false;
    const float key = std::floor(pitch + 0.5f);
    return key >= 0.0f && key <= static_cast<float>(kLastNoteSlot);
}

bool InNoteSlots(int note)
{
    return note >= 0 && note <= kLastNoteSlot;
}

// The one-note mask of a rounded pitch; the bit wraps into 0..63 so that a
// pitch outside the recognised range still names some bit instead of
// shifting by a negative or oversized amount.
NoteMask RoundedPitchMask(float pitch)
{
    const int key = RoundPitch(pitch);
    const int bit = ((key - kLowestRecognisedNote) % kRecognisedNotes + kRecognisedNotes) % kRecognisedNotes;
    return NoteMask { 1 } << bit;
}

// The fundamental of note k or a neighbour whose harmonic sum is largest,
// among those lying within `tolerance` of f(p); 0 when none qualifies.
float CandidatePitch(const SpectrumAnalysis& analysis, float p, float tolerance)
{
    if (!std::isfinite(p))
        return 0.0f;
    const float expected = NoteFrequency(p);
    const float rounded = std::floor(p + 0.5f);
    if (rounded < -1.0f || rounded > static_cast<float>(kNoteSlots))
        return 0.0f;
    const int k = static_cast<int>(rounded);
    const int order[3] = { k, k + 1, k - 1 };

    bool found = false;
    float bestSum = 0.0f;
    float winner = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const int note = order[i];
        if (!InNoteSlots(note))
            continue;
        const float fc = analysis.binWidthHz * analysis.fundamentalBin[note];
        if (!(std::fabs(1.0f - fc / expected) < tolerance))
            continue;
        const float sum = analysis.harmonicSum[note];
        if (i == 0 || sum > bestSum)
        {
            found = true;
            bestSum = sum;
            winner = fc;
        }
    }
    if (!found || !(winner >= kMinFrequencyHz))
        return 0.0f;
    return FrequencyPitch(winner);
}

// Period search on the newest samples: the lag of K whole periods near f(p)
// whose difference to the newest 512 samples is smallest; 0 when none.
float WaveformPitch(const GuitarSpectrumProcessor* processor, int sampleRate, float p)
{
    if (processor == nullptr || processor->stft == nullptr || !std::isfinite(p))
        return 0.0f;
    const AlignedBuffer& input = processor->stft->GetInput();
    const int len = static_cast<int>(input.size);
    if (len < kCompareSamples)
        return 0.0f;

    const float period = static_cast<float>(sampleRate) / NoteFrequency(p);
    const float periods = static_cast<float>(len) * kHalfBuffer / (period * kPeriodMargin);
    if (!(periods >= 1.0f) || !(periods < static_cast<float>(len)))
        return 0.0f;
    const int K = static_cast<int>(periods);
    const int centre = static_cast<int>(std::floor(period * static_cast<float>(K) + 0.5f));
    const int spread = static_cast<int>(std::floor(kLagSpread * period * static_cast<float>(K) + 0.5f));

    // The lags stay inside the buffer: at least one sample back, and no
    // further than the comparison window allows.
    const int firstLag = std::max(centre - spread, 1);
    const int lastLag = std::min(centre + spread, len - kCompareSamples);

    const float* newest = input.data + (len - 1);
    float bestDistance = kMaxLagDistance;
    int bestLag = 0;
    for (int lag = firstLag; lag <= lastLag; ++lag)
    {
        const float* lagged = newest - lag;
        float distance = 0.0f;
        for (int j = 0; j < kCompareSamples; ++j)
        {
            const float d = newest[-j] - lagged[-j];
            distance += d * d;
        }
        if (distance < bestDistance)
        {
            bestDistance = distance;
            bestLag = lag;
        }
    }
    if (bestLag == 0)
        return 0.0f;
    const double frequency = static_cast<double>(K) * sampleRate / bestLag;
    if (!(frequency >= kMinFrequencyHz))
        return 0.0f;
    return FrequencyPitch(frequency);
}

float HistoryBack(const float (&ring)[kVoiceHistoryLength], int index, int back)
{
    return FrameVoice::HistoryAt(ring, index, back);
}

void PushRing(float (&ring)[kVoiceHistoryLength], std::int32_t& index, float value)
{
    index = ((index % kVoiceHistoryLength + kVoiceHistoryLength) % kVoiceHistoryLength + 1) % kVoiceHistoryLength;
    ring[index] = value;
}

// Per-call working state, all fixed arrays indexed by note.
struct HopState
{
    bool continues[kNoteSlots];
    float continuePitch[kNoteSlots];
    bool starts[kNoteSlots];
    std::uint8_t restart[kNoteSlots];
    float score;

    void Clear()
    {
        std::memset(continues, 0, sizeof continues);
        std::memset(continuePitch, 0, sizeof continuePitch);
        std::memset(starts, 0, sizeof starts);
        std::memset(restart, 0, sizeof restart);
        score = 0.0f;
    }

    void Continue(int note, float pitch)
    {
        if (InNoteSlots(note))
        {
            continues[note] = true;
            continuePitch[note] = pitch;
        }
    }

    bool IsKey(int note) const { return InNoteSlots(note) && continues[note]; }
    void Start(int note)
    {
        if (InNoteSlots(note))
            starts[note] = true;
    }
};

int VoiceCount(const CadenzFrame& frame)
{
    return std::clamp(static_cast<int>(frame.voiceCount), 0, kFrameMaxVoices);
}

void RemoveVoiceAt(CadenzFrame& frame, int index)
{
    const int count = VoiceCount(frame);
    for (int i = index; i + 1 < count; ++i)
        frame.voices[i] = frame.voices[i + 1];
    frame.voiceCount = count - 1;
}

int FindChannelOneVoice(const CadenzFrame& frame, int note)
{
    const int count = VoiceCount(frame);
    for (int i = 0; i < count; ++i)
        if (frame.voices[i].channel == 1 && frame.voices[i].note == note)
            return i;
    return -1;
}

void AppendNewVoice(CadenzFrame& frame, int note)
{
    FrameVoice& v = frame.voices[VoiceCount(frame)];
    std::memset(&v, 0, sizeof v);
    v.age = 0; // becomes 1 when the hop ages its voices
    v.bent = 0;
    v.onsetPitch = static_cast<float>(note);
    v.channel = 1;
    v.note = note;
    v.string = 0;
    v.renderer = nullptr;
    for (int i = 0; i < kCreationHistoryEntries; ++i)
    {
        PushRing(v.pitchHistory, v.pitchIndex, static_cast<float>(note));
        PushRing(v.levelHistory, v.levelIndex, kCreationLevel);
        PushRing(v.scoreHistory, v.scoreIndex, kCreationScore);
    }
    frame.voiceCount = VoiceCount(frame) + 1;
}

void PolyphonicPath(const CadenzFrame& frame, NoteMask mask, const std::uint8_t noteAges[kNoteSlots], int range,
                    const SpectrumAnalysis& analysis, int sampleRate, const GuitarSpectrumProcessor* processor,
                    HopState& hop)
{
    const int count = VoiceCount(frame);
    for (int i = 0; i < count; ++i)
    {
        const FrameVoice& v = frame.voices[i];
        if (v.note < kLowestRecognisedNote || !MaskHasNote(mask, v.note))
            continue;
        float p = CandidatePitch(analysis, static_cast<float>(v.note), kNearTolerance);
        if (count == 1)
        {
            const float waveform = WaveformPitch(processor, sampleRate, p);
            if (waveform > 0.0f)
                p = waveform;
        }
        hop.Continue(v.note, p);
    }

    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
        if (MaskHasNote(mask, n) && !hop.IsKey(n))
            hop.Start(n);

    hop.score = kPolyphonicScore;

    // A sounding note whose hypothesis is younger than the voice was struck again.
    for (int i = 0; i < count; ++i)
    {
        const FrameVoice& v = frame.voices[i];
        const int key = range >= 1 ? RoundPitch(v.CurrentPitch()) : v.note;
        if (!MaskHasNote(mask, key))
            continue;
        if (std::min(static_cast<int>(v.age), kMaxAgeForRestart) > noteAges[key] && InNoteSlots(v.note))
            hop.restart[v.note] = 1;
    }
}

// Whether a single sounding voice moving towards the new note is a fresh
// note rather than the voice gliding, judged from its recent pitches.
bool GlideIsNewNote(const FrameVoice& v, float Pt, float Pv, float hopScore)
{
    if (std::fabs(Pt - Pv) >= kSteadyPitch)
    {
        for (int j = kFirstHistoryEntry; j <= kLastHistoryEntry; ++j)
            if (std::fabs(HistoryBack(v.pitchHistory, v.pitchIndex, j) - Pt) > kFarPitch)
                return true;
        return false;
    }

    for (int j = kFirstHistoryEntry; j <= kLastHistoryEntry; ++j)
    {
        const float h = HistoryBack(v.pitchHistory, v.pitchIndex, j);
        const float older = HistoryBack(v.pitchHistory, v.pitchIndex, j + 1);
        const float d = std::fabs(h - Pt);
        if (d > kFarPitch)
            return true;
        // An older pitch as far off as a neighbouring note, held steady and
        // off the tempered scale by the same amount as the new pitch: the
        // voice sat on another note before, so this is a new note.
        const float offset = (std::floor(Pt + 0.5f) - Pt) + h - std::floor(h + 0.5f);
        if (d > kNearPitch && std::fabs(h - older) < kSteadyStep && std::fabs(offset) < kSameOffset)
        {
            if (j < kFirstScoreCheckedEntry)
                return true;
            float m = HistoryBack(v.scoreHistory, v.scoreIndex, 0);
            for (int e = 1; e < j - 1; ++e)
                m = std::min(m, HistoryBack(v.scoreHistory, v.scoreIndex, e));
            const float M = std::max(hopScore, HistoryBack(v.scoreHistory, v.scoreIndex, j));
            if (m / M < kScoreDropRatio)
                return true;
        }
    }
    return false;
}

void GlidePath(const CadenzFrame& frame, int N, const std::uint8_t noteAges[kNoteSlots],
               const SpectrumAnalysis& analysis, int sampleRate, const GuitarSpectrumProcessor* processor,
               HopState& hop)
{
    const int count = VoiceCount(frame);
    int nearest = -1;
    float nearestDistance = kGlideSearchDistance;
    for (int i = 0; i < count; ++i)
    {
        const float distance = std::fabs(frame.voices[i].CurrentPitch() - static_cast<float>(N));
        if (distance < nearestDistance)
        {
            nearestDistance = distance;
            nearest = i;
        }
    }

    if (nearest < 0)
    {
        hop.Start(N);
        float q = CandidatePitch(analysis, static_cast<float>(N), kAnyTolerance);
        if (q == 0.0f)
            q = static_cast<float>(N);
        hop.score = NoteMaskScore(analysis, RoundedPitchMask(q));
        return;
    }

    const FrameVoice& v = frame.voices[nearest];
    const float Pv = v.CurrentPitch();
    const float Pc = CandidatePitch(analysis, Pv, kNearTolerance);
    const float Pt = std::fabs(Pc - static_cast<float>(N)) <= kWaveformReach ? WaveformPitch(processor, sampleRate, Pc)
                                                                            : 0.0f;
    const float Pn = CandidatePitch(analysis, static_cast<float>(N), kAnyTolerance);
    const float P = Pt > 0.0f ? Pt : Pn;
    hop.score = NoteMaskScore(analysis, RoundedPitchMask(P));

    if (std::min(static_cast<int>(v.age), kMaxAgeForRestart) > noteAges[N]
        || GlideIsNewNote(v, Pt, Pv, hop.score))
        hop.Start(N);
    else
        hop.Continue(v.note, P);
}

// The harmonics sit on the strongest fundamental at or next to the voice's pitch.
void UpdateHarmonicFrequencies(FrameVoice& v, const SpectrumAnalysis& analysis, double binWidth)
{
    const int k = RoundPitch(v.CurrentPitch());
    if (!InNoteSlots(k))
        return;
    int chosen = k;
    float chosenSum = analysis.harmonicSum[k];
    if (InNoteSlots(k + 1) && analysis.harmonicSum[k + 1] > chosenSum)
    {
        chosen = k + 1;
        chosenSum = analysis.harmonicSum[k + 1];
    }
    if (InNoteSlots(k - 1) && analysis.harmonicSum[k - 1] > analysis.harmonicSum[k]
        && analysis.harmonicSum[k - 1] > chosenSum)
        chosen = k - 1;
    const float f0 = analysis.fundamentalBin[chosen] * static_cast<float>(binWidth);
    for (int h = 0; h < kVoiceHarmonics; ++h)
        v.harmonics[h].frequency = static_cast<float>(h + 1) * f0;
}

int PlacementCost(const int placement[kStringCount])
{
    int cost = 0;
    for (int s = 0; s < kStringCount; ++s)
    {
        const int m = placement[s];
        if (m == -1)
            continue;
        const int o = kOpenString[s];
        const int d = m >= o ? m - o : m - o - kBelowOpenPenalty;
        cost += d * d;
    }
    return cost;
}

// Tries every placement of notes[depth..count) on strictly increasing
// strings above `lowest`, each position from its highest string down, which
// visits the placements in decreasing lexicographic order.
void TryPlacements(StringAssignment& best, const int* notes, int count, int depth, int lowest,
                   int (&candidate)[kStringCount])
{
    if (depth == count)
    {
        StringAssignmentCost(best, candidate);
        return;
    }
    const int remaining = count - depth;
    for (int s = kStringCount - remaining; s >= lowest; --s)
    {
        candidate[s] = notes[depth];
        TryPlacements(best, notes, count, depth + 1, s + 1, candidate);
        candidate[s] = -1;
    }
}

void AssignStrings(CadenzFrame& frame)
{
    const int count = VoiceCount(frame);

    // The distinct voice notes, in increasing order.
    int notes[kFrameMaxVoices];
    int noteCount = 0;
    for (int i = 0; i < count; ++i)
    {
        const int note = frame.voices[i].note;
        int at = 0;
        while (at < noteCount && notes[at] < note)
            ++at;
        if (at < noteCount && notes[at] == note)
            continue;
        for (int j = noteCount; j > at; --j)
            notes[j] = notes[j - 1];
        notes[at] = note;
        ++noteCount;
    }

    int strings[kStringCount] = { -1, -1, -1, -1, -1, -1 };
    StringAssignment best { std::numeric_limits<float>::infinity(), strings };
    int candidate[kStringCount] = { -1, -1, -1, -1, -1, -1 };
    if (noteCount == 0)
        StringAssignmentCost(best, candidate);
    else if (noteCount < kStringCount)
        TryPlacements(best, notes, noteCount, 0, 0, candidate);
    else
    {
        for (int s = 0; s < kStringCount; ++s)
            candidate[s] = notes[s];
        StringAssignmentCost(best, candidate);
    }

    for (int i = 0; i < count; ++i)
        for (int s = 0; s < kStringCount; ++s)
            if (strings[s] != -1 && strings[s] == frame.voices[i].note)
            {
                frame.voices[i].string = s;
                break;
            }
}

// Harmonic levels follow the row while the note is young, then only fall,
// by at most a tenth per hop.
void UpdateLevels(FrameVoice& v, int mode, const float levelRows[kNoteSlots][12])
{
    int key = mode != 0 ? RoundPitch(v.CurrentPitch()) : v.note;
    if (key >= kNoteSlots)
        return;
    if (key < kLowestRecognisedNote)
    {
        // The rows cover the recognised notes only; a voice bent below them
        // keeps following its own note.
        key = v.note;
        if (key < kLowestRecognisedNote || key > kLastNoteSlot)
            return;
    }
    const float* row = levelRows[key];

    float sum = 0.0f;
    float weighted = 0.0f;
    for (int h = 1; h <= kVoiceHarmonics; ++h)
    {
        float& level = v.harmonics[h - 1].level;
        const float r = row[h];
        if (v.age <= 1)
            level = r;
        else if (v.age <= kFollowRiseMaxAge)
            level = std::max(level, r);
        else
            level = std::max(kLevelFallFactor * level, std::min(level, r));
        sum += level;
        weighted += static_cast<float>(h * h) / static_cast<float>(kVoiceHarmonics * kVoiceHarmonics) * level;
    }
    PushRing(v.levelHistory, v.levelIndex, kLevelScale * sum);
    v.brightness = sum > 0.0f ? std::max(kBrightnessScale * weighted - kBrightnessOffset, 0.0f) : 0.0f;
}
} // namespace

void TrackNotes(CadenzFrame* frame, NoteMask finalMask, const std::uint8_t noteAges[kNoteSlots], int mode, int range,
                const SpectrumAnalysis& analysis, const float levelRows[kNoteSlots][12], int sampleRate,
                const GuitarSpectrumProcessor* spectrumProcessor, double binWidth)
{
    if (frame == nullptr)
        return;
    CadenzFrame& f = *frame;
    f.voiceCount = VoiceCount(f);

    HopState hop;
    hop.Clear();

    const int maskNotes = std::popcount(finalMask);
    if (mode >= 1 && maskNotes == 0)
        hop.score = 0.0f; // every voice ends
    else if (mode >= 1 && maskNotes == 1)
        GlidePath(f, kLowestRecognisedNote + std::countr_zero(finalMask), noteAges, analysis, sampleRate,
                  spectrumProcessor, hop);
    else
        PolyphonicPath(f, finalMask, noteAges, range, analysis, sampleRate, spectrumProcessor, hop);

    bool voicesChanged = false;

    // Ended voices: the first voice of each note that does not continue.
    {
        bool removeVoice[kFrameMaxVoices] = {};
        const int count = VoiceCount(f);
        for (int i = 0; i < count; ++i)
        {
            const int note = f.voices[i].note;
            if (hop.IsKey(note))
                continue;
            bool first = true;
            for (int j = 0; j < i && first; ++j)
                first = f.voices[j].note != note;
            removeVoice[i] = first;
        }
        int kept = 0;
        for (int i = 0; i < count; ++i)
        {
            if (removeVoice[i])
            {
                voicesChanged = true;
                continue;
            }
            if (kept != i)
                f.voices[kept] = f.voices[i];
            ++kept;
        }
        f.voiceCount = kept;
    }

    // Continuing voices take this hop's pitch and score.
    for (int i = 0; i < f.voiceCount; ++i)
    {
        FrameVoice& v = f.voices[i];
        float pitch = hop.IsKey(v.note) ? hop.continuePitch[v.note] : 0.0f;
        if (!IsUsablePitch(pitch))
        {
            // No usable estimate this hop: hold the last pitch rather than drop to 0.
            pitch = v.CurrentPitch();
            if (!IsUsablePitch(pitch))
                pitch = static_cast<float>(v.note);
        }
        PushRing(v.pitchHistory, v.pitchIndex, pitch);
        if (std::fabs(pitch - static_cast<float>(v.note)) > kBentThreshold)
            v.bent = 1;
        PushRing(v.scoreHistory, v.scoreIndex, hop.score);
        UpdateHarmonicFrequencies(v, analysis, binWidth);
    }

    // New and re-struck notes.
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
    {
        if (!hop.starts[n] && hop.restart[n] == 0)
            continue;
        if (hop.restart[n] != 0 && f.voiceCount > 0)
        {
            const int at = FindChannelOneVoice(f, n);
            if (at >= 0)
            {
                RemoveVoiceAt(f, at);
                voicesChanged = true;
            }
        }
        if (FindChannelOneVoice(f, n) < 0 && f.voiceCount < kMaxTrackedVoices)
        {
            AppendNewVoice(f, n);
            voicesChanged = true;
        }
    }

    for (int i = 0; i < f.voiceCount; ++i)
        ++f.voices[i].age;

    if (voicesChanged)
        AssignStrings(f);

    for (int i = 0; i < f.voiceCount; ++i)
        UpdateLevels(f.voices[i], mode, levelRows);
}

void StringAssignmentCost(StringAssignment& best, const int candidate[6])
{
    const float cost = static_cast<float>(PlacementCost(candidate));
    if (cost < best.cost)
    {
        best.cost = cost;
        for (int s = 0; s < kStringCount; ++s)
            best.strings[s] = candidate[s];
    }
}
