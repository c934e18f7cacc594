#pragma once

// Replays one draw list into an image of its own, the way a texture is baked
// for a sub-image upload, and reads pixels back for tolerant checks.

#include "Graphics/DrawList.h"
#include "Graphics/Toolkit/DrawListReplay.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <vector>

namespace replaytest
{
inline juce::Image Replay(const DrawList& list, int w, int h)
{
    DrawList jobs;
    jobs.SetTarget(0, 0, w, h);
    jobs.AppendBytes(list.Data(), list.Used());
    std::vector<juce::Image> images;
    std::vector<AtlasRect> rects;
    RenderTextureImages(jobs, images, rects);
    return images.empty() ? juce::Image() : images.front();
}

inline int Alpha(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getAlpha();
}

// The grey of an opaque pixel (its blue component, unpremultiplied).
inline int Grey(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getBlue();
}

inline bool Near(int value, int expected, int tolerance)
{
    return std::abs(value - expected) <= tolerance;
}

// The bounding box of every pixel with some coverage.
inline juce::Rectangle<int> InkBounds(const juce::Image& image)
{
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (Alpha(image, x, y) > 0)
            {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

inline bool SamePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}
} // namespace replaytest
