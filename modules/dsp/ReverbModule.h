#pragma once

// The built-in reverb: a module that convolves its slot's audio with a
// stereo impulse response and mixes the result with the dry signal. The
// impulse is synthesised from a packed 64-bit parameter word (a noise tail
// under a random spline envelope through a sweeping low-pass and a low
// shelf, plus early reflections) or read from a file of the user's
// "reverbs" folder.
//
// Parameter word (bit 63 is the top of byte 7):
//   byte 7   length L = 512 × byte samples (512 for 0)
//   byte 6   envelope steepness e = byte × 0.033333335
//   byte 5   early reflections: M + 1 with M = floor((byte × 0.05)² + 0.5)
//   all      the seed of the random generator
//
// Setting record (LoadImpulseSettings, SaveState, the slot's saved state):
//   byte 0   version
//   101      8 bytes: the word (little-endian), then the mix as a 32-bit
//            little-endian float
//   100      the impulse file's full path in UTF-8 and a NUL, then the mix
//   other    back to the default word and mix
// A field cut short reads as 0.
//
// Hand-over of the processor
//   The block reads the current ConvolverProcessor through an atomic pointer
//   and counts every block it runs in an epoch counter (odd while a block
//   runs). A new impulse (a setting applied after preparation) gets a new
//   processor, built and prepared on the calling thread, then swapped into
//   the pointer: the next block uses it. The calling thread then waits until
//   a block that may still hold the old processor has ended (at most one
//   block; no wait when no block runs) and frees it. The audio thread never
//   waits, locks or frees; the non-audio entries (construction, Prepare,
//   LoadImpulseSettings, SaveState) are serialised by the module's mutex.
//
// A reverb that convolves nothing (an impulse that could not be read, or a
// rate the processor refuses) passes its slot's audio on unchanged.

#include "engine/CadenzModule.h"
#include "modules/dsp/ConvolverProcessor.h"
#include "modules/host/ModuleHostProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// What a parameter word asks for.
struct ReverbWordShape
{
    int length = 0;          // L, samples at 44.1 kHz
    float steepness = 0.0f;  // e
    int reflections = 0;     // M + 1
};
ReverbWordShape DecodeReverbWord(std::uint64_t word);

// Two channels of L samples, synthesised from the word; one word always gives
// the same impulse, bit for bit. Not normalised (the processor balances it).
void SynthesiseReverbImpulse(std::uint64_t word, juce::AudioBuffer<float>& impulse);

class ReverbModule : public CadenzModule
{
public:
    static constexpr std::uint64_t kDefaultWord = 0x26303F8FA0DEAAB4ULL;
    static constexpr float kDefaultMix = 0.5f;
    static constexpr int kSyntheticRate = 44100;
    static constexpr std::uint8_t kWordSetting = 101;
    static constexpr std::uint8_t kFileSetting = 100;

    // Synthesises the impulse of `word` and prepares for the rate and block
    // size (the host's). `renderingOffline` is the engine's flag for the
    // convolvers (may be null: always real time; see ConvolverProcessor).
    // Loader thread.
    ReverbModule(ModuleAPI* host, int sampleRate, int blockSize, std::uint64_t word = kDefaultWord,
                 const std::atomic<bool>* renderingOffline = nullptr);
    ~ReverbModule() override;

    // Preparation: builds the processor on the first call, again when the
    // rate or block size changed; nothing otherwise.
    void Prepare(int flag, int sampleRate) override;
    void SetBlockSize(int size);

    // Audio thread: the dry/wet mix of the block (eight lanes are summed
    // into two channels, a block without audio becomes two silent
    // channels); returns the incoming frame.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* frame) override;

    void PaintPanel(const Sprite*, Texture*, MouseState*) override {}
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 3; }

    // The slot's saved state is the setting record.
    void SaveState(juce::MemoryBlock& state) override;
    void LoadState(const void* data, int size) override { LoadImpulseSettings(data, size); }

    // Applies a setting record (see above); from the next block on when the
    // module is prepared. A file outside the user's reverb folders, or one
    // no audio format reads, keeps the impulse as it was (logged).
    void LoadImpulseSettings(const void* data, int size);
    // Reads the impulse from a file of the user's reverb folders; a file no
    // audio format reads leaves the impulse empty (the slot then passes its
    // audio on). The error text, empty on success.
    juce::String LoadImpulseFile(const juce::File& file);

    void FillInPluginDescription(juce::PluginDescription& description);
    // The description of a reverb of an impulse file, as the module of that
    // file gives it, without reading the file (the catalogue's entries).
    static void DescribeImpulseFile(const juce::File& file, juce::PluginDescription& description);

    void SetMix(float mix);
    float GetMix() const { return mix.load(std::memory_order_relaxed); }
    std::uint64_t GetWord() const { return word; }
    const juce::AudioBuffer<float>& GetImpulse() const { return impulse; }
    int GetImpulseRate() const { return impulseRate; }
    const juce::File& GetImpulseFile() const { return impulseFile; }
    const juce::String& GetDisplayName() const { return displayName; }
    // The processor the next block uses (inspection; not the audio thread).
    const ConvolverProcessor* GetProcessor() const { return processor.load(); }

private:
    // Under the mutex: a new processor for the current impulse, rate and
    // block size, swapped in for the block.
    void RebuildProcessor();
    void Synthesise(std::uint64_t newWord);

    std::mutex settingsMutex; // the non-audio entries
    const std::atomic<bool>* const renderingOffline;
    std::uint64_t word = kDefaultWord;
    juce::AudioBuffer<float> impulse;
    int impulseRate = kSyntheticRate;
    juce::File impulseFile;
    juce::String displayName = "Reverb";
    std::atomic<float> mix { kDefaultMix };
    int sampleRate = 0;
    int blockSize = 0;
    int processorRate = 0;  // of the current processor
    int processorBlock = 0; // of the current processor
    juce::MidiBuffer noMidi; // always empty
    juce::AudioBuffer<float> wet; // two channels of 256 samples
    std::atomic<ConvolverProcessor*> processor { nullptr }; // owned
    std::atomic<std::uint64_t> blockEpoch { 0 };           // odd while a block runs
};

// The slot processor of the reverb ("Reverb").
class ReverbProcessor : public ModuleHostProcessor
{
public:
    // The default reverb, or the one of `word`; `renderingOffline` as for
    // the module.
    ReverbProcessor(ModuleAPI* mother, int slot, int sampleRate, int blockSize,
                    std::uint64_t word = ReverbModule::kDefaultWord,
                    const std::atomic<bool>* renderingOffline = nullptr);

    void Prepare(int sampleRate, int blockSize) override;
    // The module's description ("Reverb" format and category).
    void FillInPluginDescription(juce::PluginDescription& description) override;

    ReverbModule& GetReverb() { return *reverb; }

private:
    ReverbModule* reverb = nullptr; // the hosted module
};
