/*
 * Runs a bank of resonators over each incoming block and publishes the magnitudes and phases of
 * its bins in the frame's analysis fields. Prepare fixes the bin frequencies and designs the bank.
 * Analyse prepares at 44100 Hz if that has not happened yet, runs the block, and converts the bins
 * to polar form.
 */
#include "modules/harmonic/DFTAnalyzer.h"

#include "engine/frame/CadenzFrame.h"
#include "engine/ModuleAPI.h"

#include <cmath>
#include <cstdint>
#include <cstring>

DFTAnalyzer::DFTAnalyzer(ModuleAPI* hostApi) : AnalysisParameterEffect("DFTAnalyzer", AnalysisParameters::kAnalyserDefaults), host(hostApi)
{
}

void DFTAnalyzer::Prepare(int rate, int /*blockSize*/)
{
    SetPrepared(true);
    sampleRate = rate;

    for (int k = 0; k < kBins; ++k)
        binFrequencies[k] = k * topFrequency / kBins;

    // Every bin as wide as the bin spacing. The bank wants the ratio of rate
    // to bandwidth; the array is only read while the bank is designed.
    const double spacing = topFrequency / kBins;
    double bandwidths[kBins];
    const float ratio = static_cast<float>(rate / spacing);
    for (double& b : bandwidths)
        b = ratio;

    bank.Initialise(binFrequencies, bandwidths, static_cast<float>(rate));
}

void DFTAnalyzer::Analyse(const float* buffer, CadenzFrame& frame)
{
    if (!IsPrepared())
        Prepare(44100, kMaxSamples);

    std::int32_t count;
    // The first float carries the sample count as a 32-bit integer bit pattern, which memcpy reads
    // without aliasing; the samples start at buffer + 1.
    std::memcpy(&count, buffer, sizeof count);
    if (count > kMaxSamples)
    {
        if (host != nullptr)
            host->AssertTrue(false, "");
        return;
    }

    bank.Run(buffer + 1, count);
    // A non-finite state is reset so that one bad block cannot spoil all later ones.
    if (!bank.StateIsFinite())
        bank.ClearState();
    bank.ReadBins(binRe, binIm);

    for (int k = 0; k < kBins; ++k)
    {
        magnitudes[k] = std::sqrt(binRe[k] * binRe[k] + binIm[k] * binIm[k]);
        phases[k] = std::atan2(binIm[k], binRe[k]);
    }

    // The frame points into this analyser's arrays, which the next Analyse overwrites.
    frame.analysis.spectrumFrequencies = binFrequencies;
    frame.analysis.spectrumMagnitudes = magnitudes;
    frame.analysis.spectrumPhases = phases;
    frame.analysis.spectrumExtra = nullptr;
}

