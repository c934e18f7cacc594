#pragma once

// A voice effect driven by a script entry table compiled into the system:
// it follows the voices of its input frame (at most 32), splits the input
// into the first eight harmonic bands of each voice (state-variable
// band-passes at the voice's pitch), lets the script rewrite every voice's
// bands sample by sample (ProcessVoice), treats what the voices leave over
// (ProcessTransient) and outputs the sum, mono. Each voice takes its bands
// out of what the voices before it left; it fades in over fadeInMs and out
// over releaseMs after its note ends.
//
// The table needs Prepare and ProcessVoice; ProcessFrame and
// ProcessTransient may be null. A subclass supplies the panel and binds its
// script's state: every script call goes through BindScript first, so that
// a script whose entries carry no instance finds the state of this object.
//
// Threads: Prepare and Process on the audio thread (Prepare also on the
// preparation thread before the first block). No allocation there: the 32
// renderers are made with the module and handed out and back by Process.
// Blocks of more than 512 samples are left untouched.

#include "engine/CadenzModule.h"
#include "engine/VoiceRenderer.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/host/ScriptEntryTable.h"

#include <array>
#include <memory>

class ScriptedNHXEffect : public CadenzModule
{
public:
    static constexpr int kMaxVoices = 32;
    static constexpr int kBands = 8;
    static constexpr int kMaxBlockSamples = 512;

    // Handed to the script's Prepare.
    struct HostRecord
    {
        double bandQ = 10.0;
        double attackCoefficient = 0.9896117714845641;
        double releaseCoefficient = 0.9998955798243659;
        double envelope = 0.0;
        float sampleRate = 0.0f;
    };

    class Renderer : public VoiceRenderer
    {
    public:
        void StartVoice(VoiceRendererPool*, const FrameVoice*, int, float) override {}
        // The band filters for the voice's mean pitch of its last 7 entries.
        void UpdateVoice(const FrameVoice* voice) override;
        // One sample: `input` in, the voice's rewritten bands (times its fade
        // gain) in *output, what it leaves over in *remainder. Always 1.
        int RenderSamples(const FrameVoice* voice, int mode, double* output, double* remainder,
                          double input) override;
        void Release() override;
        bool IsFinished() override { return done; }

        // Puts the renderer into its new state for `owner`.
        void Start(ScriptedNHXEffect* owner, double releaseFactor);

        ScriptedNHXEffect* owner = nullptr;
        int sampleCount = 0;
        int releasedAt = 0;
        bool done = false;
        bool inUse = false;
        struct Band
        {
            double s1, s2, g, k, a1, a2, a3;
        };
        struct Follower
        {
            double attack, release, level;
        };
        Band bands[kBands] {};
        Follower followers[kBands] {};
        double gain = 0.0;
        double releaseFactor = 0.0;
    };

    ScriptedNHXEffect(ModuleAPI* host, int kind);
    ~ScriptedNHXEffect() override;

    void Prepare(int instrumentCode, int sampleRate) override;
    // Null: the input frame passes on; the block becomes the mono output.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    ScriptEntryTable& GetTable() { return table; }
    void SetInstance(void* created) { instance = created; }
    void* GetInstance() const { return instance; }
    const HostRecord& GetHostRecord() const { return hostRecord; }
    int GetFadeInMs() const { return fadeInMs; }
    int GetReleaseMs() const { return releaseMs; }
    // The followed voices (the module's own frame).
    const CadenzFrame& GetVoiceFrame() const { return *voiceFrame; }

protected:
    // Called before every call into the script.
    virtual void BindScript() {}

private:
    Renderer* TakeRenderer();
    void RemoveVoice(int index);

    ScriptEntryTable table;
    void* instance = nullptr;
    int fadeInMs = 7;
    int releaseMs = 100;
    HostRecord hostRecord;
    std::unique_ptr<CadenzFrame> voiceFrame;
    std::unique_ptr<std::array<Renderer, kMaxVoices>> renderers;
};
