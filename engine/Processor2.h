#pragma once

// The interface shared by every processor a player slot holds and by the
// engine's actors (the engine and its player): name, maker, programs,
// parameters, actor preparation and the two block entries of the actors.
//
// Every operation has a default that a subclass overrides only where it has
// something to say; pure operations are the ones every concrete class must
// answer. Parameter values cross this interface normalised to 0..1.
//
// Threads: names, programs and parameters are asked on the message, GL and
// loader threads; parameter setters may run while the audio thread
// processes, so each parameter value must be one word written whole. PrepareToPlay and ReleaseResources run outside the audio callback.
// ProcessEngineBlock and ProcessPlayerBlock run on the audio thread.

#include "engine/Parameterized.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class Processor2 : public Parameterized
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Processor2>;

    ~Processor2() override = default;

    virtual juce::String GetName() = 0;
    virtual juce::String GetVendorName() { return {}; }

    // Programs.
    virtual int GetNumPrograms() = 0;
    virtual juce::String GetProgramName(int index) = 0;
    virtual juce::String GetCurrentProgramName() { return "Default"; }
    virtual void SetCurrentProgram(int index) = 0;
    // Appends the name of every program, empty names included.
    virtual void GetProgramNames(juce::StringArray& names);

    // Parameters.
    virtual int GetNumParameters() = 0;
    // Appends the panel layout for `columns` columns: the parameter indices
    // column by column, -1 between entries of one column, -2 where a new
    // column starts, and one -1 per column left empty.
    virtual void GetParameterLayout(int columns, std::vector<int>& layout);
    virtual juce::String GetParameterName(int index) = 0;
    virtual double GetParameter(int index) = 0;
    virtual void SetParameter(int index, double value) = 0;
    virtual void Slot14() {}
    // Appends the name of every parameter; an empty name reads "Unnamed".
    virtual void GetParameterNames(juce::StringArray& names);
    // 1 plus the sum of all parameter values.
    virtual double GetParameterChecksum();
    virtual int Slot17() { return 0; }
    virtual void GetParameterRange(int index, double& min, double& max, double& step, bool& isInteger);
    // The value as a number text (general notation, six significant digits).
    virtual juce::String GetParameterText(int index);
    virtual juce::String GetParameterLabel(int /*index*/) { return {}; }
    // Appends the names of a parameter's discrete values; returns how many.
    virtual int GetParameterValueNames(int /*index*/, juce::StringArray& /*names*/) { return 0; }

    // Actor preparation; message thread.
    virtual void PrepareToPlay(int /*sampleRate*/, int /*blockSize*/) {}
    // Slot processors answer this by unpreparing themselves (VSTHostProcessor).
    virtual void ReleaseResources() {}

    // Block entries of the engine and of its player; audio thread.
    // Processors that are neither answer -1 without touching anything.
    virtual int ProcessEngineBlock(const juce::AudioBuffer<float>& /*in*/, juce::AudioBuffer<float>& /*out*/,
                                   juce::MidiBuffer& /*hostMidi*/, juce::MidiBuffer* /*midiOut*/,
                                   int /*filePosition*/)
    {
        return -1;
    }
    virtual int ProcessPlayerBlock(const juce::AudioBuffer<float>& /*in*/, juce::AudioBuffer<float>& /*out*/,
                                   juce::MidiBuffer& /*blockMidi*/, juce::MidiBuffer* /*midiOut*/,
                                   int /*reserved*/, int /*sampleRate*/, int /*filePosition*/)
    {
        return -1;
    }

    // Reserved entries: only their answers are fixed.
    virtual int Slot26() { return 1; }
    virtual int Slot27() { return 1; }
    virtual int Slot28() { return 0; }
    virtual int Slot29() { return 0; }
    virtual int Slot30() { return 0; }
    virtual int Slot31() { return 0; }
    virtual int Slot32() { return 0; }
    virtual int Slot33() { return 0; }
    virtual void* Slot34() { return nullptr; }
    virtual int Slot35() { return 0; }
};
