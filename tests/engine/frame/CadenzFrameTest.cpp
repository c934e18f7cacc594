#include "FrameTestHelpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{
using testframes::MakeFrame;

TEST(CadenzFrame, ResetGivesTheEmptyState)
{
    auto frame = std::make_unique<CadenzFrame>();
    std::memset(static_cast<void*>(frame.get()), 0xAB, sizeof(CadenzFrame)); // garbage everywhere
    frame->Reset();

    EXPECT_EQ(frame->voiceCount, 0);
    EXPECT_EQ(frame->eventCount, 0);
    EXPECT_EQ(frame->flags, 0u);
    EXPECT_EQ(frame->afterTouch, 0);
    EXPECT_EQ(frame->styleLow, 20);
    EXPECT_EQ(frame->styleHigh, 127);
    EXPECT_EQ(frame->blockMs, 0.0f);
    EXPECT_EQ(frame->historyBlockMs, 0.0f);
    EXPECT_EQ(frame->inputEnvelope, 0.0f);
    EXPECT_EQ(frame->externalAnalysis, nullptr);
    EXPECT_EQ(frame->heldNotes.count, 0);
    EXPECT_EQ(frame->partials.flag, 0);
    EXPECT_EQ(frame->partials.count, 0);
    for (const float* list : { frame->partials.prevPhases, frame->partials.phases, frame->partials.prevAmplitudes,
                               frame->partials.amplitudes })
        EXPECT_EQ(list, nullptr);

    for (const FrameVoice& v : frame->voices)
    {
        EXPECT_EQ(v.channel, 1);
        EXPECT_EQ(v.note, 0);
        EXPECT_EQ(v.age, 0);
        EXPECT_EQ(v.renderer, nullptr);
        EXPECT_EQ(v.pitchIndex, 0);
        for (const auto& h : v.harmonics)
        {
            EXPECT_EQ(h.frequency, 0.0);
            EXPECT_EQ(h.level, 0.0f);
        }
    }

    const FrameSettings& s = frame->settings;
    EXPECT_EQ(s.pitchBendRange, 0);
    EXPECT_EQ(s.pitchShift, 1.0f);
    EXPECT_EQ(s.dynamicsScale, 1000.0);
    for (float g : s.bandGains)
        EXPECT_EQ(g, 1.0f);
    for (auto* f : s.samplerFactories)
        EXPECT_EQ(f, nullptr);
    EXPECT_EQ(s.morphA, 0.0f);
    EXPECT_EQ(s.morphB, 1.0f);
    EXPECT_EQ(s.noteRangeLow, 0);
    EXPECT_EQ(s.noteRangeHigh, 128);
    EXPECT_EQ(s.gravMods.tripleA[2], 0.5f);
    EXPECT_EQ(s.gravMods.tripleD[0], 0.0f);
    EXPECT_EQ(s.gravMods.assignment3.source, 0);
    EXPECT_EQ(s.gravMods.assignment3.rate, 0.5f);
    EXPECT_EQ(s.gravMods.assignment3.scale, 1.0f);
    EXPECT_EQ(s.gravMods.assignment3.external, nullptr);
    EXPECT_EQ(s.modTables[1][127], 0.0f);

    const FrameAnalysis& a = frame->analysis;
    EXPECT_EQ(a.spectrumMagnitudes, nullptr);
    EXPECT_EQ(a.resynthInputs[0], 1.0f);
    EXPECT_EQ(a.resynthCount, 1);
    EXPECT_EQ(a.analysisRecords[7].smoothing, 0.01f);
}

TEST(CadenzFrame, ResetKeepsWhatItDoesNotOwn)
{
    auto frame = MakeFrame();
    frame->voices[3].onsetPitch = 61.5f;
    frame->voices[3].string = 4;
    frame->voices[3].brightness = 0.7f;
    frame->AddEvent(juce::MidiMessage::controllerEvent(1, 7, 100));
    float trace[64] = {};
    frame->analysis.scopeTraces[2] = trace;

    frame->Reset();

    EXPECT_EQ(frame->voices[3].onsetPitch, 61.5f);
    EXPECT_EQ(frame->voices[3].string, 4);
    EXPECT_EQ(frame->voices[3].brightness, 0.7f);
    EXPECT_EQ(frame->analysis.scopeTraces[2], trace);
    // The event record survives, but a reader honouring eventCount sees none.
    EXPECT_EQ(frame->eventCount, 0);
    EXPECT_TRUE(frame->events[0].ToMessage().isController());
}

TEST(CadenzFrame, EventsArePlainDataThatSurviveAByteCopy)
{
    auto frame = MakeFrame();
    ASSERT_TRUE(frame->AddEvent(juce::MidiMessage::controllerEvent(3, 64, 127).withTimeStamp(12.0)));

    // A SysEx longer than an event holds is refused rather than shared on the heap.
    const juce::uint8 sysex[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    EXPECT_FALSE(frame->AddEvent(juce::MidiMessage::createSysExMessage(sysex, sizeof sysex)));
    EXPECT_EQ(frame->eventCount, 1);

    auto copy = std::make_unique<CadenzFrame>();
    std::memcpy(static_cast<void*>(copy.get()), frame.get(), sizeof(CadenzFrame));
    frame.reset(); // the copy must not depend on the original's memory

    const juce::MidiMessage m = copy->events[0].ToMessage();
    EXPECT_TRUE(m.isController());
    EXPECT_EQ(m.getChannel(), 3);
    EXPECT_EQ(m.getControllerNumber(), 64);
    EXPECT_EQ(m.getControllerValue(), 127);
    EXPECT_EQ(m.getTimeStamp(), 12.0);
}

TEST(CadenzFrame, EventListAndSamplerFactoriesDropWhatDoesNotFit)
{
    auto frame = MakeFrame();
    for (int i = 0; i < kFrameMaxEvents; ++i)
        ASSERT_TRUE(frame->AddEvent(juce::MidiMessage::controllerEvent(1, 1, i)));
    EXPECT_FALSE(frame->AddEvent(juce::MidiMessage::controllerEvent(1, 1, 99)));
    EXPECT_EQ(frame->eventCount, kFrameMaxEvents);

    auto fake = [](std::uintptr_t i) { return reinterpret_cast<CadenzSamplerFactory*>(i * 16); };
    for (std::uintptr_t i = 1; i <= 4; ++i)
        EXPECT_TRUE(frame->settings.AddSamplerFactory(fake(i)));
    EXPECT_FALSE(frame->settings.AddSamplerFactory(fake(5)));
    EXPECT_EQ(frame->settings.samplerFactories[3], fake(4));
}

TEST(VoiceBank, InitPutsEveryRecordInTheResetState)
{
    auto bank = std::make_unique<VoiceBank>();
    std::memset(static_cast<void*>(bank.get()), 0x5A, sizeof(VoiceBank));
    InitVoiceBank(*bank);
    EXPECT_EQ(bank->count, 0);
    for (const FrameVoice& v : bank->voices)
    {
        EXPECT_EQ(v.channel, 1);
        EXPECT_EQ(v.age, 0);
        EXPECT_EQ(v.renderer, nullptr);
    }
}
} // namespace
