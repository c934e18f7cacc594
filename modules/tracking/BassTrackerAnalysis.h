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
    SpectrumAnalyzerProcessor analyser;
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

// The fractional MIDI note of axis position x: 12 log2(A(x) / 6.875) - 3,
// 0 when A(x) is below 1 Hz.
float BassPitchAtAxis(const WarpedAxis& axis, float x);

// 100 times the sum of the spectrum at the first seven harmonics of the
// frequency at x (raw interpolated values).
float HarmonicSum(const WarpedAxis& axis, float x, const float* spectrum);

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

// Applies the chosen notes to the voices of `frame` (every voice on channel
// 1). For each note inside lowNote .. highNote, in order:
//   - the voice whose newest pitch is nearest (closer than 48 semitones,
//     the first on ties) continues with it when it lies within 0.25
//     semitone, unless the voice is younger than 100 ms and the note more
//     than twice as loud (at least 1): a new attack, which ends that voice;
//   - otherwise a voice of the rounded note (replacing one of that note
//     unless a close voice was just ended) starts with age 0 and its rings
//     filled with the note and the level, and the voice nearest to that
//     note takes the note's history push. At 32 voices a new note is
//     dropped.
// Every voice not continued or started in this call ends; later voices move
// up. blockMs decides the 100 ms; historyBlockMs goes to the history pushes.
void UpdateBassVoices(CadenzFrame& frame, const BassCandidateList& chosen, int lowNote, int highNote, float blockMs,
                      float historyBlockMs);
