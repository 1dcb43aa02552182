#pragma once

#include <cstddef>

// The interface resources embedded in the plug-in: PNG images (each in a normal and a
// double-resolution form whose names differ by "@2x"), the interface font's weights and the UI
// script. Names are the file names converted by UINames (images keep "@"), e.g.
// "funx_background_png", "funx_background@2x_png", "inter_regular_otf", "zibzib_ui_js".
// The table is written at build time by the artwork tool (ui/artwork).
struct UIResource
{
    const char* name;
    const unsigned char* data;
    size_t size;
    // What the resource is: an image, a font or a UI script.
    enum Kind
    {
        Image,
        Font,
        Script
    } kind;
};

namespace UIResources
{
const UIResource* begin();
const UIResource* end();
// The resource of that name, or nullptr.
const UIResource* find(const char* name);
} // namespace UIResources
