#include "engine/RenderVoices.h"

namespace
{
bool SameNote(const FrameVoice& a, const FrameVoice& b)
{
    return a.channel == b.channel && a.note == b.note;
}

// Whether the renderer still plays the voice that ended. A pool may hand out
// a renderer whose voice still sounds (its sound ran out early); from then on
// it plays the newer voice, and neither the older voice's copy nor its end
// may reach it. Its copy tells whose it is; a sounding voice of the same
// note holding it is that note struck again and started on it.
bool StillPlays(const VoiceRenderer& renderer, const FrameVoice& ended, const CadenzFrame& frame)
{
    if (!SameNote(renderer.voice, ended))
        return false;
    const int n = ClampedCount(frame.voiceCount, kFrameMaxVoices);
    for (int i = 0; i < n; ++i)
        if (frame.voices[i].renderer == &renderer && SameNote(frame.voices[i], ended))
            return false;
    return true;
}
} // namespace

CadenzFrame& RenderVoices(VoiceRendererPool& module, const CadenzFrame& input, CadenzFrame& output, int sampleRate,
                          VoiceBank& released)
{
    const float blockMs = input.blockMs;
    module.AssertTrue(blockMs > 0.0f);

    // Only the first `count` records of the bank are ever read.
    released.count = 0;
    output.UpdateFrom(input, &released);

    const int n = ClampedCount(output.voiceCount, kFrameMaxVoices);
    for (int i = 0; i < n; ++i)
    {
        FrameVoice& v = output.voices[i];
        if (v.age < 2)
            module.AssertTrue(v.renderer == nullptr);

        if (VoiceRenderer* r = v.renderer)
        {
            // Handed to a newer voice meanwhile (see StillPlays): not ours.
            if (!SameNote(r->voice, v))
            {
                module.AssertTrue(false);
                continue;
            }
            r->voice = v;
            r->active = 1;
            continue;
        }

        // New, or left without a renderer in an earlier block.
        module.AssertTrue(v.age == 1);
        VoiceRenderer* r = module.AllocateVoiceRenderer();
        if (r == nullptr)
        {
            module.AssertTrue(false);
            continue;
        }
        r->StartVoice(&module, &v, sampleRate, blockMs);
        v.renderer = r;
        r->voice = v;
        r->active = 1;
    }

    const int ended = ClampedCount(released.count, kFrameMaxVoices);
    for (int i = 0; i < ended; ++i)
    {
        VoiceRenderer* r = released.voices[i].renderer;
        if (r == nullptr)
        {
            module.AssertTrue(false);
            continue;
        }
        // Releasing a renderer that now plays another voice would cut that
        // note short.
        if (!StillPlays(*r, released.voices[i], output))
        {
            module.AssertTrue(false);
            continue;
        }
        r->Release();
    }
    return output;
}

CadenzFrame& RenderVoices(VoiceRendererPool& module, const CadenzFrame& input, CadenzFrame& output, int sampleRate)
{
    VoiceBank released;
    return RenderVoices(module, input, output, sampleRate, released);
}

