/*
 * Keeps the first nonzero release age; a release at age 0 leaves the mark open.
 */
#include "engine/VoiceRenderer.h"

void VoiceRenderer::Release()
{
    if (releaseMark == 0)
        releaseMark = voice.age;
}
