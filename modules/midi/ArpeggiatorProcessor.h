#pragma once

// The "Arpeggiator" MIDI machine. For every tracked note it finds the note's
// degree in the chosen key ("Tonic/Root") and mode ("Mode"), takes the triad
// of that degree in that mode (major, minor, diminished or augmented) and
// plays its tones one after another, "Steps" tones per cycle on sixteenth
// notes at "BPM", two octaves above the played note, all on channel 1. A
// note outside the key plays nothing. Each tone sounds until the note that
// started it ends, or until the same tone starts again; with "Repeat" the
// cycle starts again and again while the note sounds. With "Master clock"
// the steps follow the machine's own running clock, so that notes played
// together step together; without it each note's cycle starts with the
// note.
//
// The output frame holds only the arpeggio tones; the input's MIDI events
// pass unchanged. Its flag word carries 16 (the machine makes notes of its
// own). Tones above MIDI note 127 are not played. A tempo below 1 BPM plays
// at 120 BPM, and a cycle is at least one block long.
//
// Threads: Process on the audio thread: no allocation, no lock. The
// parameters are atomic words that the setters (message, GL or loader
// thread) write and Process reads once at the start of a block.

#include "modules/midi/MidiProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>

class ArpeggiatorProcessor : public MidiProcessor
{
public:
    enum Parameter
    {
        kTonic = 0,
        kMode,
        kSteps,
        kBpm,
        kRepeat,
        kMasterClock,
        kParameterCount,
    };

    enum Quality
    {
        kMajor = 0,
        kMinor = 1,
        kDiminished = 2,
        kAugmented = 3,
    };

    static constexpr int kModes = 9;
    static constexpr int kDegrees = 7;
    static constexpr int kMaxSteps = 6;
    static constexpr int kFallbackBpm = 120;

    using Scale = std::array<int, kDegrees>;

    ArpeggiatorProcessor();
    ~ArpeggiatorProcessor() override = default;

    // The triad quality of each degree of `mode` (0..8), built from the
    // mode's own steps: the third and fifth above each degree in the mode.
    static Scale BuildScale(int mode);
    // The semitone steps of `mode` from the tonic up.
    static const std::array<int, kDegrees>& ModeSteps(int mode);

    juce::String GetName() override { return "Arpeggiator"; }
    int GetNumParameters() override { return kParameterCount; }
    juce::String GetParameterName(int index) override;
    double GetParameter(int index) override;
    // Indices outside 0..5 change nothing; the sounding tones stay.
    void SetParameter(int index, double value) override;
    void GetParameterRange(int index, double& min, double& max, double& step, bool& isInteger) override;
    // Key and mode names, numbers, "Yes"/"No", "Sync"/"Don't Sync".
    juce::String GetParameterText(int index) override;
    // The names of the values of "Tonic/Root", "Mode", "Steps", "Repeat" and
    // "Master clock", for the values k / (count - 1) in order; none for "BPM".
    int GetParameterValueNames(int index, juce::StringArray& names) override;
    void GetParameterLayout(int columns, std::vector<int>& layout) override;
    int GetPanelWidth(int) override { return 10; }

    // The six parameters as float32 values (24 bytes), or the four of an
    // older state (16 bytes: tonic, mode, steps and tempo, with "Repeat" and
    // "Master clock" then off).
    void GetState(juce::MemoryBlock& state) override { SaveParameterState(*this, state); }
    void SetState(const void* data, int size) override;

    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    int GetStepClock() const { return stepClock; }

private:
    struct Settings
    {
        int tonic;
        int mode;
        int steps;
        int bpm;
        bool repeat;
        bool masterClock;
    };

    void EndTones(const NotePairList& released);
    // Starts step k of the note (the arpeggio tone), if the note is in the key.
    void PlayStep(const Settings& s, const Scale& scale, const FrameVoice& v, int k);

    std::atomic<int> tonic { 0 };
    std::atomic<int> mode { 0 };
    std::atomic<int> steps { 4 };
    std::atomic<int> bpm { 120 };
    std::atomic<bool> repeat { true };
    std::atomic<bool> masterClock { true };

    // For every tone, the input note that last started it (-1: none).
    std::array<std::int32_t, 128> noteSource;
    int stepClock = 0; // blocks into the running cycle
};
