/*
 * Draws a view's sprites into a software image. Each kind-0 sprite with a texture has its
 * brightness list replayed by RenderTextureImages at the sprite's rounded size. The first image
 * that comes back is drawn at the sprite's rounded position, so later sprites cover earlier ones.
 * WritePreviewPng saves the result.
 */
#include "Apps/ViewPreview.h"

#include "Graphics/Toolkit/DrawListReplay.h"

#include <cmath>

juce::Image RenderViewPreview(const std::vector<Sprite>& sprites, int width, int height, juce::Colour background)
{
    juce::Image picture(juce::Image::ARGB, width, height, true);
    juce::Graphics g(picture);
    g.fillAll(background);
    for (const Sprite& s : sprites)
    {
        if (s.kind != 0 || s.texture == nullptr || s.texture->brightness.IsEmpty())
            continue;
        const int w = int(std::lround(s.w)), h = int(std::lround(s.h));
        // A sprite that rounds below one pixel (w = 0.4 gives 0) has nothing to replay.
        if (w < 1 || h < 1)
            continue;
        DrawList jobs;
        jobs.SetTarget(0, 0, w, h);
        jobs.AppendBytes(s.texture->brightness.Data(), s.texture->brightness.Used());
        std::vector<juce::Image> images;
        std::vector<AtlasRect> rects;
        RenderTextureImages(jobs, images, rects);
        if (!images.empty() && images[0].isValid())
            g.drawImageAt(images[0], int(std::lround(s.x)), int(std::lround(s.y)));
    }
    return picture;
}

bool WritePreviewPng(const juce::Image& image, const juce::File& file)
{
    // JUCE's FileOutputStream writes at the end of an existing file, so the old file is deleted
    // first to keep the PNG from following stale bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}
