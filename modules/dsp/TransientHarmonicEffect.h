#pragma once

// "Transient": follows the harmonic partials of the played notes. It takes
// the partial list of the incoming frame, keeps the partials between 80 and
// 1500 Hz that lie near one of the first eleven harmonics of a sounding
// voice, assigns them to 256 partial tracks, and runs a narrow band-pass
// pair per track over the analytic signal of the block to measure each
// track's phase at the end of the block. Each active track's band-passed
// component is taken out of the analysed signal before the next track
// filters it. It returns its own copy of the incoming frame whose partial
// list holds the 256 tracks' phases and amplitudes (amplitudes scaled by
// 4 - 4 * Transient). The block's audio passes on unchanged; the analysis
// reads its first channel (or the sum of its lanes). The analysis constants
// assume 44100 Hz whatever the rate.
//
// Every instance owns its Hilbert transformer, built with the effect for
// blocks of up to 256 samples. Without an incoming frame the slot passes
// audio and frame on untouched.
//
// Threads: construction and destruction on the loader or message thread
// (they allocate); Process on the audio thread, without allocation;
// parameters are single floats written whole from any thread.

#include "dsp/HilbertTransformer.h"
#include "engine/Effect.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/host/SecretModuleAPI.h"

#include <atomic>
#include <memory>

class ModuleAPI;

class TransientHarmonicEffect : public Effect
{
public:
    static constexpr int kTracks = 256;
    static constexpr int kAxisPositions = 256;
    static constexpr int kHarmonics = 11;
    static constexpr int kMaxBlock = 256;

    struct PartialTrack
    {
        float frequency = 2000.0f; // Hz
        float amplitude = 0.0f;
        std::int32_t age = 255;    // blocks since last refreshed; 0 in the block that refreshed it
        float fadeGain = 0.0f;     // 0 to 1
        bool active = false;       // refreshed in this block and below 3000 Hz
    };

    // A trapezoidal state-variable band-pass at unity centre gain.
    struct TrackBandpass
    {
        double ic1eq = 0.0;
        double ic2eq = 0.0;
        double g = 0.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;

        double Run(double in);
    };

    // `host` supplies the frequency-axis conversions (it may be null: every
    // frequency then maps to position 0); `id` goes to the own host
    // services.
    TransientHarmonicEffect(ModuleAPI* host, int id);
    ~TransientHarmonicEffect() override;

    juce::String GetName() override { return "Transient"; }
    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int) override { return {}; }
    void SetCurrentProgram(int) override {}
    int GetNumParameters() override { return 2; }
    // Indices 0 and 1 in runs of at most ceil(2 / groups), -2 before every
    // run but the first; nothing for fewer than one group.
    void GetParameterLayout(int groups, std::vector<int>& layout) override;
    // 0 "Transient", 1 "Q", else "?".
    juce::String GetParameterName(int index) override;
    double GetParameter(int index) override;
    // Stores 0 or 1, held to 0..1; other indices and values that are not
    // numbers are ignored.
    void SetParameter(int index, double value) override;
    // Whole percent: floor(v * 100 + 0.5).
    juce::String GetParameterText(int index) override;

    // No saved state.
    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}

    // The tracked partials in the own frame, or null (pass-through) without
    // an incoming frame.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    int GetPanelWidth(int) override { return 2; }
    // Stores the rate (the analysis does not read it).
    void Prepare(int sampleRate, int blockSize) override;

    // Inspection, for tests.
    const PartialTrack& GetTrack(int t) const { return tracks[t]; }
    const TrackBandpass& GetBandpass(int bank, int t) const { return bandpass[bank][t]; }
    const CadenzFrame& GetOwnFrame() const { return *ownFrame; }
    int GetSampleRate() const { return sampleRate; }

private:
    struct Candidate
    {
        float frequency;
        float amplitude;
        int position;
    };

    void MarkHarmonics(const CadenzFrame& in);
    int CollectCandidates(const CadenzFrame& in, int n);
    void AssignTracks(int candidateCount);
    void AgeTracks();
    void SetFilterCoefficients();
    void AnalyseBlock(const AudioBlock& block, int n);
    void FollowTracks(int n);
    void Publish();

    SecretModuleAPI ownApi;
    int sampleRate = 44100;
    std::unique_ptr<CadenzFrame> ownFrame;
    std::atomic<float> transient { 0.5f };
    std::atomic<float> q { 0.5f };

    PartialTrack tracks[kTracks];
    TrackBandpass bandpass[2][kTracks]; // 0 real part, 1 imaginary part
    int previousMap[kAxisPositions];
    int currentMap[kAxisPositions];

    float previousPhases[kTracks] {};
    float phases[kTracks] {};
    float previousAmplitudes[kTracks] {};
    float amplitudes[kTracks] {};

    // Per block.
    bool marks[kAxisPositions] {};
    Candidate candidates[kTracks] {};
    float phaseOut[kTracks] {};
    float amplitudeOut[kTracks] {};
    double analysed[kMaxBlock] {};
    double real[kMaxBlock] {};
    double imaginary[kMaxBlock] {};
    float workReal[kMaxBlock] {};
    float workImaginary[kMaxBlock] {};

    std::unique_ptr<HilbertState> hilbert;
};
