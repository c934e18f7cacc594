#pragma once

// The voice rendering driver, called by a voice-rendering module at the
// start of its processing with its own output frame:
//   1. the output frame follows the input (CadenzFrame::UpdateFrom);
//   2. every new voice gets a renderer from the module's pool (StartVoice
//      with the module, the voice, `sampleRate` and the input's blockMs);
//      a voice left without one because the pool was short is offered one
//      again in later blocks;
//   3. every sounding voice's record is copied into its renderer, whose
//      `active` becomes 1;
//   4. the renderer of every voice that ended is told to Release, once.
// Broken invariants go to the pool's AssertTrue and processing continues.
//
// The module base class derives from VoiceRendererPool, so a module passes
// itself. Audio thread; allocates nothing.

#include "engine/frame/CadenzFrame.h"
#include "engine/VoiceRenderer.h"

// `released` is the module's scratch for the voices that ended; afterwards
// it holds their copies, each still pointing at its renderer.
CadenzFrame& RenderVoices(VoiceRendererPool& module, const CadenzFrame& input, CadenzFrame& output, int sampleRate,
                          VoiceBank& released);

// The same with the scratch bank on the stack (about 31 KB of stack).
CadenzFrame& RenderVoices(VoiceRendererPool& module, const CadenzFrame& input, CadenzFrame& output, int sampleRate);
