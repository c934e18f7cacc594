#pragma once

// Helpers for the synthesiser tests: MIDI lists, frames with voices, a
// renderer that drives an engine or a processor block by block, and a
// windowed DFT that finds the frequency of a spectral peak to a fraction of
// a cent (a textbook transform, independent of the engines' own maths).

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/VSTHostProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace synthtest
{
constexpr double kPi = 3.14159265358979323846;

inline juce::MidiMessage NoteOn(int note, int velocity) { return juce::MidiMessage(0x90, note, velocity, 0.0); }
inline juce::MidiMessage NoteOff(int note) { return juce::MidiMessage(0x80, note, 0, 0.0); }
inline juce::MidiMessage Controller(int number, int value) { return juce::MidiMessage(0xB0, number, value, 0.0); }
inline juce::MidiMessage Program(int number) { return juce::MidiMessage(0xC0, number, 0.0); }
inline juce::MidiMessage Bend(int value) { return juce::MidiMessage(0xE0, value & 127, (value >> 7) & 127, 0.0); }

inline double NoteHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// A frame on the heap (tens of kilobytes), Reset, no bends.
inline std::unique_ptr<CadenzFrame> MakeFrame()
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    frame->blockMs = 256.0f * 1000.0f / 44100.0f;
    frame->historyBlockMs = frame->blockMs;
    return frame;
}

// Appends a voice at its nominal pitch with the given level (the velocity
// the MIDI note-on takes); age 1 makes it new in this block.
inline FrameVoice& AddVoice(CadenzFrame& frame, int channel, int note, float level, int age = 1)
{
    FrameVoice& v = frame.voices[frame.voiceCount++];
    ResetVoice(v);
    v.age = age;
    v.channel = channel;
    v.note = note;
    v.onsetPitch = static_cast<float>(note);
    for (int i = 0; i < kVoiceHistoryLength; ++i)
    {
        v.pitchHistory[i] = static_cast<float>(note);
        v.levelHistory[i] = level;
    }
    return v;
}

// Runs a processor for `samples` samples in blocks of `blockSize`, each
// block with the frame `frameFor(blockIndex)` gives (the same frame object
// may be returned and changed between blocks); returns left and right.
struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
};

inline Rendered RenderProcessor(VSTHostProcessor& processor, int samples, int blockSize,
                                const std::function<CadenzFrame*(int block)>& frameFor)
{
    Rendered out;
    AudioBlock block;
    for (int done = 0, index = 0; done < samples; ++index)
    {
        const int n = std::min(blockSize, samples - done);
        block.format = AudioBlock::kMono;
        block.numSamples = n;
        block.SetStoredCount(n);
        processor.Process(block, frameFor(index));
        out.left.insert(out.left.end(), block.Channel1(), block.Channel1() + n);
        out.right.insert(out.right.end(), block.Channel2(), block.Channel2() + n);
        done += n;
    }
    return out;
}

// The amplitude of the component at `hz` in x[from, from + count), seen
// through a Hann window (a sinusoid of amplitude A reads about A).
inline double Amplitude(const std::vector<float>& x, std::size_t from, std::size_t count, double rate, double hz)
{
    // A rotating phasor in place of a sine and cosine per sample.
    const double w = 2.0 * kPi * hz / rate;
    const double stepRe = std::cos(w), stepIm = -std::sin(w);
    const double hannStep = 2.0 * kPi / static_cast<double>(count);
    double re = 0.0, im = 0.0, weights = 0.0, pRe = 1.0, pIm = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos(hannStep * (static_cast<double>(i) + 0.5));
        const double v = hann * x[from + i];
        re += v * pRe;
        im += v * pIm;
        weights += hann;
        const double t = pRe * stepRe - pIm * stepIm;
        pIm = pRe * stepIm + pIm * stepRe;
        pRe = t;
    }
    return 2.0 * std::sqrt(re * re + im * im) / weights;
}

// The frequency of the strongest component within `spanCents` of `hz`:
// found on a three-cent grid (finer than the main lobe of any window the
// tests use), then on a one-cent grid around the best point, and refined by
// a parabola through the top three points; `level` receives its amplitude.
inline double PeakNear(const std::vector<float>& x, std::size_t from, std::size_t count, double rate, double hz,
                       double spanCents, double* level = nullptr)
{
    auto at = [&](double cents) { return Amplitude(x, from, count, rate, hz * std::pow(2.0, cents / 1200.0)); };
    double coarse = -spanCents, coarseLevel = -1.0;
    for (double cents = -spanCents; cents <= spanCents + 1e-9; cents += 3.0)
    {
        const double a = at(cents);
        if (a > coarseLevel)
            coarseLevel = a, coarse = cents;
    }
    const double low = std::max(-spanCents, coarse - 3.0), high = std::min(spanCents, coarse + 3.0);
    std::vector<double> grid, a;
    for (double cents = low; cents <= high + 1e-9; cents += 1.0)
    {
        grid.push_back(cents);
        a.push_back(cents == coarse ? coarseLevel : at(cents));
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < a.size(); ++k)
        if (a[k] > a[best])
            best = k;
    double offset = 0.0;
    if (best > 0 && best + 1 < a.size())
    {
        const double l = a[best - 1], c = a[best], r = a[best + 1];
        const double d = l - 2.0 * c + r;
        if (d < 0.0)
            offset = 0.5 * (l - r) / d;
    }
    if (level != nullptr)
        *level = a[best];
    return hz * std::pow(2.0, (grid[best] + offset) / 1200.0);
}

inline double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// Root mean square of x[from, from + count).
inline double Rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}
} // namespace synthtest
