#pragma once

// What a renderer pool does for the renderers whose voice left the frame:
// after RenderVoices, a renderer that is not finished but was not updated
// (active still 0) keeps its voice copy's history running, at the copy's
// newest pitch while held and at its exact note once released, with the
// newest level (at least 1), so that it can sound on. A held renderer whose
// voice is gone without having been listed as ended is released here: its
// voice will never end otherwise, and the renderer would stay taken and
// sounding for as long as the module lives.
//
// Audio thread; allocates nothing.

#include "engine/VoiceRenderer.h"
#include "engine/frame/CadenzFrame.h"

#include <algorithm>

template <typename Renderer>
void ContinueVoicesThatLeft(Renderer* renderers, int count, float blockMs)
{
    for (int i = 0; i < count; ++i)
    {
        Renderer& r = renderers[i];
        if (r.IsFinished() || r.active != 0)
            continue;
        FrameVoice& v = r.voice;
        const float pitch = r.releaseMark > 0 ? static_cast<float>(v.note) : v.CurrentPitch();
        const float level = std::max(v.CurrentLevel(), 1.0f);
        FrameVoice::PushHistory(v, pitch, level, blockMs);
        if (r.releaseMark == 0)
        {
            r.Release();
            if (r.releaseMark == 0)
                r.releaseMark = 1;
        }
    }
}
