/*
 * Gives the frame records their defined empty states and handles the record operations that need
 * more than plain field access. These are resetting voices and banks, comparing voice records
 * field by field, holding MIDI messages as fixed bytes, and finding room for sampler factories and
 * events. ResetVoice clears a voice's per-block state, and InitVoiceBank also sets the four fields
 * ResetVoice keeps. CadenzFrame::Reset chains the settings, analysis and partials resets and
 * resets all 64 voice records, not just the counted ones.
 */
#include "engine/frame/CadenzFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>

void ResetVoice(FrameVoice& v)
{
    // onsetPitch, string, brightness and extraValue survive a reset on purpose:
    // readers of a reset record never look at them before a writer sets them.
    v.age = 0;
    v.bent = 0;
    v.channel = 1;
    v.note = 0;
    v.auxLevel = 0.0f;
    std::memset(v.pitchHistory, 0, sizeof v.pitchHistory);
    std::memset(v.levelHistory, 0, sizeof v.levelHistory);
    std::memset(v.scoreHistory, 0, sizeof v.scoreHistory);
    v.pitchIndex = 0;
    v.levelIndex = 0;
    v.scoreIndex = 0;
    for (auto& h : v.harmonics)
        h = { 0.0, 0.0f };
    v.renderer = nullptr;
}

namespace
{
template <typename T>
bool SameBits(const T& a, const T& b)
{
    // Compares raw bytes, so a NaN equals the same NaN and 0.0 differs from -0.0; applied only to
    // single fields and plain arrays.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
} // namespace

// A field added to FrameVoice is compared here too.
static_assert(sizeof(FrameVoice) == 472);

bool SameVoiceRecord(const FrameVoice& a, const FrameVoice& b)
{
    if (!(a.age == b.age && a.note == b.note && a.channel == b.channel && a.bent == b.bent
          && SameBits(a.onsetPitch, b.onsetPitch) && SameBits(a.auxLevel, b.auxLevel) && a.string == b.string
          && SameBits(a.brightness, b.brightness) && SameBits(a.extraValue, b.extraValue)
          && a.pitchIndex == b.pitchIndex && SameBits(a.pitchHistory, b.pitchHistory)
          && a.levelIndex == b.levelIndex && SameBits(a.levelHistory, b.levelHistory)
          && a.scoreIndex == b.scoreIndex && SameBits(a.scoreHistory, b.scoreHistory) && a.renderer == b.renderer))
        return false;
    // Harmonics are compared field by field rather than as one array because each HarmonicEntry (a
    // double plus a float, rounded up to the double's alignment) holds padding after level.
    for (int i = 0; i < kVoiceHarmonics; ++i)
        if (!SameBits(a.harmonics[i].frequency, b.harmonics[i].frequency)
            || !SameBits(a.harmonics[i].level, b.harmonics[i].level))
            return false;
    return true;
}

void InitVoiceBank(VoiceBank& bank)
{
    bank.count = 0;
    for (auto& v : bank.voices)
    {
        // ResetVoice leaves these four fields alone, so they are set here to give every bank
        // record fully defined contents.
        v.onsetPitch = 0.0f;
        v.string = 0;
        v.brightness = 0.0f;
        v.extraValue = 0.0f;
        ResetVoice(v);
    }
}

bool FrameMidiEvent::Set(const juce::MidiMessage& message)
{
    const int n = message.getRawDataSize();
    // Example: a three-byte note-on is stored with size 3, while a nine-byte SysEx returns false
    // and leaves the event as it was.
    if (n < 0 || n > kMaxBytes)
        return false;
    // Clearing the unused tail first keeps bytewise copies and comparisons of two equal events
    // equal.
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, message.getRawData(), static_cast<std::size_t>(n));
    size = n;
    timeStamp = message.getTimeStamp();
    return true;
}

juce::MidiMessage FrameMidiEvent::ToMessage() const
{
    // size is clamped again because another writer may have left it out of range; this keeps the
    // message from reading past the eight bytes.
    const int n = size < 0 ? 0 : (size > kMaxBytes ? kMaxBytes : size);
    // An empty event yields a default-constructed message rather than a zero-length one.
    if (n == 0)
        return juce::MidiMessage();
    return juce::MidiMessage(bytes, n, timeStamp);
}

void FrameSettings::Reset()
{
    pitchBendRange = 0;
    pitchShift = 1.0f;
    dynamicsScale = 1000.0;
    noiseAmount = 0.0f;
    baseGain = 1.0f;
    for (auto& g : bandGains)
        g = 1.0f;
    for (auto& f : samplerFactories)
        f = nullptr;
    morphA = 0.0f;
    morphB = 1.0f;
    noteRangeLow = 0;
    noteRangeHigh = 128;

    auto fill = [](float (&t)[3], float v) { t[0] = t[1] = t[2] = v; };
    fill(gravMods.tripleA, 0.5f);
    fill(gravMods.tripleB, 0.5f);
    fill(gravMods.tripleC, 0.5f);
    fill(gravMods.tripleD, 0.0f);
    fill(gravMods.tripleE, 0.0f);
    // Assignments go back to ModulationAssignment's member defaults: source 0 (none), rate and
    // amount 0.5, scale 1, and no controller or external pointer.
    gravMods.assignment0 = ModulationAssignment {};
    gravMods.assignment1 = ModulationAssignment {};
    gravMods.assignment2 = ModulationAssignment {};
    gravMods.assignment3 = ModulationAssignment {};

    std::memset(modTables, 0, sizeof modTables);
}

bool FrameSettings::AddSamplerFactory(CadenzSamplerFactory* factory)
{
    // Scans in order and takes the first null entry; the same factory can be stored more than
    // once, and passing null reports success while leaving the entry free.
    for (auto& f : samplerFactories)
    {
        if (f == nullptr)
        {
            f = factory;
            return true;
        }
    }
    return false;
}

void FrameAnalysis::Reset()
{
    analysisWord = 0;
    std::memset(analysisHead, 0, sizeof analysisHead);
    spectrumFrequencies = nullptr;
    spectrumMagnitudes = nullptr;
    spectrumPhases = nullptr;
    spectrumExtra = nullptr;
    std::memset(analysisMiddle, 0, sizeof analysisMiddle);
    resynthInputs[0] = 1.0f;
    resynthInputs[1] = resynthInputs[2] = resynthInputs[3] = 0.0f;
    resynthScale = 1.0f;
    resynthCount = 1;
    resynthSmoothing = 0;
    resynthByte = 0;
    resynthWord = 0;
    std::memset(analysisBlock, 0, sizeof analysisBlock);
    for (auto& r : analysisRecords)
    {
        r.mode = 0;
        // State 0 and base increment 0.01 match the defaults of ExchangeRecordFields; zeroing
        // reserved and data also clears the pointer fields the exchange records keep in those
        // bytes.
        r.smoothing = 0.01f;
        std::memset(r.reserved, 0, sizeof r.reserved);
        r.count = 0;
        std::memset(r.data, 0, sizeof r.data);
    }
    // scopeTraces belong to the output stage, which rewrites them every block.
}

void FramePartials::Reset()
{
    flag = 0;
    count = 0;
    prevPhases = nullptr;
    phases = nullptr;
    prevAmplitudes = nullptr;
    amplitudes = nullptr;
}

CadenzFrame& CadenzFrame::Reset()
{
    afterTouch = 0;
    voiceCount = 0;
    // Every one of the 64 voice records is reset, not only the first voiceCount.
    for (auto& v : voices)
        ResetVoice(v);
    flags = 0;
    skipResynthesis = 0;
    // Only the count is cleared; the event records keep their bytes until they are overwritten.
    eventCount = 0;
    lateNoteOffs = 0;
    polyPressure = 0;
    styleLow = 20;
    styleHigh = 127;
    blockMs = 0.0f;
    historyBlockMs = 0.0f;
    inputEnvelope = 0.0f;
    settings.Reset();
    analysis.Reset();
    partials.Reset();
    heldNotes.count = 0;
    for (auto& p : heldNotes.pairs)
        p = { 0, 0 };
    externalAnalysis = nullptr;
    // Returns the frame so a caller can reset and use it in one expression.
    return *this;
}

bool CadenzFrame::AddEvent(const juce::MidiMessage& message)
{
    // A negative count is refused rather than clamped, as is a full list.
    if (eventCount < 0 || eventCount >= kFrameMaxEvents)
        return false;
    FrameMidiEvent& e = events[eventCount];
    if (!e.Set(message))
        return false;
    // extra is cleared only after Set succeeds, so a refused message leaves the slot untouched.
    std::memset(e.extra, 0, sizeof e.extra);
    ++eventCount;
    return true;
}
