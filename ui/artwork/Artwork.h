#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

// The product's artwork, drawn in code. Each image is painted at its logical size into a graphics
// context that the artwork tool scales for the normal and the double-resolution file.
namespace Artwork
{
struct Image
{
    juce::String fileName; // as the UI script names it, e.g. "Funx Background.png"
    int width;             // logical size
    int height;
    std::function<void(juce::Graphics&)> paint;
};

// The fonts the artwork writes with (the interface font's weights).
struct Fonts
{
    juce::Font regular, medium, semiBold, bold;
};

std::vector<Image> allImages(const Fonts& fonts);
} // namespace Artwork
