// What every MIDI machine of the family shares: made by name, described as a
// MIDI machine, both block durations carried on, no allocation in Process.

#include "modules/midi/RegisterMidiProcessors.h"

#include "MidiTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ScriptedEffect.h"
#include "modules/midi/BasslineMidiProcessor.h"
#include "modules/midi/TransposerModule.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
const char* const kMachines[] = { "Sustain", "Transposer", "Bassline", "Arpeggiator", "Poly Tuner", "Chord Wheel" };

TEST(MidiMachines, EachIsMadeByItsNameInAnyCaseAndDescribesItself)
{
    BuiltInProcessorRegistry registry;
    RegisterMidiProcessors(registry, ScriptedEffect::kGuitarInstrument);
    for (const char* name : kMachines)
    {
        const VSTHostProcessor::Ptr p = registry.Create(nullptr, juce::String(name).toLowerCase(), 3);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->GetName(), name);
        // The modules' hosts are effects (two channels each way); the others take no audio.
        const bool module = juce::String(name) == "Sustain" || juce::String(name) == "Transposer";
        EXPECT_EQ(p->GetNumInputChannels() + p->GetNumOutputChannels(), module ? 4 : 0) << name;
        juce::PluginDescription d;
        p->FillInPluginDescription(d);
        EXPECT_EQ(d.fileOrIdentifier, name);
        EXPECT_EQ(d.manufacturerName, "Velmora");
    }

    const auto bassline = [](int instrument) {
        BuiltInProcessorRegistry r;
        RegisterMidiProcessors(r, instrument);
        const VSTHostProcessor::Ptr p = r.Create(nullptr, "Bassline", 3);
        return dynamic_cast<BasslineMidiProcessor&>(*p).GetLowestNote();
    };
    EXPECT_EQ(bassline(ScriptedEffect::kBassInstrument), 28);
    EXPECT_EQ(bassline(ScriptedEffect::kGuitarInstrument), 38);
}

// A busy block (40 voices, 64 events, pedal and notes changing) through every
// machine: none allocates, and each hands both block durations on.
TEST(MidiMachines, NoneAllocatesInProcessAndEachCarriesBothBlockDurations)
{
    BuiltInProcessorRegistry registry;
    RegisterMidiProcessors(registry, ScriptedEffect::kGuitarInstrument);

    std::vector<std::unique_ptr<CadenzFrame>> blocks;
    for (int b = 0; b < 6; ++b)
    {
        auto in = miditest::MakeFrame(4.0f);
        in->historyBlockMs = 4.5f;
        for (int i = 0; i < 40; ++i)
            miditest::AddVoice(*in, 1 + i % 16, 30 + i + (b % 2), 60.0f, b < 2 ? 1 : b);
        for (int e = 0; e < kFrameMaxEvents; ++e)
            in->AddEvent(juce::MidiMessage::controllerEvent(1, e % 2 == 0 ? 64 : 1, (b * 40 + e) % 128));
        blocks.push_back(std::move(in));
    }
    blocks.push_back(miditest::MakeFrame(4.0f));
    blocks.back()->historyBlockMs = 4.25f;

    for (const char* name : kMachines)
    {
        const VSTHostProcessor::Ptr p = registry.Create(nullptr, name, 3);
        ASSERT_NE(p, nullptr);
        if (auto* host = dynamic_cast<TransposerProcessor*>(p.get()))
        {
            ModulationAssignment on;
            on.amount = -1.0f;
            host->SetModulation(TransposerModule::kButtonParameter, on);
        }
        p->PrepareIfNeeded(48000, 256);
        AudioBlock block;
        testsupport::AllocationCounter counter;
        const CadenzFrame* out = nullptr;
        for (auto& in : blocks)
            out = p->Process(block, in.get());
        EXPECT_EQ(counter.Stop(), 0u) << name;
        if (name == juce::String("Poly Tuner"))
            continue; // hands the input on
        ASSERT_NE(out, nullptr) << name;
        EXPECT_EQ(out->blockMs, 4.0f) << name;
        EXPECT_EQ(out->historyBlockMs, 4.25f) << name; // the last input's
    }
}
} // namespace
