#pragma once

// A flat software picture of a view's sprites, for looking at a view without
// a GL context: each textured quad's brightness list is replayed at the
// sprite's size and laid over the picture in sprite order. No relief, meter,
// tint or lighting (the composite shader's work) and no plots.

#include "Graphics/Toolkit/View.h"

#include <juce_graphics/juce_graphics.h>

juce::Image RenderViewPreview(const std::vector<Sprite>& sprites, int width, int height,
                              juce::Colour background = juce::Colour(0xFF808080u));

// Writes the picture as a PNG file; false when it cannot be written.
bool WritePreviewPng(const juce::Image& image, const juce::File& file);
