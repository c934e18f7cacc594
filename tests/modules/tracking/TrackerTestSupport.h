/*
 * Declares trackertest::FakeRecogniser, which stands in for a real recogniser so that the tracker
 * tests can run without one. Each Process call records the samples it is handed and can write fake
 * voices into the frame. SetPitchBendRange logs each call, and the meter always reads a fixed
 * value, so tests can check both.
 */
#pragma once

// A recogniser the tracker tests put in place of the real ones: it records
// what the tracker hands it and writes the voices the test asks for.

#include "engine/frame/CadenzFrame.h"
#include "recognition/RecognitionProcessor.h"

#include <atomic>
#include <vector>

namespace trackertest
{
class FakeRecogniser : public RecognitionProcessor
{
public:
    int Process(const float* samples, int count, int, CadenzFrame* frame, RecognitionResult*) override
    {
        ++calls;
        lastCount = count;
        // Replaced on every call, so it holds only the most recent block. A block of count 0
        // leaves it empty.
        received.assign(samples, samples + count);
        // Voices are written only when the test has set voiceLevels and a frame is given.
        // Otherwise the frame's voices are left untouched.
        if (frame != nullptr && !voiceLevels.empty())
        {
            frame->voiceCount = static_cast<int>(voiceLevels.size());
            for (int i = 0; i < frame->voiceCount; ++i)
            {
                FrameVoice& v = frame->voices[i];
                v.pitchIndex = 3;
                v.levelIndex = 7;
                // Voice i reads pitch 40.25 + i at pitchIndex 3, so voice 0 reads 40.25 and voice
                // 5 reads 45.25.
                v.pitchHistory[3] = 40.25f + static_cast<float>(i);
                v.levelHistory[7] = voiceLevels[static_cast<std::size_t>(i)];
            }
        }
        return 0;
    }
    float GetNoiseGate() override { return gate.load(); }
    void SetNoiseGate(float threshold) override { gate.store(threshold); }
    // A fixed meter reading. The panel test expects the knob sprite to carry 0.375.
    float GetGateMeter() override { return 0.375f; }
    void SetPitchBendRange(int mode, int range) override
    {
        // Calling the base keeps pitchBendMode and pitchBendRange in step, as on a real
        // recogniser. The vector only adds a log of the calls.
        RecognitionProcessor::SetPitchBendRange(mode, range);
        bendCalls.push_back({ mode, range });
    }

    struct Bend
    {
        int mode, range;
        bool operator==(const Bend&) const = default;
    };

    int calls = 0;
    int lastCount = -1;
    std::vector<float> received;
    std::vector<float> voiceLevels;
    std::vector<Bend> bendCalls;
    std::atomic<float> gate { 0.15f };
};
} // namespace trackertest
