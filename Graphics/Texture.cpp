/*
 * Reset returns a record to fresh values, as TakeSlot needs; ClearLists empties only the lists,
 * keeping atlas place, sizes and ids.
 */
#include "Graphics/Texture.h"

void Texture::Reset()
{
    id = 0;
    atlasX = 0;
    atlasY = 0;
    bakedWidth = 0;
    bakedHeight = 0;
    width = 0;
    height = 0;
    key = 0;
    name = nullptr;
    bakeDivX = 1;
    bakeDivY = 1;
    brightness.Reset();
    relief.Reset();
    meter.Reset();
    helpText = nullptr;
}

void Texture::ClearLists()
{
    brightness.Clear();
    relief.Clear();
    meter.Clear();
}
