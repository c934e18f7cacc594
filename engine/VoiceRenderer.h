#pragma once

// Per-note renderers and the pool that hands them out.
//
// A module that synthesises sound per played note keeps a fixed pool of
// renderers (members of the module, never allocated per block). RenderVoices
// ties the frame's voices to them every block: it starts a renderer for each
// new voice, refreshes each sounding voice's copy and tells the renderer of
// an ended voice to release, once. The module then renders from its
// renderers in its own way and decides, through IsFinished, when a renderer
// may be reused.
//
// Audio thread only: a module's renderers are not shared with other threads.

#include "engine/frame/CadenzFrame.h"

#include <cstdint>

class VoiceRenderer;

// What RenderVoices needs of the module that owns the renderers. The module
// base class derives from it, so a module is passed as its own pool.
class VoiceRendererPool
{
public:
    virtual ~VoiceRendererPool() = default;

    // A renderer that may be given to a new voice, or null when none is free.
    // Pools return the first finished renderer, else the one with the largest
    // positive release mark (the first of equal ones), else null.
    virtual VoiceRenderer* AllocateVoiceRenderer() = 0;

    // Reports a broken invariant; processing always goes on. The module
    // forwards it to its host services, which may ignore it.
    virtual void AssertTrue(bool /*condition*/) {}
};

class VoiceRenderer
{
public:
    virtual ~VoiceRenderer() = default;

    // Called once when the renderer is given to a new voice: initialise for
    // the voice and clear the finished flag (and the release mark).
    // `module` is the pool that handed the renderer out.
    virtual void StartVoice(VoiceRendererPool* module, const FrameVoice* voice, int sampleRate, float blockMs) = 0;

    virtual void Slot3() {}
    virtual void Slot4() {}
    virtual float Slot5() { return 0.0f; }
    // Retunes from the voice's recent history; called by script effects for
    // every voice in every block.
    virtual void UpdateVoice(const FrameVoice* /*voice*/) {}
    virtual int Slot7() { return 0; }
    // Adds the voice's next block to a two-channel buffer laid out as the
    // AudioBlock two-channel format.
    virtual int RenderBlock(void* /*context*/, float* /*buffer*/) { return 0; }
    virtual int Slot9() { return 0; }
    // One input sample in, one output sample out (script effects).
    virtual int RenderSamples(const FrameVoice* /*voice*/, int /*mode*/, double* /*output*/, double* /*carry*/,
                              double /*input*/)
    {
        return 0;
    }
    virtual void Slot11() {}
    virtual void Slot12() {}

    // The voice ended. The default records the copy's age as the release
    // mark once; further calls change nothing.
    virtual void Release();
    virtual bool IsFinished() { return finished != 0; }

    // Copy of the voice as of the last block in which it sounded, its
    // `renderer` pointing back here.
    FrameVoice voice {};
    // Set to 1 by RenderVoices in every block in which the voice sounds;
    // modules that clear it before the call find 0 on renderers whose voice
    // has ended.
    std::uint8_t active = 0;
    // 1 when there is nothing more to play. A renderer never used is free.
    std::uint8_t finished = 1;
    // 0 while the voice sounds; the age at release afterwards.
    std::int32_t releaseMark = 0;
};

// The pools' choice among the first `count` of `renderers`: the first
// finished one, else the released one with the largest release mark (the
// first of equal ones), else null.
template <typename Renderer>
Renderer* ChooseFreeRenderer(Renderer* renderers, int count)
{
    for (int i = 0; i < count; ++i)
        if (renderers[i].IsFinished())
            return &renderers[i];
    Renderer* best = nullptr;
    for (int i = 0; i < count; ++i)
        if (renderers[i].releaseMark > 0 && (best == nullptr || renderers[i].releaseMark > best->releaseMark))
            best = &renderers[i];
    return best;
}
