// Cabinet and reverb impulses: a file cabinet read, prepared at 48 kHz (its
// impulse resampled) and run over a block of noise, whose output must stay
// finite.

#include "engine/frame/AudioBlock.h"
#include "fuzz/FuzzScratch.h"
#include "modules/dsp/ConvolverEffect.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const juce::File& file =
        fuzz::WriteInput(fuzz::UserDataFolder().getChildFile("cabinets/impulse.wav"), data, size);

    ConvolverEffect cabinet(file, false, 48000, 256);
    AudioBlock block;
    block.format = AudioBlock::kStereo;
    block.numSamples = 256;
    block.SetStoredCount(256);
    juce::Random noise(size);
    for (int i = 0; i < 256; ++i)
    {
        block.Channel1()[i] = noise.nextFloat() - 0.5f;
        block.Channel2()[i] = noise.nextFloat() - 0.5f;
    }
    cabinet.Process(block, nullptr);
    for (int i = 0; i < 256; ++i)
        if (!std::isfinite(block.Channel1()[i]) || !std::isfinite(block.Channel2()[i]))
            std::abort(); // an impulse let through that turns audio into not-a-number
    return 0;
}
