#pragma once

// The note-set hypothesis filter: competing note-set hypotheses that live
// from hop to hop, each extended with the hop's evidence (release, removal of
// weak notes, a semitone move, an added note, a re-attacked note) and scored
// by how much of the spectrum it explains. Audio thread only; everything is
// in fixed arrays.

#include "recognition/SpectrumAnalysis.h"

#include <cstdint>

constexpr int kMaxHypothesisNotes = 6;

struct NoteSetHypothesis
{
    std::int32_t hop;
    NoteMask parentMask;
    NoteMask mask;
    double score;                                   // accumulated explained energy
    std::uint8_t age[kRecognisedNotes];             // per note 28..91: hops in the ancestry, from 1, saturating at 255
    float level[kMaxHypothesisNotes][kNoteHarmonics]; // stored levels of harmonics 1..11 of the listed notes (ascending)
};

// Hypothesis bookkeeping shared by the polyphonic filter and the
// monophonic chain: a note's age one hop on (saturating at 255), and the
// position of a note among listed notes (-1 when absent).
inline std::uint8_t AgedByOne(std::uint8_t age)
{
    return age == 255 ? age : static_cast<std::uint8_t>(age + 1);
}

inline int PositionOf(const int* notes, int count, int note)
{
    for (int i = 0; i < count; ++i)
        if (notes[i] == note)
            return i;
    return -1;
}

// The evaluation of a child hypothesis that both share.
//
// MergeChildLevels stores the child's levels: for each of its notes (listed
// ascending in `notes`, `listed` of them), this hop's levels of harmonics
// 1..11 (`hopLevels[note][1..11]`), merged with the parent's stored levels
// of the same note when the parent has it (`parentNotes`): the louder of the
// two while the note is younger than `maxMergeAge` hops, the quieter after.
void MergeChildLevels(NoteSetHypothesis& child, const NoteSetHypothesis& parent, const int* notes, int listed,
                      const int* parentNotes, int parentListed, const float hopLevels[kNoteSlots][12],
                      int maxMergeAge);

// ExplainedPeakEnergy: the spectrum energy the child's notes explain. Per
// peak, the most that one harmonic of one note accounts for (the least of
// the harmonic's amplitude, the refined spectrum at its bin and the note's
// stored level), summed over the peaks; side-lobe bins and bins of no peak
// count nothing.
float ExplainedPeakEnergy(const SpectrumAnalysis& analysis, const NoteSetHypothesis& child, const int* notes,
                          int listed);

struct HypothesisSet
{
    static constexpr int kCapacity = 25;

    NoteSetHypothesis records[kCapacity];
    std::int32_t count;
};

class NonRealTimeFilter
{
public:
    // `histories` are the recogniser's per-note harmonic-sum rings (read by
    // the re-attack test); the tuning is copied for the playability test.
    NonRealTimeFilter(const TemporalTracking* histories, const StringTuning& tuning);
    virtual ~NonRealTimeFilter() = default;

    // One hop of hypothesis expansion; replaces the hypothesis set.
    // `additions` are at most the first 8 addition candidates; onsetWeight
    // and harmonicPeakStrength are indexed by note 0..91; `recentChange` is
    // the largest of the 10 newest spectral-change values before this hop's.
    void Update(SpectrumAnalysis& analysis, const CandidateList& candidates, const NoteCandidate* additions,
                int additionCount, const float onsetWeight[kNoteSlots], const float harmonicPeakStrength[kNoteSlots],
                int maxNotes, float recentChange);

    // The best hypothesis' mask; its note ages (by note) and its stored
    // levels (levelOut[note][1..11] of its listed notes, else zero) go out.
    NoteMask SelectBest(std::uint8_t ageOut[kNoteSlots], float levelOut[kNoteSlots][12]) const;

    // ANDs every record's mask with `keep` (the decision's confirmation rule).
    void AndMasks(NoteMask keep);

    // Holds back new notes of the selection whose evidence is weak
    // (holdCount is indexed by note 0..91). Reads the analysis of the last Update.
    void AdjustHoldCounts(NoteMask selection, NoteMask previousSelection, int holdCount[kNoteSlots],
                          bool singleShift) const;

    const HypothesisSet& Hypotheses() const { return current; }
    int HopCounter() const { return hopCounter; }

private:
    // Lets the unit tests seed hypothesis sets and call single steps.
    friend class NonRealTimeFilterTestPeer;

    static constexpr int kMaxParents = 6;

    void InitHypothesisSet(HypothesisSet& set) const;
    // The surviving records of the current set, best first, at most six;
    // returns their number.
    int CollectParentHypotheses(NoteSetHypothesis* parents[kMaxParents]);
    void ExpandHypothesis(const NoteSetHypothesis& parent, NoteMask weak, const CandidateList& candidates,
                          const NoteCandidate* additions, int additionCount, int maxNotes, float recentChange);
    // Scores child mask `childMask` of `parent` into the new set; `reattackedNote`
    // is the note of a re-attack twin, or -1.
    void EvaluateChildHypothesis(const NoteSetHypothesis& parent, NoteMask parentMask, NoteMask childMask,
                                 int reattackedNote);
    void InitChildHypothesis(NoteSetHypothesis& child, const NoteSetHypothesis& parent, NoteMask parentMask,
                             NoteMask childMask, int reattackedNote) const;
    // A steady rise of the note's log and root harmonic sums somewhere in the recent hops.
    bool NoteRoseRecently(int note) const;

    const TemporalTracking* histories;
    HypothesisSet current;
    HypothesisSet next; // the set under construction during Update
    std::int32_t hopCounter = 0;
    SpectrumAnalysis* analysis = nullptr;
    StringTuning tuning;

    // Scratch of one child evaluation (ComputeNoteHarmonicLevels output);
    // members rather than locals to keep the nested evaluations' stack small.
    int childOwnedBin[kNoteSlots][12];
    float childLevel[kNoteSlots][12];
};

// Splits the spectrum between the notes of a mask and gives each note a
// level per harmonic (rows indexed by note, entries 1..11; entry 0 is 0).
void ComputeNoteHarmonicLevels(const SpectrumAnalysis& analysis, NoteMask mask, int ownedBin[kNoteSlots][12],
                               float level[kNoteSlots][12]);
