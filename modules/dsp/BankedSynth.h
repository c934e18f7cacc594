#pragma once

// The part every built-in synthesiser shares: a Synth around one embedded
// engine whose program bank (SynthProgramBank.h) holds the programs, the
// parameters and the state. Programs, parameters and state are forwarded to
// that bank, which refuses program and parameter indices outside it and a
// state of the wrong size; Prepare hands the rate to the engine; Process
// turns the frame's notes into messages, clears both channels of the block
// and lets the engine write over them, returning no frame.
//
// Threads as for every synthesiser: Process on the audio thread, Prepare on
// the preparation thread while no block runs, programs, parameters and
// state from other threads through the bank's hand-over.
//
// The named synthesisers derive from this, give their name and description,
// and add their parameter layouts and whatever else is their own. Where the
// engine has static parameter texts (name, display text, unit) those serve
// as the parameter names and texts; otherwise the synthesiser supplies them.

#include "engine/Synth.h"
#include "modules/dsp/SynthNoteInput.h"

#include <vector>

template <class Engine>
class BankedSynth : public Synth
{
public:
    using Bank = typename Engine::Bank;
    static constexpr int kStateBytes = Bank::kStateBytes;

    using Synth::Synth;

    int GetNumPrograms() override { return Bank::kPrograms; }
    juce::String GetProgramName(int index) override { return engine.GetBank().Name(index); }
    juce::String GetCurrentProgramName() override { return GetProgramName(engine.GetBank().Current()); }
    void SetCurrentProgram(int index) override { engine.GetBank().Select(index); }

    int GetNumParameters() override { return Bank::kParameters; }
    double GetParameter(int index) override { return engine.GetBank().Get(index); }
    void SetParameter(int index, double value) override { engine.GetBank().Set(index, static_cast<float>(value)); }

    juce::String GetParameterName(int index) override
    {
        if constexpr (kEngineTexts)
            return Engine::ParameterName(index);
        else
            return {};
    }

    // The engine's display text, a blank and the unit; empty outside the bank.
    juce::String GetParameterText(int index) override
    {
        if constexpr (kEngineTexts)
        {
            if (index < 0 || index >= Bank::kParameters)
                return {};
            return Engine::ParameterDisplay(index, engine.GetBank().Get(index)) + " " + Engine::ParameterLabel(index);
        }
        else
            return {};
    }

    void GetState(juce::MemoryBlock& state) override { engine.GetBank().AppendState(state); }
    void SetState(const void* data, int size) override { engine.GetBank().RestoreState(data, size); }

    void Prepare(int sampleRate, int blockSize) override
    {
        Synth::Prepare(sampleRate, blockSize);
        if constexpr (requires(Engine e) { e.SetSampleRate(1.0f); })
            engine.SetSampleRate(static_cast<float>(sampleRate));
        else
            engine.Prepare(static_cast<float>(sampleRate));
    }

    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override
    {
        const std::vector<juce::MidiMessage>& messages = input.Collect(in);
        const StereoOutput out = ClearedStereo(block);
        if constexpr (requires(Engine e) { e.RenderBlock(messages, out.left, out.right, out.numSamples); })
            engine.RenderBlock(messages, out.left, out.right, out.numSamples);
        else
            engine.Process(out.left, out.right, out.numSamples, messages);
        return nullptr;
    }

    const Engine& GetEngine() const { return engine; }

protected:
    Engine engine;
    SynthNoteInput input;

private:
    static constexpr bool kEngineTexts = requires(int index, float value) {
        Engine::ParameterName(index);
        Engine::ParameterDisplay(index, value);
        Engine::ParameterLabel(index);
    };
};
