#pragma once

// Frames, a recording MIDI port and a ledger of sounding notes for the tests
// of the MIDI machines, the MIDI output module and the output routing.

#include "engine/frame/CadenzFrame.h"
#include "modules/midi/MidiOutputDevice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace miditest
{
// 256 samples at 48 kHz.
constexpr float kBlockMs = 256.0f * 1000.0f / 48000.0f;

// A frame on the heap (tens of kilobytes), Reset, with both block lengths set.
inline std::unique_ptr<CadenzFrame> MakeFrame(float blockMs = kBlockMs)
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    frame->blockMs = blockMs;
    frame->historyBlockMs = blockMs;
    return frame;
}

// Appends a voice whose every history entry holds `pitch` and `level`.
inline FrameVoice& AddVoice(CadenzFrame& frame, int channel, int note, float level, int age = 1,
                            float pitch = -1.0f)
{
    FrameVoice& v = frame.voices[frame.voiceCount++];
    ResetVoice(v);
    v.age = age;
    v.channel = channel;
    v.note = note;
    v.onsetPitch = static_cast<float>(note);
    for (int i = 0; i < kVoiceHistoryLength; ++i)
    {
        v.pitchHistory[i] = pitch < 0.0f ? static_cast<float>(note) : pitch;
        v.levelHistory[i] = level;
    }
    v.pitchIndex = 3;
    v.levelIndex = 3;
    return v;
}

inline void SetLevel(FrameVoice& v, float level)
{
    v.levelHistory[v.levelIndex] = level;
}

inline NotePairList Pairs(std::initializer_list<std::pair<int, int>> pairs)
{
    NotePairList list {};
    for (const auto& p : pairs)
        list.Append(p.first, p.second);
    return list;
}

// One sounding input note of a NoteScript block.
struct ScriptNote
{
    int channel;
    int note;
    float level = 80.0f;
    float pitch = -1.0f;  // -1: the note itself
    bool restart = false; // new (age 1) again although it sounded in the last block
};

// Input frames for a machine, block by block: each block names the notes
// that sound; a note is new (age 1) in the first block it sounds in and
// ages by one with every further block.
class NoteScript
{
public:
    std::unique_ptr<CadenzFrame> Next(const std::vector<ScriptNote>& notes, float blockMs = kBlockMs)
    {
        auto frame = MakeFrame(blockMs);
        std::map<std::pair<int, int>, int> next;
        for (const ScriptNote& n : notes)
        {
            const auto key = std::make_pair(n.channel, n.note);
            const auto it = ages.find(key);
            const int age = it == ages.end() || n.restart ? 1 : it->second + 1;
            AddVoice(*frame, n.channel, n.note, n.level, age, n.pitch);
            next[key] = age;
        }
        ages = next;
        return frame;
    }

private:
    std::map<std::pair<int, int>, int> ages;
};

// The (channel, note) of every voice of a frame, in voice order; with
// `onlyNew` those of age 1 only.
inline std::vector<std::pair<int, int>> Voices(const CadenzFrame& frame, bool onlyNew = false)
{
    std::vector<std::pair<int, int>> voices;
    for (int i = 0; i < frame.voiceCount; ++i)
        if (!onlyNew || frame.voices[i].age == 1)
            voices.emplace_back(frame.voices[i].channel, frame.voices[i].note);
    return voices;
}

// The controller numbers of a frame's control-change events, in order.
inline std::vector<int> Controllers(const CadenzFrame& frame)
{
    std::vector<int> numbers;
    for (int i = 0; i < frame.eventCount; ++i)
    {
        const juce::MidiMessage m = frame.events[i].ToMessage();
        if (m.isController())
            numbers.push_back(m.getControllerNumber());
    }
    return numbers;
}

using VoiceList = std::vector<std::pair<int, int>>;

// Note-ons minus note-offs per (channel, note): what a receiver would still
// hear. A note-off for a silent note is counted as a stray, not as negative.
class NoteLedger
{
public:
    void Track(const juce::MidiMessage& m)
    {
        if (m.isNoteOn(false))
            sounding[{ m.getChannel(), m.getNoteNumber() }] = true;
        else if (m.isNoteOff(true))
        {
            auto it = sounding.find({ m.getChannel(), m.getNoteNumber() });
            if (it == sounding.end() || !it->second)
                ++strays;
            else
                it->second = false;
        }
    }

    // The (channel, note) pairs still sounding.
    std::vector<std::pair<int, int>> Hanging() const
    {
        std::vector<std::pair<int, int>> notes;
        for (const auto& [key, on] : sounding)
            if (on)
                notes.push_back(key);
        return notes;
    }

    bool IsSounding(int channel, int note) const
    {
        auto it = sounding.find({ channel, note });
        return it != sounding.end() && it->second;
    }

    int strays = 0;

private:
    std::map<std::pair<int, int>, bool> sounding;
};

// What one fake port received. Shared with the test so that it outlives the
// port (which the device owns and closes). Thread-safe for the stress tests.
struct PortLog
{
    void Add(const juce::MidiMessage& m)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(m);
        ledger.Track(m);
    }

    std::vector<juce::MidiMessage> Messages()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

    std::vector<std::pair<int, int>> Hanging()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return ledger.Hanging();
    }

    void Clear()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        messages.clear();
    }

    std::mutex mutex;
    std::vector<juce::MidiMessage> messages;
    NoteLedger ledger;
    bool closed = false;
};

class RecordingPort : public MidiOutputPort
{
public:
    RecordingPort(std::shared_ptr<PortLog> log, juce::String name) : log(std::move(log)), name(std::move(name)) {}
    ~RecordingPort() override { log->closed = true; }

    void SendNow(const juce::MidiMessage& message) override { log->Add(message); }
    juce::String GetName() const override { return name; }

private:
    std::shared_ptr<PortLog> log;
    juce::String name;
};

inline MidiOutputDevice::Ptr MakeRecordingDevice(const std::shared_ptr<PortLog>& log, const juce::String& name)
{
    return MidiOutputDevice::Ptr(new MidiOutputDevice(std::make_unique<RecordingPort>(log, name), name));
}
} // namespace miditest
