#pragma once

// The bass tracker's analysis: what preparation builds for a sample rate and
// a note range (the set-up), the search for one or two fundamentals in a
// spectrum of 256 points on the tracker's display axis, and the voice update
// that turns the chosen notes into the voices of the tracker's frame.
//
// Spectra are arrays over the 256 points of the tracker's own warped axis
// (engine/WarpedAxis.h), whose top follows the tracker's note range and
// nobody else's. S(x) is a spectrum interpolated at axis position x, defined
// only for 0 < x and x + 1 < 256; every sum below leaves out the terms
// whose position lies outside.
//
// Threads: a set-up is built off the audio thread (it allocates) and read,
// its resonator states run, by the audio thread; the search and the voice
// update run on the audio thread and allocate nothing.

#include "engine/WarpedAxis.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/tracking/SpectrumAnalyzerProcessor.h"

#include <cstdint>
#include <memory>

// Finds plucks in the input. A finger or a pick excites the string far
// above a bass note's strong harmonics, while a held note's upper harmonics
// only fade: the energy above 2.5 kHz (two second-order high-pass
// sections, smoothed over 4 ms and read every 64 samples) rising 6 dB above
// its lowest reading of the last 50 ms is a pluck, even when the note's own
// level hardly dips before it. One pluck per rise: the detector re-arms
// once the rise falls back below 3 dB; readings below -90 dB of full scale
// count as -90 dB. Design runs with the set-up, off the audio thread; Run is
// for the audio thread and allocates nothing.
class BassPluckDetector
{
public:
    static constexpr double kCutoffHz = 2500.0;
    static constexpr float kRiseDb = 6.0f;
    static constexpr float kRearmDb = 3.0f;
    static constexpr float kWindowMs = 50.0f;
    static constexpr double kSmoothingMs = 4.0;
    static constexpr int kStep = 64;       // samples between readings
    static constexpr int kReadings = 128;  // ring of readings, more than 50 ms at 96 kHz
    static constexpr float kFloorDb = -90.0f; // of full scale: below it the band holds no pluck

    // Filters, smoothing and window for the rate; zero states.
    void Design(int sampleRate);
    // Runs over n samples; true when a pluck begins among them.
    bool Run(const float* x, int n);
    // The newest reading's rise above the window's lowest, in dB.
    float Rise() const { return rise; }

private:
    float RiseOfNewest() const;

    double b[3] {};
    double a[2] {};
    double state[2][4] {}; // per section: x1, x2, y1, y2
    double smoothing = 0.0;
    double envelope = 0.0;
    float readings[kReadings] {};
    int readingCount = 0;
    int newest = -1;
    int untilReading = kStep;
    int windowReadings = 1;
    bool armed = true;
    float rise = 0.0f;
};

// Where a sum reads a spectrum at the positions of one candidate: for each
// position inside the spectrum (0 < x, x + 1 < 256), in order, the entry
// below it and that entry's weight, so that
//     S(x) = (s[index] - s[index + 1]) * weight + s[index + 1]
// as the axis interpolates; positions outside are left out.
struct BassSampleTerms
{
    static constexpr int kMaxTerms = 7; // a candidate's seven positions

    int count = 0;
    std::int32_t index[kMaxTerms] {};
    float weight[kMaxTerms] {};

    void Take(const float* positions, int positionCount);
};

struct BassTrackerSetUp
{
    static constexpr int kAxisPoints = 256;
    static constexpr int kBanks = 4;
    static constexpr int kResonators = kBanks * kAxisPoints;
    static constexpr int kFrequencyEntries = 2 * kResonators + 1;
    // Candidate fundamentals at axis positions 0.1 i; the search uses the
    // lower half of the axis, candidates 0 to 1279.
    static constexpr int kCandidates = 2550;
    static constexpr int kSearchedCandidates = 1280;
    static constexpr int kHarmonics = 7;
    // Bank k's bandwidth is 2 f(lowNote) / kBandwidthFactors[k] Hz.
    static constexpr int kBandwidthFactors[kBanks] = { 8, 5, 3, 2 };

    // Everything for the rate and the note range: the axis of the range,
    // the candidate tables, the centre frequencies and the designed bank
    // with zero states. Allocates; not the audio thread.
    static std::unique_ptr<BassTrackerSetUp> Create(int sampleRate, int lowNote, int highNote);

    int sampleRate = 0;
    int lowNote = 0;
    int highNote = 0;
    WarpedAxis axis { 0, 0 };
    // Different for every set-up made in this process.
    std::uint64_t serial = 0;
    // Hz: the 256 axis frequencies four times over, then zeros.
    double resonatorFrequencies[kFrequencyEntries] {};
    // Per resonator, the divisor D of the design: bandwidth = sampleRate / D.
    double bandwidthDivisors[kResonators] {};
    // Candidate i: axis positions of k f and of (k + 0.5) f, k = 1 .. 7 at
    // entries 0 .. 6, f the frequency of axis position 0.1 i.
    float harmonicPositions[kCandidates][kHarmonics] {};
    float betweenPositions[kCandidates][kHarmonics] {};
    // The same positions of the searched candidates as interpolation terms.
    BassSampleTerms harmonicTerms[kSearchedCandidates];
    BassSampleTerms betweenTerms[kSearchedCandidates];
    SpectrumAnalyzerProcessor analyser;
    // Designed for the rate; its states, like the bank's, run on the audio thread.
    BassPluckDetector plucks;
};

struct BassCandidate
{
    float pitch; // fractional MIDI note
    float level; // on the scale of HarmonicSum
};

struct BassCandidateList
{
    static constexpr int kCapacity = 2;
    int count = 0;
    BassCandidate notes[kCapacity] {};

    void Append(BassCandidate c)
    {
        if (count < kCapacity)
            notes[count++] = c;
    }
};

// How long each chosen note has been chosen without a break: a note counts
// as the same as last block's when it lies within half a semitone of it.
struct BassNoteWatch
{
    static constexpr float kSameNoteReach = 0.5f; // semitones

    BassCandidateList notes;
    float chosenMs[BassCandidateList::kCapacity] {};

    // Takes this block's chosen notes (lasting blockMs each).
    void Follow(const BassCandidateList& chosen, float blockMs);
    // How long the note at `pitch` has been chosen, this block included;
    // 0 when it is not among the notes followed last.
    float ChosenMs(float pitch) const;
};

// The fractional MIDI note of axis position x: 12 log2(A(x) / 6.875) - 3,
// 0 when A(x) is below 1 Hz.
float BassPitchAtAxis(const WarpedAxis& axis, float x);

// 100 times the sum of the spectrum at the first seven harmonics of the
// frequency at x (raw interpolated values).
float HarmonicSum(const WarpedAxis& axis, float x, const float* spectrum);

// The four bank spectra side by side, one bank per lane, for scoring all
// four at once: entry j holds s[j] of each bank, step j holds
// s[j] - s[j + 1] (the last step 0).
struct BassBankLanes
{
    alignas(16) float entries[BassTrackerSetUp::kAxisPoints][BassTrackerSetUp::kBanks] {};
    alignas(16) float steps[BassTrackerSetUp::kAxisPoints][BassTrackerSetUp::kBanks] {};

    void Take(const float (&banks)[BassTrackerSetUp::kBanks][BassTrackerSetUp::kAxisPoints]);
};

// Step 1 of the search below for the four banks at once: scores[k][i] of
// candidate i in bank k, exactly as a search of that bank alone computes
// it (score 0 for candidate 0).
void ScoreBassCandidates(const BassTrackerSetUp& setUp, const BassBankLanes& banks,
                         float (&scores)[BassTrackerSetUp::kBanks][BassTrackerSetUp::kSearchedCandidates]);

// Searches one spectrum (256 points) for the fundamental of one note or of
// two, appends what it decides to `out` and returns its score:
//   1. score of candidate i (1 .. 1279): the sum of sqrt(S) at its seven
//      harmonic positions less the sum at the seven positions between them;
//   2. a candidate is a peak when none of the ten scores on either side is
//      greater; the eight greatest non-zero peaks are kept (ties below);
//   3. best single note among the peaks above axis position 4: its
//      harmonics below the axis end, sum of sqrt(S) at them less the sum at
//      the midpoints between them, when the odd harmonics hold more than a
//      third of the sum;
//   4. best pair of peaks: the same over both notes' harmonics merged;
//   5. the pair when maxNotes >= 2 and it beats the single by more than
//      40 %, or beats it at all while its notes lie within 2 axis points of
//      the single's second and third harmonics; otherwise nothing when
//      minNotes > 1; otherwise the single.
// `scores` holds step 1's result for this spectrum (ScoreBassCandidates);
// the overload without it scores the spectrum itself.
float AnalyseBassCandidates(const BassTrackerSetUp& setUp, const float* spectrum, const float* scores,
                            int minNotes, int maxNotes, BassCandidateList& out);
float AnalyseBassCandidates(const BassTrackerSetUp& setUp, const float* spectrum, int minNotes, int maxNotes,
                            BassCandidateList& out);

// Step 5 of the search: what it appends, given the best single note (its
// score and axis position) and the best pair (score, positions).
enum class BassDecision
{
    pair,
    none,
    single,
};
BassDecision DecideBassNotes(const WarpedAxis& axis, float best, float bestA, float pairBest, float pairA,
                             float pairB, int minNotes, int maxNotes);

// The bank whose score is the greatest above 0.001, the earlier on ties;
// -1 when none exceeds 0.001.
int ChooseBassBank(const float (&scores)[BassTrackerSetUp::kBanks]);

// A pluck the detector found, waiting for the note it re-plucks: it lasts
// 60 ms (the bank needs that long to show the note's new level).
struct BassPluckCue
{
    static constexpr float kLifeMs = 80.0f;

    float pendingMs = -1.0f; // since the pluck; negative: none

    bool Pending() const { return pendingMs >= 0.0f; }
    // A block of blockMs passed; `plucked` when the detector found a pluck in it.
    void Follow(bool plucked, float blockMs);
};

// Applies the chosen notes to the voices of `frame` (every voice on channel
// 1), given how long each has been chosen (`watch`, which has followed
// `chosen`). For each note inside
// lowNote .. highNote, in order:
//   - the voice whose newest pitch is nearest (closer than 48 semitones,
//     the first on ties) continues with it when it lies within 0.25
//     semitone, unless the voice is younger than 100 ms, past its ring-up
//     (its level has fallen once) and the note more than twice as loud (at
//     least 1): a new attack, which ends that voice; or unless a pluck
//     has been pending (`pluck`) for 25 ms (by then a pluck of another
//     note would have started that note), the voice is at least 60 ms old
//     and the note at least 1.25 times the voice's lowest level of the
//     last 50 ms: a re-pluck of the same note, which ends the voice and
//     starts it again at once (a note-off, then a note-on) and takes the
//     pluck;
//   - otherwise a voice of the note's rounded note continues with it (no
//     attack: the same string, its pitch having moved);
//   - otherwise, when the note has been chosen for at least 10 ms, a voice of the rounded note starts with age 0 and its rings
//     filled with the note and the level, and the voice nearest to that
//     note takes the note's history push; a pending pluck was this note's.
//     At 32 voices a new note is dropped;
//   - otherwise the note is not confirmed yet: the voice nearest to it, if
//     it was not close, is held (it repeats its newest pitch and level).
// Every voice not continued, started or held in this call ends; later
// voices move up. blockMs decides the 100 ms; historyBlockMs goes to the
// history pushes.
void UpdateBassVoices(CadenzFrame& frame, const BassCandidateList& chosen, const BassNoteWatch& watch,
                      int lowNote, int highNote, float blockMs, float historyBlockMs,
                      BassPluckCue* pluck = nullptr);
