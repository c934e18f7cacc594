#pragma once

// The "Bassline" MIDI machine. From the tracked notes it picks one bass note,
// the lowest new note that is not above "Highest Bass Pitch" and not quieter
// than "Velocity Threshold", and plays it on its own channel ("Bass MIDI
// Channel"), shifted down by "Octave" (0, -1 or -2 octaves). The bass note
// holds until the next bass note replaces it, a pedal release ends it, or a
// parameter changes; the end of the guitar note that started it does not end
// it. The other new notes pass on unchanged unless "Only Bass" withholds
// them (always while "Auto Bass" is on or the pedal is down, and above the
// highest bass pitch).
//
// Without "Auto Bass" the pedal (control change "Pedal MIDI CC", any
// channel) decides: pressing it makes the lowest note sounding at that
// moment the bass; releasing it ends the bass note. The pedal's messages are
// withheld; every other MIDI event passes (up to 64 a block).
//
// The output frame's note range is (lowest note, highest bass pitch), where
// the lowest note is 28 for the bass instrument and 38 for the others, and
// its flag word carries 16 (the machine makes notes of its own).
//
// Threads: Process (and the replay it runs) on the audio thread: no
// allocation, no lock. The parameters are atomic words that the parameter
// setters (message, GL or loader thread) write and Process reads once at the
// start of a block; a setter's emptying of the output voices takes effect at
// the start of the next block.

#include "modules/midi/MidiProcessor.h"

#include <atomic>
#include <cstdint>

class BasslineMidiProcessor : public MidiProcessor
{
public:
    enum Parameter
    {
        kHighestBassPitch = 0,
        kVelocityThreshold,
        kOctave,
        kOnlyBass,
        kAutoBass,
        kBassMidiChannel,
        kPedalMidiCC,
        kParameterCount,
    };

    // `instrumentCode`: the application's instrument (the bass's 20 gives
    // the lowest note 28, any other 38).
    explicit BasslineMidiProcessor(int instrumentCode);
    ~BasslineMidiProcessor() override = default;

    juce::String GetName() override { return "Bassline"; }
    int GetNumParameters() override { return kParameterCount; }
    juce::String GetParameterName(int index) override;
    double GetParameter(int index) override;
    // Stores the parameter (indices outside 0..6 store nothing) and, for any
    // index, empties the output voices at the next block, without note-offs
    // of its own: the next slot sees the notes end.
    void SetParameter(int index, double value) override;

    // The seven parameters as float32 values (28 bytes).
    void GetState(juce::MemoryBlock& state) override { SaveParameterState(*this, state); }
    void SetState(const void* data, int size) override { LoadParameterState(*this, data, size); }

    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    int GetLowestNote() const { return lowestNote; }
    bool IsPedalDown() const { return pedalDown; }
    // The input note whose start made the bass note (0 = none) and its channel.
    int GetBassNote() const { return bassNote; }
    int GetBassChannel() const { return bassChannel; }

private:
    // The parameters as one block uses them.
    struct Settings
    {
        int highestBassPitch;
        int velocityThreshold;
        int octave;
        bool onlyBass;
        bool autoBass;
        int bassMidiChannel;
        int pedalController;
    };

    // The pedal; every other event goes to the output's event list.
    void HandleMidiMessage(const juce::MidiMessage& message) override;

    void EndReleasedNotes(const NotePairList& released);
    // The input voice that becomes the new bass note, -1 for none.
    int ChooseCandidate(const CadenzFrame& in) const;
    void PlayBass(const FrameVoice& candidate);
    void PassNewNotes(const CadenzFrame& in);
    void RefreshVoices(const CadenzFrame& in);

    void RemoveBassVoice();
    bool IsBassVoice(int index) const;

    const int lowestNote;
    std::atomic<int> highestBassPitch;
    std::atomic<int> velocityThreshold { 40 };
    std::atomic<bool> onlyBass { true };
    std::atomic<int> pedalController { 64 };
    std::atomic<int> octave { 0 };
    std::atomic<int> bassMidiChannel { 1 };
    std::atomic<bool> autoBass { true };
    std::atomic<bool> voicesClearPending { false };

    Settings block {};           // this block's parameters
    bool resetPending = true;    // the first block starts from an empty output
    bool pedalDown = false;
    int bassChannel = 0;         // the bass note's source
    int bassNote = 0;
    // The own voice that sounds as the bass note ((channel, note); note -1:
    // none). Whatever ends the bass note ends this voice, so that a bass
    // voice whose note differs from the one its source implies (the pedal
    // chose it) cannot be left sounding.
    int bassVoiceChannel = 0;
    int bassVoiceNote = -1;
};
