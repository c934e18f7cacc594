/*
 * Checks the CadenzFrame record and its voice records as plain data. Frames and voice banks are
 * filled with junk bytes first, so Reset or InitVoiceBank must write every default that is
 * checked. Reset must also leave some fields alone: the per-voice onset, string and brightness,
 * the scope trace pointers and the stored event bytes. Events live inside the frame, so a byte
 * copy keeps them after the source is freed. The event list and the four sampler factory slots
 * refuse entries past their capacity, and SameVoiceRecord must tell voices apart by each field's
 * bits while ignoring padding.
 */
#include "FrameTestHelpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>

namespace
{
using testframes::MakeFrame;

TEST(CadenzFrame, ResetGivesTheEmptyState)
{
    // Overwriting every byte after construction means each value checked below was written by
    // Reset, not left by the constructor or by zeroed heap memory.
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
    // All four partial pointers must come back null beside a zero partials.count, so an empty
    // frame never pairs a zero count with a leftover pointer.
    for (const float* list : { frame->partials.prevPhases, frame->partials.phases, frame->partials.prevAmplitudes,
                               frame->partials.amplitudes })
        EXPECT_EQ(list, nullptr);

    // Every slot of voices is reset, not only the first voiceCount, and an empty voice has channel
    // 1 rather than 0.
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

    // Several settings reset to non-zero neutral values: unity pitch shift and band gains, a
    // dynamics scale of 1000, a morph range of 0 to 1 and a note range of 0 to 128.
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
    // Only single entries of the nested modulation, table and analysis arrays are sampled here;
    // their other entries are not checked.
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

// Every field checked after Reset is one that Reset does not write, so adding any of them to Reset
// makes these expectations fail.
TEST(CadenzFrame, ResetKeepsWhatItDoesNotOwn)
{
    auto frame = MakeFrame();
    frame->voices[3].onsetPitch = 61.5f;
    frame->voices[3].string = 4;
    frame->voices[3].brightness = 0.7f;
    frame->AddEvent(juce::MidiMessage::controllerEvent(1, 7, 100));
    // trace lives on the stack and only its address is compared, so Reset must neither clear the
    // pointer nor write through it.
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

// The frame is copied with memcpy and the source is freed before decoding, so the channel,
// controller, value and timestamp read back show that the event bytes are held in the frame
// itself.
TEST(CadenzFrame, EventsArePlainDataThatSurviveAByteCopy)
{
    auto frame = MakeFrame();
    ASSERT_TRUE(frame->AddEvent(juce::MidiMessage::controllerEvent(3, 64, 127).withTimeStamp(12.0)));

    // A SysEx longer than an event holds is refused rather than shared on the heap.
    const juce::uint8 sysex[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    // AddEvent returns false for the twelve-byte SysEx and leaves eventCount at the one controller
    // already stored.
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

// Both lists have a fixed capacity: kFrameMaxEvents events and four sampler factories. The first
// add past the end returns false and leaves the count and the stored entries as they were.
TEST(CadenzFrame, EventListAndSamplerFactoriesDropWhatDoesNotFit)
{
    auto frame = MakeFrame();
    for (int i = 0; i < kFrameMaxEvents; ++i)
        ASSERT_TRUE(frame->AddEvent(juce::MidiMessage::controllerEvent(1, 1, i)));
    EXPECT_FALSE(frame->AddEvent(juce::MidiMessage::controllerEvent(1, 1, 99)));
    EXPECT_EQ(frame->eventCount, kFrameMaxEvents);

    // These pointers are only stored and compared, never dereferenced; multiplying by 16 gives
    // distinct non-null values, so fake(4) is 64 and must still sit in slot 3 after fake(5) is
    // refused.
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
    // After the fill, a count of 0 and each record's channel, age and renderer can only have come
    // from InitVoiceBank.
    InitVoiceBank(*bank);
    EXPECT_EQ(bank->count, 0);
    for (const FrameVoice& v : bank->voices)
    {
        EXPECT_EQ(v.channel, 1);
        EXPECT_EQ(v.age, 0);
        EXPECT_EQ(v.renderer, nullptr);
    }
}
// Two voice records are the same when every field holds the same bits: each
// field changed alone makes another record (the last entry of a ring or of
// the harmonics as much as the first; -0 is not 0), while the padding
// between fields, which no writer sets, changed alone leaves the same
// record (a NaN field included).
TEST(FrameVoice, EveryFieldButNoPaddingTellsTwoRecordsApart)
{
    FrameVoice base;
    // Zeroing the whole record first gives the padding known bytes, so base and its byte copies
    // agree everywhere until a case changes one field.
    std::memset(static_cast<void*>(&base), 0, sizeof base);
    base.age = 7;
    base.bent = 1;
    base.onsetPitch = -0.0f;
    base.channel = 3;
    base.note = 64;
    base.auxLevel = 80.0f;
    base.string = 2;
    base.brightness = 0.4f;
    // Because base holds a NaN, the final padded copy can only compare equal to base if extraValue
    // is compared by its bits.
    base.extraValue = std::numeric_limits<float>::quiet_NaN();
    // Each ring entry and each harmonic gets its own value, so changing any single entry gives a
    // bit pattern that base does not have.
    for (int i = 0; i < kVoiceHistoryLength; ++i)
    {
        base.pitchHistory[i] = 64.0f + 0.01f * static_cast<float>(i);
        base.levelHistory[i] = 90.0f - static_cast<float>(i);
        base.scoreHistory[i] = 0.5f + 0.01f * static_cast<float>(i);
    }
    base.pitchIndex = 5;
    base.levelIndex = 6;
    base.scoreIndex = 7;
    for (int i = 0; i < kVoiceHarmonics; ++i)
    {
        base.harmonics[i].frequency = 329.6 * (i + 1);
        base.harmonics[i].level = 1.0f / static_cast<float>(i + 1);
    }
    static int someRenderer = 0; // only its address is compared
    base.renderer = reinterpret_cast<VoiceRenderer*>(&someRenderer);

    struct Case
    {
        const char* what;
        void (*change)(FrameVoice&);
    };
    // The cases change the last ring entry and the last harmonic, so a comparison that stops one
    // element short of an array's end fails them.
    constexpr int lastEntry = kVoiceHistoryLength - 1;
    constexpr int lastHarmonic = kVoiceHarmonics - 1;
    const Case cases[] = {
        { "age", [](FrameVoice& v) { ++v.age; } },
        { "bent", [](FrameVoice& v) { v.bent = 0; } },
        { "onset pitch, 0 for -0", [](FrameVoice& v) { v.onsetPitch = 0.0f; } },
        { "channel", [](FrameVoice& v) { v.channel = 4; } },
        { "note", [](FrameVoice& v) { ++v.note; } },
        { "aux level", [](FrameVoice& v) { v.auxLevel += 1.0f; } },
        { "string", [](FrameVoice& v) { ++v.string; } },
        { "brightness", [](FrameVoice& v) { v.brightness += 0.1f; } },
        { "extra value, a number for NaN", [](FrameVoice& v) { v.extraValue = 1.0f; } },
        { "last pitch entry", [](FrameVoice& v) { v.pitchHistory[lastEntry] += 1.0f; } },
        { "pitch index", [](FrameVoice& v) { ++v.pitchIndex; } },
        { "last level entry", [](FrameVoice& v) { v.levelHistory[lastEntry] += 1.0f; } },
        { "level index", [](FrameVoice& v) { ++v.levelIndex; } },
        { "last score entry", [](FrameVoice& v) { v.scoreHistory[lastEntry] += 1.0f; } },
        { "score index", [](FrameVoice& v) { ++v.scoreIndex; } },
        { "first harmonic's frequency", [](FrameVoice& v) { v.harmonics[0].frequency += 1.0; } },
        { "first harmonic's level", [](FrameVoice& v) { v.harmonics[0].level += 0.1f; } },
        { "last harmonic's frequency", [](FrameVoice& v) { v.harmonics[lastHarmonic].frequency += 1.0; } },
        { "last harmonic's level", [](FrameVoice& v) { v.harmonics[lastHarmonic].level += 0.1f; } },
        { "renderer", [](FrameVoice& v) { v.renderer = nullptr; } },
    };
    // Each case starts from a byte copy of base and changes one field; both argument orders are
    // checked, so the comparison must be symmetric for every field.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FrameVoice other;
        std::memcpy(static_cast<void*>(&other), &base, sizeof base);
        c.change(other);
        EXPECT_FALSE(SameVoiceRecord(base, other));
        EXPECT_FALSE(SameVoiceRecord(other, base));
    }

    // Every byte that no field covers set in a copy.
    bool covered[sizeof(FrameVoice)] {};
    const auto cover = [&](std::size_t offset, std::size_t size) {
        for (std::size_t i = offset; i < offset + size; ++i)
            covered[i] = true;
    };
    cover(offsetof(FrameVoice, age), sizeof base.age);
    cover(offsetof(FrameVoice, bent), sizeof base.bent);
    cover(offsetof(FrameVoice, onsetPitch), sizeof base.onsetPitch);
    cover(offsetof(FrameVoice, channel), sizeof base.channel);
    cover(offsetof(FrameVoice, note), sizeof base.note);
    cover(offsetof(FrameVoice, auxLevel), sizeof base.auxLevel);
    cover(offsetof(FrameVoice, string), sizeof base.string);
    cover(offsetof(FrameVoice, brightness), sizeof base.brightness);
    cover(offsetof(FrameVoice, extraValue), sizeof base.extraValue);
    cover(offsetof(FrameVoice, pitchHistory), sizeof base.pitchHistory);
    cover(offsetof(FrameVoice, pitchIndex), sizeof base.pitchIndex);
    cover(offsetof(FrameVoice, levelHistory), sizeof base.levelHistory);
    cover(offsetof(FrameVoice, levelIndex), sizeof base.levelIndex);
    cover(offsetof(FrameVoice, scoreHistory), sizeof base.scoreHistory);
    cover(offsetof(FrameVoice, scoreIndex), sizeof base.scoreIndex);
    for (int i = 0; i < kVoiceHarmonics; ++i)
    {
        // Offsets are taken per harmonic element because each HarmonicEntry may carry its own
        // padding after level, and that padding must stay unmarked.
        const std::size_t entry = offsetof(FrameVoice, harmonics) + static_cast<std::size_t>(i) * sizeof(HarmonicEntry);
        cover(entry + offsetof(HarmonicEntry, frequency), sizeof(double));
        cover(entry + offsetof(HarmonicEntry, level), sizeof(float));
    }
    cover(offsetof(FrameVoice, renderer), sizeof base.renderer);
    FrameVoice padded;
    std::memcpy(static_cast<void*>(&padded), &base, sizeof base);
    auto* bytes = reinterpret_cast<unsigned char*>(&padded);
    for (std::size_t i = 0; i < sizeof padded; ++i)
        if (!covered[i])
            bytes[i] = 0xFF;
    // If the layout had no padding, padded would equal base byte for byte and the two checks after
    // it would prove nothing, so this assertion stops the test there.
    ASSERT_NE(std::memcmp(&base, &padded, sizeof base), 0);
    EXPECT_TRUE(SameVoiceRecord(base, padded));
    EXPECT_TRUE(SameVoiceRecord(padded, base));
}
} // namespace
