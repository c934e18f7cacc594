#pragma once

// The per-block frame that carries one audio block's musical content from
// slot to slot, and the records it is made of.
//
// Everything here is plain data: fixed-size arrays, no heap ownership. Frames
// are copied byte for byte (whole or in parts) between slots and threads, so
// every record must stay trivially copyable; the static_asserts at the end of
// this file hold that line.

#include <cstdint>
#include <type_traits>

namespace juce
{
class MidiMessage;
}

class VoiceRenderer;       // per-voice renderer owned by a module (voice rendering)
class CadenzSamplerFactory; // sampler source that a sampled-instrument module puts in the settings

constexpr int kFrameMaxVoices = 64;
constexpr int kFrameMaxEvents = 64;
constexpr int kFrameMaxNotePairs = 64;
constexpr int kFrameMaxSamplerFactories = 4;
constexpr int kVoiceHistoryLength = 20;
constexpr int kVoiceHarmonics = 11;

// Frame operations add notes only while fewer than this many voices sound;
// the 64 records are the hard limit for other writers.
constexpr int kFrameNoteVoiceLimit = 32;

// A count field held to 0..capacity: how many records of a list a reader
// may use, whatever another writer left in the field.
constexpr int ClampedCount(std::int32_t count, int capacity)
{
    return count < 0 ? 0 : (count > capacity ? capacity : count);
}

struct HarmonicEntry
{
    double frequency;
    float level;
};

// One sounding note.
struct FrameVoice
{
    std::int32_t age;          // blocks since creation: 1 in the block it is created, 0 in an empty record
    std::uint8_t bent;         // 1 once the pitch has left onsetPitch; never cleared while the voice lives
    float onsetPitch;          // mean pitch over the voice's first 50 ms, then frozen
    std::int32_t channel;      // MIDI channel 1..16; 0 matches any channel in lookups
    std::int32_t note;         // MIDI note number
    float auxLevel;            // second level on the velocity scale (modulation source type 3)
    std::int32_t string;       // string 0..5 assigned by the tracker
    float brightness;          // harmonic-weighted level computed by the tracker
    float extraValue;          // carried along with string and brightness
    float pitchHistory[kVoiceHistoryLength]; // ring of recent pitches in semitones, newest at pitchIndex
    std::int32_t pitchIndex;
    float levelHistory[kVoiceHistoryLength]; // ring of recent levels on the velocity scale
    std::int32_t levelIndex;
    float scoreHistory[kVoiceHistoryLength]; // ring of the recogniser's per-hop scores
    std::int32_t scoreIndex;
    HarmonicEntry harmonics[kVoiceHarmonics]; // harmonics 1 to 11
    VoiceRenderer* renderer;   // attached by voice rendering; owned by the module, not the voice

    float CurrentPitch() const { return pitchHistory[pitchIndex]; }
    float CurrentLevel() const { return levelHistory[levelIndex]; }

    // The newest value of a history ring, read modulo the ring, so that a
    // record with a stray index from another writer cannot send the read
    // out of the ring.
    static float NewestEntry(const float (&ring)[kVoiceHistoryLength], std::int32_t index)
    {
        return ring[((index % kVoiceHistoryLength) + kVoiceHistoryLength) % kVoiceHistoryLength];
    }

    // The value of a history ring `back` entries before the newest (0 = newest).
    static float HistoryAt(const float (&ring)[kVoiceHistoryLength], std::int32_t index, int back)
    {
        return ring[(index + kVoiceHistoryLength * 4 - back % kVoiceHistoryLength) % kVoiceHistoryLength];
    }

    // Advances the voice by one block: pushes pitch and level, settles the
    // onset pitch over the first 50 ms, marks the voice bent once its last
    // 20 ms leave the onset pitch by more than a third of a semitone, ages it.
    static void PushHistory(FrameVoice& voice, float pitch, float level, float blockMs);
};

// One MIDI event of the block, held as plain bytes so that frames can be
// copied byte for byte between threads without sharing heap memory. Messages
// longer than kMaxBytes (long SysEx) are not kept in a frame.
struct FrameMidiEvent
{
    static constexpr int kMaxBytes = 8;

    std::uint8_t bytes[kMaxBytes];
    double timeStamp;
    std::int32_t size;
    std::uint8_t extra[8]; // copied with the event, interpreted by nobody

    // Stores the message; false (event unchanged) when it is longer than kMaxBytes.
    bool Set(const juce::MidiMessage& message);
    juce::MidiMessage ToMessage() const;
};

struct NotePair
{
    std::uint8_t channel; // 0 matches a voice of any channel
    std::uint8_t note;
};

struct NotePairList
{
    std::int32_t count;
    NotePair pairs[kFrameMaxNotePairs];

    // Appends while there is room; further pairs are dropped.
    void Append(int channel, int note)
    {
        if (count >= 0 && count < kFrameMaxNotePairs)
            pairs[count++] = { static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(note) };
    }
};

// Copies of voices that ended, kept for release tails.
struct VoiceBank
{
    std::int32_t count;
    FrameVoice voices[kFrameMaxVoices];
};

void InitVoiceBank(VoiceBank& bank);

// The modulation setting of one parameter.
struct ModulationAssignment
{
    std::int32_t source = 0;     // source type; 0 none
    float rate = 0.5f;           // seconds for envelopes and oscillators, cutoff for noise
    float amount = 0.5f;         // shape; negative inverts the output
    float scale = 1.0f;
    std::int32_t controller = 0; // MIDI controller of an assignment made by MIDI learn
    float* external = nullptr;   // value read by the external source types
};

// Modulation hand-over to the sampled instruments.
struct GravModsSettings
{
    float tripleA[3];
    ModulationAssignment assignment1;
    float tripleB[3];
    ModulationAssignment assignment3;
    float tripleC[3];
    ModulationAssignment assignment2;
    float tripleD[3];
    ModulationAssignment assignment0;
    float tripleE[3];
};

// What the slots request for one block; collected by the player and copied
// into every frame the output stage hands on.
struct FrameSettings
{
    std::int32_t pitchBendRange;  // semitones; 0 = no bends
    float pitchShift;
    double dynamicsScale;
    float noiseAmount;
    float baseGain;
    float bandGains[8];
    CadenzSamplerFactory* samplerFactories[kFrameMaxSamplerFactories];
    float morphA;
    float morphB;
    std::int32_t noteRangeLow;
    std::int32_t noteRangeHigh;
    GravModsSettings gravMods;
    float modTables[3][128];

    void Reset();

    // Stores the factory in the first free entry; false (dropped) when all are taken.
    bool AddSamplerFactory(CadenzSamplerFactory* factory);
};

struct AnalysisRecord
{
    std::int32_t mode;
    float smoothing;
    std::uint8_t reserved[8];
    std::int32_t count;
    std::uint8_t data[64];
};

// Harmonic-analysis hand-over area, written and read by the harmonic
// resynthesis modules and carried along with the frame.
struct FrameAnalysis
{
    std::int32_t analysisWord;
    std::uint8_t analysisHead[40];
    double* spectrumFrequencies;
    float* spectrumMagnitudes; // 256 bin magnitudes; null renders nothing
    float* spectrumPhases;     // 256 bin phases
    void* spectrumExtra;
    std::uint8_t analysisMiddle[32];
    float resynthInputs[4];
    float resynthScale;
    std::int32_t resynthCount;
    std::int32_t resynthSmoothing;
    std::uint8_t resynthByte;
    std::uint32_t resynthWord;
    std::uint8_t analysisBlock[48];
    AnalysisRecord analysisRecords[8];
    float* scopeTraces[5]; // input, chain 1, chain 2, chain 3, master; 64 floats each; Reset leaves them

    void Reset();
};

// The tracked partials that a module publishes for the slots after it (the
// transient/harmonic effect, for the harmonics module): per entry its phase
// at the end of the previous and of this block (radians) and its amplitude
// then and now. The frequency of entry i is
// (phases[i] - prevPhases[i]) / n * 44100 / 2 pi for a block of n samples.
// The arrays belong to the publishing module and hold `count` entries until
// its next block; all null and count 0 after a reset.
struct FramePartials
{
    std::uint8_t flag;
    std::int32_t count;
    float* prevPhases;
    float* phases;
    float* prevAmplitudes;
    float* amplitudes;

    void Reset();
};

class CadenzFrame
{
public:
    using VoiceRenderer = ::VoiceRenderer;

    std::uint8_t afterTouch;      // send channel pressure for every voice
    std::int32_t voiceCount;      // valid records at the start of voices
    FrameVoice voices[kFrameMaxVoices];
    std::uint32_t flags;          // 1 instrument sounded, 2 sent as MIDI, 4 external plug-in, 16 own notes
    std::uint8_t skipResynthesis;
    std::int32_t eventCount;
    FrameMidiEvent events[kFrameMaxEvents];
    std::uint8_t lateNoteOffs;    // note-offs of ended notes go after the block's note-ons
    std::uint8_t polyPressure;    // send polyphonic key pressure for every voice
    std::uint8_t styleLow;
    std::uint8_t styleHigh;
    float blockMs;                // samples * 1000 / rate
    float historyBlockMs;         // the same, for history pushes from an input frame
    float inputEnvelope;
    FrameSettings settings;
    FrameAnalysis analysis;
    FramePartials partials;
    NotePairList heldNotes;       // voices of the input followed last by UpdateFrom
    void* externalAnalysis;       // analysis block owned elsewhere

    // Puts the frame into its empty state (both block lengths 0); returns
    // the frame.
    CadenzFrame& Reset();

    // Makes this (a module's output frame) follow `input`: ends the voices
    // that stopped (copying them into `bank` when given), adds the new ones,
    // carries histories, events and block fields (both block lengths)
    // across. `bank` may be null.
    void UpdateFrom(const CadenzFrame& input, VoiceBank* bank);

    // Appends an event; false (dropped) when the list is full or the message
    // does not fit an event.
    bool AddEvent(const juce::MidiMessage& message);
};

// Resets one voice record to the state a frame Reset gives it.
void ResetVoice(FrameVoice& voice);

// Whether two voice records hold the same value in every field, bit for bit
// (a NaN equals the same NaN; 0 and -0 differ). The padding between fields
// is not compared: no writer sets it and a copy need not carry it, so two
// copies of one record may differ there.
bool SameVoiceRecord(const FrameVoice& a, const FrameVoice& b);

static_assert(std::is_trivially_copyable_v<FrameVoice>);
static_assert(std::is_trivially_copyable_v<FrameMidiEvent>);
static_assert(std::is_trivially_copyable_v<CadenzFrame>);
static_assert(std::is_trivially_copyable_v<VoiceBank>);
