#pragma once

// What the convolution tests share: the textbook convolution to compare
// against, seeded noise, a user folder with "cabinets" and "reverbs" in a
// temporary place, host services that answer from it, and WAV writing.

#include "engine/ModuleAPI.h"
#include "tests/support/ScratchFolder.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dsptest
{
// y[n] = sum x[k]·h[n−k], for n < x.size(), in double.
inline std::vector<double> DirectConvolution(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        const std::size_t first = n + 1 > h.size() ? n + 1 - h.size() : 0;
        for (std::size_t k = first; k <= n; ++k)
            sum += static_cast<double>(x[k]) * static_cast<double>(h[n - k]);
        y[n] = sum;
    }
    return y;
}

inline std::vector<float> Noise(std::size_t n, std::uint32_t seed, float amplitude = 1.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v)
        x = uniform(random);
    return v;
}

// Largest |a[i] − b[i]| over the common length.
inline double MaxDifference(const std::vector<float>& a, const std::vector<double>& b, std::size_t from = 0)
{
    double worst = 0.0;
    for (std::size_t i = from; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

// A user data folder in a temporary place, with its "cabinets" and
// "reverbs" folders, removed afterwards.
class UserFolder
{
public:
    UserFolder()
        : root(testsupport::MakeScratchFolder("tonewire-dsp-test"))
    {
        root.getChildFile("cabinets").createDirectory();
        root.getChildFile("reverbs").createDirectory();
    }
    ~UserFolder() { root.deleteRecursively(); }
    UserFolder(const UserFolder&) = delete;
    UserFolder& operator=(const UserFolder&) = delete;

    const juce::File& Root() const { return root; }
    juce::File Cabinets() const { return root.getChildFile("cabinets"); }
    juce::File Reverbs() const { return root.getChildFile("reverbs"); }

private:
    juce::File root;
};

// Host services answering the data folder and settings from the test, and
// keeping what is printed.
class FolderHost : public ModuleAPI
{
public:
    explicit FolderHost(const juce::File& dataFolder) : data(dataFolder) {}
    juce::String GetDataFolder() override { return data.getFullPathName(); }
    juce::String GetSetting(const juce::String& key) override { return settings[key]; }
    void Print(const char* text) override { printed.add(juce::String::fromUTF8(text)); }

    juce::File data;
    juce::StringPairArray settings;
    juce::StringArray printed;
};

// Writes a 32-bit float WAV of the channels (equal lengths).
inline void WriteWav(const juce::File& file, const std::vector<std::vector<float>>& channels, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    ASSERT_TRUE(stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels.size()), 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), static_cast<int>(channels[0].size()));
    for (std::size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom(static_cast<int>(c), 0, channels[c].data(), static_cast<int>(channels[c].size()));
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
}

inline std::vector<float> Channel(const juce::AudioBuffer<float>& buffer, int channel)
{
    return std::vector<float>(buffer.getReadPointer(channel), buffer.getReadPointer(channel) + buffer.getNumSamples());
}
} // namespace dsptest
