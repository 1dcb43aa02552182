// rhfunx-artwork: draws the product's images (each at 1x and 2x) and writes every interface resource
// (images, the interface font's weights, the UI script) into one C++ source for the plug-in.
//
//   rhfunx-artwork --source OUT.cpp --png-dir DIR --script zibzib_ui.js --font FILE...
//
// The PNG files in DIR are the same images, for looking at.

#include "Artwork.h"

#include "UINames.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// One entry of the generated table. kind is pasted after "UIResource::" as an enumerator name, so
// it must be "Font", "Image" or "Script".
struct Resource
{
    juce::String name;
    juce::MemoryBlock data;
    const char* kind;
};

// Creates a cleared ARGB image of width*scale by height*scale and scales the context so paint
// still draws in logical units. For example, 1096 by 632 at scale 2 gives 2192 by 1264 pixels. The
// Graphics is scoped so that it is destroyed before the image is encoded.
juce::MemoryBlock render(const Artwork::Image& art, int scale)
{
    juce::Image image(juce::Image::ARGB, art.width * scale, art.height * scale, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
        art.paint(g);
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    png.writeImageToStream(image, out);
    return out.getMemoryBlock();
}

void appendLiteral(std::string& text, const juce::MemoryBlock& data)
{
    // Every byte as a three-digit octal escape: no escape can swallow the character after it.
    const auto* bytes = static_cast<const unsigned char*>(data.getData());
    // Reserves space up front so that appending four characters per byte doesn't keep reallocating
    // the string.
    text.reserve(text.size() + data.getSize() * 4 + data.getSize() / 10 + 16);
    text += "    \"";
    char escaped[5];
    for (size_t i = 0; i < data.getSize(); ++i)
    {
        // Writes a backslash, three octal digits and a terminator into the five bytes, and only
        // the four visible characters are appended. For example, byte 255 becomes \377.
        std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(bytes[i]));
        text.append(escaped, 4);
        // Ends the literal and opens a new one after every 40th byte (i = 39, 79, ...) but not
        // after the last byte. The compiler joins adjacent literals, so 80 bytes give exactly two
        // lines.
        if (i % 40 == 39 && i + 1 < data.getSize())
            text += "\"\n    \"";
    }
    text += "\"";
}

// Returns 1 so that main can return its result directly as the exit code.
int fail(const juce::String& message)
{
    std::fprintf(stderr, "rhfunx-artwork: %s\n", message.toRawUTF8());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    // The typeface and image calls below need JUCE's GUI subsystem for the whole of main.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File source, pngDir, script;
    juce::Array<juce::File> fontFiles;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        // Consumes the following argument by advancing i. At the end of argv it yields an empty
        // string, so a trailing "--source" leaves source empty and fails the usage check.
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String(argv[++i]) : juce::String(); };
        if (arg == "--source")
            source = juce::File(next());
        else if (arg == "--png-dir")
            pngDir = juce::File(next());
        else if (arg == "--script")
            script = juce::File(next());
        else if (arg == "--font")
            fontFiles.add(juce::File(next()));
        else
            return fail("unknown argument " + arg);
    }
    // --png-dir is optional. --source, an existing script and at least one font are required.
    if (source == juce::File() || !script.existsAsFile() || fontFiles.isEmpty())
        return fail("usage: rhfunx-artwork --source OUT.cpp --png-dir DIR --script FILE --font FILE...");

    std::vector<Resource> resources;
    Artwork::Fonts fonts;
    for (const juce::File& file : fontFiles)
    {
        juce::MemoryBlock data;
        if (!file.loadFileAsData(data))
            return fail("cannot read " + file.getFullPathName());
        juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
        if (typeface == nullptr)
            return fail("not a font: " + file.getFullPathName());
        // The style is the text after the last dash in the base name, so "Name-SemiBold.ttf" gives
        // "SemiBold". A file with any other style fills no slot, and that slot keeps a default
        // Font.
        const juce::String style = file.getFileNameWithoutExtension().fromLastOccurrenceOf("-", false, false);
        juce::Font font(typeface);
        if (style == "Regular")
            fonts.regular = font;
        else if (style == "Medium")
            fonts.medium = font;
        else if (style == "SemiBold")
            fonts.semiBold = font;
        else if (style == "Bold")
            fonts.bold = font;
        // Every font file is embedded, whether or not its style matched a slot.
        resources.push_back({UINames::fontResourceName(file.getFileName()), data, "Font"});
    }

    if (pngDir != juce::File())
        pngDir.createDirectory();
    // Fonts are loaded first because the painters returned by allImages write with them.
    for (const Artwork::Image& art : Artwork::allImages(fonts))
    {
        for (int scale : {1, 2})
        {
            const juce::String fileName = scale == 1 ? art.fileName : UINames::doubleResolutionFileName(art.fileName);
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            juce::MemoryBlock png = render(art, scale);
            // Setting this environment variable prints each render's time and PNG size to stderr.
            if (std::getenv("RHFUNX_ARTWORK_TIMES") != nullptr)
                std::fprintf(stderr, "%s %.0f ms %d bytes\n", fileName.toRawUTF8(), juce::Time::getMillisecondCounterHiRes() - t0, static_cast<int>(png.getSize()));
            if (pngDir != juce::File())
                pngDir.getChildFile(fileName).replaceWithData(png.getData(), png.getSize());
            // png is moved only after it has been written to the PNG directory.
            resources.push_back({UINames::imageResourceName(fileName), std::move(png), "Image"});
        }
    }

    juce::MemoryBlock scriptData;
    if (!script.loadFileAsData(scriptData))
        return fail("cannot read " + script.getFullPathName());
    // The order of pushes fixes the r0, r1, ... numbering: fonts first, then each image at 1x and
    // 2x, then the script.
    resources.push_back({UINames::normalise(script.getFileName()), scriptData, "Script"});

    std::string text;
    text += "// Written by rhfunx-artwork at build time: the interface resources of the plug-in.\n\n"
            "#include \"UIResources.h\"\n\n#include <cstring>\n\nnamespace\n{\n";
    for (size_t i = 0; i < resources.size(); ++i)
    {
        text += "const char r" + std::to_string(i) + "[] =\n";
        appendLiteral(text, resources[i].data);
        text += ";\n";
    }
    // find is a linear strcmp scan over this table, so if two resources share a name, the first
    // one wins.
    text += "\nconst UIResource kResources[] = {\n";
    for (size_t i = 0; i < resources.size(); ++i)
        text += "    {\"" + resources[i].name.toStdString() + "\", reinterpret_cast<const unsigned char*>(r" + std::to_string(i) + "), "
                + std::to_string(resources[i].data.getSize()) + ", UIResource::" + resources[i].kind + "},\n";
    text += "};\n} // namespace\n\n"
            "const UIResource* UIResources::begin() { return kResources; }\n"
            "const UIResource* UIResources::end() { return kResources + sizeof kResources / sizeof kResources[0]; }\n"
            "const UIResource* UIResources::find(const char* name)\n{\n"
            "    for (const UIResource& r : kResources)\n        if (std::strcmp(r.name, name) == 0)\n            return &r;\n"
            "    return nullptr;\n}\n";

    // Unchanged resources leave the source untouched, so the plug-in is not rebuilt for nothing.
    juce::MemoryBlock existing;
    // The new text is compared byte for byte with the existing file, and the write is skipped if
    // they match.
    if (source.existsAsFile() && source.loadFileAsData(existing) && existing.getSize() == text.size()
        && std::memcmp(existing.getData(), text.data(), text.size()) == 0)
        return 0;
    if (!source.replaceWithData(text.data(), text.size()))
        return fail("cannot write " + source.getFullPathName());
    return 0;
}
