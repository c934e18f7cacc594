/*
 * Turns the replayed brightness, relief and meter images into the RGBA bytes of the software
 * atlas. Bake chooses one of two paths from the packer's full-repaint flag. On a full repaint it
 * renders atlas-sized images and merges them target by target. Otherwise it renders one small
 * image per target, in the target's own coordinates. On both paths, MergeAtlasChannels folds the
 * three images into the meter image, and CopyMerged copies the merged pixels into the texel array
 * and records each written rectangle in uploads, which Bake empties at the start of every call.
 */
#include "Graphics/Toolkit/AtlasImage.h"

#include <algorithm>

namespace
{
// One component of a premultiplied pixel, unpremultiplied.
inline int Straight(int component, int alpha)
{
    // Zero coverage has no colour to recover, and returning here keeps the division below from
    // dividing by zero.
    if (alpha == 0)
        return 0;
    if (alpha == 255)
        return component;
    // Adding half the alpha rounds to the nearest value: component 64 at alpha 128 gives (16320 +
    // 64) / 128 = 128. A component larger than its alpha would exceed 255, hence the clamp.
    return std::min(255, (component * 255 + alpha / 2) / alpha);
}
} // namespace

void MergeAtlasChannels(const juce::Image& brightness, const juce::Image& relief, juce::Image& meter)
{
    // Merges over the meter image's whole area; the other overload then trims that area to the
    // smallest of the three images.
    MergeAtlasChannels(brightness, relief, meter, meter.getBounds());
}

void MergeAtlasChannels(const juce::Image& brightness, const juce::Image& relief, juce::Image& meter,
                        juce::Rectangle<int> area)
{
    // If any of the three images is invalid, meter is left untouched.
    if (!brightness.isValid() || !relief.isValid() || !meter.isValid())
        return;
    // Clipping to all three images keeps each BitmapData below inside its image, so every line
    // pointer is good for w by h pixels.
    area = area.getIntersection(brightness.getBounds())
               .getIntersection(relief.getBounds())
               .getIntersection(meter.getBounds());
    if (area.isEmpty())
        return;

    const int w = area.getWidth(), h = area.getHeight();
    // Each BitmapData starts at the area's corner, so row y and column x name the same pixel in
    // all three images.
    const juce::Image::BitmapData b(brightness, area.getX(), area.getY(), w, h);
    const juce::Image::BitmapData r(relief, area.getX(), area.getY(), w, h);
    juce::Image::BitmapData m(meter, area.getX(), area.getY(), w, h, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < h; ++y)
    {
        const auto* bp = reinterpret_cast<const juce::PixelARGB*>(b.getLinePointer(y));
        const auto* rp = reinterpret_cast<const juce::PixelARGB*>(r.getLinePointer(y));
        auto* mp = reinterpret_cast<juce::PixelARGB*>(m.getLinePointer(y));
        for (int x = 0; x < w; ++x)
        {
            // Each channel is unpremultiplied with its own image's alpha, because the three images
            // cover different pixels.
            const int ba = bp[x].getAlpha(), ra = rp[x].getAlpha(), ma = mp[x].getAlpha();
            const int red = Straight(rp[x].getBlue(), ra);
            // Green is read from meter before the same pixel is overwritten, so merging in place
            // needs no copy.
            const int green = Straight(mp[x].getGreen(), ma);
            const int blue = Straight(bp[x].getBlue(), ba);
            // The meter image's alpha only serves to unpremultiply its green; coverage comes from
            // brightness and relief.
            const int alpha = std::max(ba, ra);
            mp[x].setARGB(static_cast<juce::uint8>(alpha), static_cast<juce::uint8>(red),
                          static_cast<juce::uint8>(green), static_cast<juce::uint8>(blue));
        }
    }
}

// Starts fully transparent, with four zero bytes per texel.
SoftwareAtlas::SoftwareAtlas()
    : texels(static_cast<std::size_t>(kSize) * kSize * 4, 0)
{
}

std::uint32_t SoftwareAtlas::TexelRGBA(int x, int y) const
{
    // Coordinates outside the atlas read as 0 instead of indexing outside the vector.
    if (x < 0 || y < 0 || x >= kSize || y >= kSize)
        return 0;
    const std::uint8_t* p = texels.data() + (static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)) * 4;
    // Packs the stored bytes R, G, B, A from the most to the least significant byte.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16)
         | (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Copies the part `from` of a merged image to (toX, toY) in the texels as straight R, G, B, A
// bytes, and records the written rectangle for upload.
void SoftwareAtlas::CopyMerged(const juce::Image& merged, juce::Rectangle<int> from, int toX, int toY)
{
    if (!merged.isValid())
        return;
    // Only what lies inside the image and, moved, inside the atlas is written.
    from = from.getIntersection(merged.getBounds());
    const juce::Rectangle<int> to = from.withPosition(toX, toY).getIntersection({0, 0, kSize, kSize});
    if (to.isEmpty())
        return;
    // dx and dy map an atlas coordinate back to the image. Example: from (10, 0, 5, 5) copied to
    // toX = -2 is clipped to atlas columns 0 to 2, and dx = 12 reads image columns 12 to 14.
    const int dx = from.getX() - toX, dy = from.getY() - toY;
    const juce::Image::BitmapData data(merged, juce::Image::BitmapData::readOnly);
    for (int y = to.getY(); y < to.getBottom(); ++y)
    {
        const auto* src = reinterpret_cast<const juce::PixelARGB*>(data.getLinePointer(y + dy));
        std::uint8_t* dst =
            texels.data() + (static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(to.getX())) * 4;
        for (int x = to.getX(); x < to.getRight(); ++x, dst += 4)
        {
            const juce::PixelARGB& p = src[x + dx];
            dst[0] = p.getRed();
            dst[1] = p.getGreen();
            dst[2] = p.getBlue();
            dst[3] = p.getAlpha();
        }
    }
    // Recorded on the full path too, where Bake later replaces the list with the whole atlas.
    uploads.push_back({to.getX(), to.getY(), to.getWidth(), to.getHeight()});
}

// Renders, merges and copies every target of the packer's job lists, then empties the lists so
// that the next call bakes only newly written targets.
bool SoftwareAtlas::Bake(AtlasPacker& packer, const ToolkitTypefaces& fonts)
{
    uploads.clear();
    // An empty brightness list means nothing was packed, and the packer's lists and flag are left
    // as they are.
    if (packer.brightnessJobs.IsEmpty())
        return false;

    if (packer.fullRepaint)
    {
        // The three atlas-sized images are made once and kept; later full bakes repaint only their
        // targets.
        if (!fullBrightness.isValid())
        {
            fullBrightness = juce::Image(juce::Image::ARGB, kSize, kSize, true, juce::SoftwareImageType());
            fullRelief = juce::Image(juce::Image::ARGB, kSize, kSize, true, juce::SoftwareImageType());
            fullMeter = juce::Image(juce::Image::ARGB, kSize, kSize, true, juce::SoftwareImageType());
        }
        RenderAtlasImage(packer.brightnessJobs, fullBrightness, fonts);
        RenderAtlasImage(packer.reliefJobs, fullRelief, fonts);
        RenderAtlasImage(packer.meterJobs, fullMeter, fonts);

        // The whole atlas is replaced: transparent except the targets.
        std::fill(texels.begin(), texels.end(), std::uint8_t{0});
        const std::uint8_t* jobs = packer.brightnessJobs.Data();
        const int used = packer.brightnessJobs.Used();
        // Walks the brightness list record by record to find the targets. The packer writes the
        // same targets into all three lists, so these also serve for relief and meter.
        for (int p = 0; p < used; p += DrawList::RecordLength(jobs, p, used))
        {
            // A target record is the opcode plus four big-endian 16-bit fields, nine bytes in all;
            // a target cut short by the used count is skipped.
            if (jobs[p] != DrawOp::Target || p + 9 > used)
                continue;
            const juce::Rectangle<int> target((jobs[p + 1] << 8) | jobs[p + 2], (jobs[p + 3] << 8) | jobs[p + 4],
                                              (jobs[p + 5] << 8) | jobs[p + 6], (jobs[p + 7] << 8) | jobs[p + 8]);
            MergeAtlasChannels(fullBrightness, fullRelief, fullMeter, target);
            // The target is copied to its own position, so atlas and image coordinates coincide.
            CopyMerged(fullMeter, target, target.getX(), target.getY());
        }
        // The per-target rectangles are dropped: after a reset the whole atlas is uploaded at
        // once.
        uploads.clear();
        uploads.push_back({0, 0, kSize, kSize});
    }
    else
    {
        // The lists are refilled on every bake, and index j of every vector belongs to the j-th
        // target.
        brightnessImages.clear();
        reliefImages.clear();
        meterImages.clear();
        rects.clear();
        reliefRects.clear();
        meterRects.clear();
        RenderTextureImages(packer.brightnessJobs, brightnessImages, rects, fonts);
        RenderTextureImages(packer.reliefJobs, reliefImages, reliefRects, fonts);
        RenderTextureImages(packer.meterJobs, meterImages, meterRects, fonts);
        // The packer writes the same targets into all three lists.
        const std::size_t targets = std::min({brightnessImages.size(), reliefImages.size(), meterImages.size()});
        for (std::size_t j = 0; j < targets; ++j)
        {
            MergeAtlasChannels(brightnessImages[j], reliefImages[j], meterImages[j]);
            // Each merged image is the size of its target and goes to the target's corner as read
            // from the relief list.
            CopyMerged(meterImages[j], meterImages[j].getBounds(), reliefRects[j].x, reliefRects[j].y);
        }
    }

    packer.ClearJobs();
    packer.fullRepaint = false;
    return true;
}
