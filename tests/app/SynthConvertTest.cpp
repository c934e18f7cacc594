// The built-in synthesisers end to end: tonewire-convert loads one into the
// instrument slot of each of the three chains (so that no chain passes the
// guitar on) and plays a carried guitar recording through it; the written
// audio is finite and, note by note, sounds the recording's pitches.

#include "AppTestSupport.h"
#include "ChildProcesses.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

int Convert(const juce::StringArray& arguments)
{
    const juce::File tool = apptest::BuildRoot().getChildFile("tools/tonewire-convert");
    std::vector<std::string> command { tool.getFullPathName().toStdString() };
    for (const auto& argument : arguments)
        command.push_back(argument.toStdString());
    const juce::File output = apptest::TestRoot().getNonexistentChildFile("synth-convert", ".txt", false);
    apptest::ChildProgram converter(command, output);
    const int code = converter.WaitWhileWorking();
    EXPECT_EQ(code, 0) << output.loadFileAsString();
    output.deleteFile();
    return code;
}

// The amplitude of the component at `hz` in x[from, from + n), through a
// Hann window.
double Amplitude(const std::vector<float>& x, std::size_t from, std::size_t n, double rate, double hz)
{
    double re = 0.0, im = 0.0, weights = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
        const double phase = 2.0 * kPi * hz * static_cast<double>(i) / rate;
        re += hann * x[from + i] * std::cos(phase);
        im -= hann * x[from + i] * std::sin(phase);
        weights += hann;
    }
    return 2.0 * std::sqrt(re * re + im * im) / weights;
}

// The largest amplitude within a quarter of a semitone of `hz`.
double AmplitudeNear(const std::vector<float>& x, std::size_t from, std::size_t n, double rate, double hz)
{
    double best = 0.0;
    for (int cents = -25; cents <= 25; cents += 5)
        best = std::max(best, Amplitude(x, from, n, rate, hz * std::pow(2.0, cents / 1200.0)));
    return best;
}

struct SynthCase
{
    const char* name;
    int transpose; // semitones between the played and the sounding pitch of program 0
};

const SynthCase kSynths[] = {
    { "DX10 FM Synth", 0 },
    { "MDA Piano", 0 },
    { "MDA E-Piano", 0 },
    { "JX10 AM Synth", 0 },
};

TEST(SynthConvert, EachSynthPlaysTheNotesOfACarriedRecording)
{
    apptest::ScopedUserHome home;
    const juce::File recording = apptest::SourceRoot().getChildFile("data/recordings/mono/pub_mono_clean.wav");
    juce::StringArray lines;
    recording.withFileExtension("csv").readLines(lines);

    for (const SynthCase& synth : kSynths)
    {
        const juce::File wav = home.GetConfigHome().getChildFile("synth.wav");
        const juce::File mid = home.GetConfigHome().getChildFile("synth.mid");
        const juce::String name(synth.name);
        ASSERT_EQ(Convert({ "--load", "12=" + name, "--load", "16=" + name, "--load", "20=" + name, "--audio",
                            wav.getFullPathName(), recording.getFullPathName(), mid.getFullPathName() }),
                  0);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(wav));
        ASSERT_NE(reader, nullptr);
        const double rate = reader->sampleRate;
        juce::AudioBuffer<float> audio(2, static_cast<int>(reader->lengthInSamples));
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        std::vector<float> mono(static_cast<std::size_t>(audio.getNumSamples()));
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            ASSERT_TRUE(std::isfinite(audio.getSample(0, i)) && std::isfinite(audio.getSample(1, i))) << name;
            mono[static_cast<std::size_t>(i)] = 0.5f * (audio.getSample(0, i) + audio.getSample(1, i));
        }

        // From 100 ms after each reference onset (past the tracker's
        // latency) to the note's end, at most half a second: the played
        // pitch stands above both neighbouring semitones and carries a fair
        // share of the sound.
        int notes = 0, followed = 0;
        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens(line, ",", "");
            if (fields.size() < 3 || fields[0].isEmpty() || !fields[0].containsOnly("0123456789."))
                continue;
            const double onset = fields[0].getDoubleValue() + 0.1;
            const double end = std::min(fields[1].getDoubleValue(), onset + 0.5);
            if (end - onset < 0.1)
                continue;
            const auto from = static_cast<std::size_t>(onset * rate);
            const auto n = static_cast<std::size_t>((end - onset) * rate);
            const double hz = 440.0 * std::pow(2.0, (fields[2].getDoubleValue() + synth.transpose - 69.0) / 12.0);
            const double at = AmplitudeNear(mono, from, n, rate, hz);
            double energy = 0.0;
            for (std::size_t i = from; i < from + n; ++i)
                energy += static_cast<double>(mono[i]) * mono[i];
            const double rms = std::sqrt(energy / static_cast<double>(n));
            ++notes;
            if (at > AmplitudeNear(mono, from, n, rate, hz * std::pow(2.0, 1.0 / 12.0))
                && at > AmplitudeNear(mono, from, n, rate, hz * std::pow(2.0, -1.0 / 12.0)) && at > 0.2 * rms)
                ++followed;
        }
        EXPECT_GE(notes, 15) << name;
        EXPECT_GE(followed, notes - 1) << name << ": " << followed << " of " << notes << " notes";
    }
}
} // namespace
