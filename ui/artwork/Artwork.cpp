/*
 * Paints the editor's artwork in code. allImages returns a list of named images, each with a pixel
 * size and a drawing callback that calls the painters in this file. Many images are sprites: their
 * frames are stacked from top to bottom in cells one frame high, and frame k is drawn after a
 * translation of k times that height. All painters share one palette and the spaced font helper,
 * and take every position and size from Layout, so the background's captions and wells line up
 * with controls placed by the same Layout functions.
 */
#include "Artwork.h"

#include "Layout.h"

#include <cmath>

namespace Artwork
{
namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Rectangle;

// The palette.
const Colour kBase(0xFF141418);
const Colour kPanelTop(0xFF22222A);
const Colour kPanelBottom(0xFF1A1A20);
const Colour kPanelEdge(0xFF30303A);
const Colour kInset(0xFF0E0E12);
const Colour kText(0xFFE6E6EA);
const Colour kMuted(0xFF8C8C98);
const Colour kDim(0xFF55555F);
// The accent orange marks lit cells, value arcs, focus plates and pressed keys; kAccentHot is the
// lighter top of its gradients.
const Colour kAccent(0xFFFF7A1A);
const Colour kAccentHot(0xFFFFA14D);
// kCool lights only the latch toggle, and kPink only the mute toggle.
const Colour kCool(0xFF26DE81);
const Colour kPink(0xFFFF3D7F);

constexpr float kPi = 3.14159265358979f;
// Frame counts of the knob and slider sprites; frame k stands for the value k / (count - 1), so
// frame 0 is 0, frame 127 is 1 and frame 64 is about 0.504.
constexpr int kKnobFrames = 128;
constexpr int kSliderFrames = 128;

// Returns a copy of the font at the given height, with extra kerning as a fraction of that height;
// 0.12 at 11 px adds about 1.3 px between glyphs.
juce::Font spaced(juce::Font f, float height, float kerning = 0.0f)
{
    return f.withHeight(height).withExtraKerningFactor(kerning);
}

// Paints one raised panel: the shadow first so the body covers its inner part, then a vertical
// gradient body, a 1 px edge and a faint top highlight kept 10 px clear of the rounded corners. A
// non-empty title gets an accent bar at (16, 16) and text from x + 26; an empty title draws
// neither.
void panel(Graphics& g, Rectangle<float> r, const juce::String& title, const Fonts& fonts)
{
    juce::DropShadow(juce::Colours::black.withAlpha(0.55f), 14, {0, 4}).drawForRectangle(g, r.toNearestInt());
    g.setGradientFill(juce::ColourGradient(kPanelTop, r.getX(), r.getY(), kPanelBottom, r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle(r, 10.0f);
    g.setColour(kPanelEdge);
    g.drawRoundedRectangle(r.reduced(0.5f), 10.0f, 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.04f));
    g.drawLine(r.getX() + 10, r.getY() + 1.5f, r.getRight() - 10, r.getY() + 1.5f, 1.0f);
    if (title.isNotEmpty())
    {
        g.setColour(kAccent);
        g.fillRoundedRectangle(r.getX() + 16, r.getY() + 16, 3, 12, 1.5f);
        g.setColour(kMuted);
        g.setFont(spaced(fonts.semiBold, 11.0f, 0.12f));
        g.drawText(title, Rectangle<float>(r.getX() + 26, r.getY() + 12, r.getWidth() - 40, 20), juce::Justification::centredLeft);
    }
}

// Centred small caps text in the given box, muted unless the caller passes another colour.
void caption(Graphics& g, const juce::String& text, Rectangle<float> r, const Fonts& fonts, Colour colour = kMuted)
{
    g.setColour(colour);
    g.setFont(spaced(fonts.semiBold, 10.0f, 0.1f));
    g.drawText(text, r, juce::Justification::centred);
}

// A sunken well: dark fill, a dark rim, then a faint highlight along the bottom edge, shortened by
// the corner radius at both ends so it stays off the rounded corners.
void inset(Graphics& g, Rectangle<float> r, float corner)
{
    g.setColour(kInset);
    g.fillRoundedRectangle(r, corner);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.drawRoundedRectangle(r.reduced(0.5f), corner, 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.05f));
    g.drawLine(r.getX() + corner, r.getBottom() - 0.5f, r.getRight() - corner, r.getBottom() - 0.5f, 1.0f);
}

// ---- Background ----------------------------------------------------------------------------------------------

void background(Graphics& g, const Fonts& fonts)
{
    using namespace Layout;
    // A vertical gradient over the full editor height, lighter at the top and kBase at the bottom;
    // fillAll paints the whole image with it.
    g.setGradientFill(juce::ColourGradient(Colour(0xFF1B1B21), 0, 0, kBase, 0, static_cast<float>(kHeight), false));
    g.fillAll();
    // A faint grid, like a machine's brushed face.
    g.setColour(juce::Colours::white.withAlpha(0.012f));
    // One line every 4 px across the full width; at alpha 0.012 each line only shifts the colour
    // slightly.
    for (int x = 0; x < kWidth; x += 4)
        g.drawVerticalLine(x, 0, static_cast<float>(kHeight));

    // Top bar.
    g.setGradientFill(juce::ColourGradient(Colour(0xFF25252D), 0, 0, Colour(0xFF1C1C22), 0, kTopBarHeight, false));
    g.fillRect(0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kTopBarHeight));
    g.setColour(Colour(0xFF0C0C0F));
    // The dark rule sits on row kTopBarHeight, the first row below the bar's fill.
    g.drawHorizontalLine(kTopBarHeight, 0, static_cast<float>(kWidth));
    const juce::Font logo = spaced(fonts.bold, 22.0f, 0.04f);
    g.setFont(logo);
    g.setColour(kAccent);
    g.drawText("RH", 24, 12, 60, 28, juce::Justification::centredLeft);
    g.setColour(kText);
    // "-FUNX" starts where "RH" ends, measured with the same spaced font, so the two colours read
    // as one word whatever the glyph widths.
    g.drawText("-FUNX", 24 + juce::roundToInt(logo.getStringWidthFloat("RH")), 12, 90, 28, juce::Justification::centredLeft);
    g.setColour(kMuted);
    g.setFont(spaced(fonts.medium, 9.5f, 0.2f));
    g.drawText("GROOVE MACHINE", 148, 20, 120, 14, juce::Justification::centredLeft);
    // The preset display well.
    inset(g, presetWell().toFloat(), 6.0f);

    // Panels.
    panel(g, kitPanel().toFloat(), "DRUM KIT", fonts);
    panel(g, characterPanel().toFloat(), "MIX CHARACTER", fonts);
    panel(g, fxPanel().toFloat(), "MASTER", fonts);
    panel(g, groovePanel().toFloat(), "GROOVE", fonts);
    panel(g, soundPanel().toFloat(), "SOUND", fonts);

    // Character: the list's well and the slider captions.
    inset(g, mixList().toFloat().expanded(4), 7.0f);
    // Each slider caption sits 6 px below its slider, in a 14 px row as wide as the slider.
    caption(g, "AMOUNT", amountSlider().toFloat().withY(static_cast<float>(amountSlider().getBottom() + 6)).withHeight(14), fonts);
    caption(g, "SPECIAL", specialSlider().toFloat().withY(static_cast<float>(specialSlider().getBottom() + 6)).withHeight(14), fonts);

    // Master knobs' captions (their values are shown live beneath).
    auto knobCaption = [&](Rectangle<int> knob, const juce::String& text, int size) {
        // The caption row is 40 px wider than the knob, 20 px on each side, and starts 4 px under
        // a knob of the given size; a knob at x 100, size 48, gets x 80 to 168 at y + 52.
        caption(g, text, Rectangle<float>(knob.getX() - 20.0f, knob.getY() + size + 4.0f, size + 40.0f, 14), fonts);
    };
    knobCaption(filterKnob(), "FILTER", kBigKnob);
    knobCaption(reverbKnob(), "REVERB", kBigKnob);
    knobCaption(volumeKnob(), "VOLUME", kBigKnob);
    // Each master readout gets a sunken well at its Layout rectangle, painted under the live value
    // text.
    for (auto r : {filterValue(), reverbValue(), volumeValue()})
        inset(g, r.toFloat(), 4.0f);
    // Bipolar marks.
    g.setColour(kDim);
    // A 3 px dot centred over the filter knob's middle, 6 px above its top.
    g.fillEllipse(filterKnob().getCentreX() - 1.5f, filterKnob().getY() - 6.0f, 3, 3);

    // Groove.
    caption(g, "STYLE", Rectangle<float>(static_cast<float>(styleBox().getX()) + 2, styleBox().getY() - 16.0f, 34, 12), fonts);
    knobCaption(speedKnob(), "SPEED", kSmallKnob);
    knobCaption(swingKnob(), "SWING", kSmallKnob);
    g.setColour(kDim);
    g.setFont(spaced(fonts.medium, 8.5f, 0.05f));
    // "HALF" starts 12 px left of the speed knob and "DBL" is right-aligned in a row that starts
    // 14 px left of its right edge, both near the knob's bottom.
    g.drawText("HALF", speedKnob().getX() - 12, speedKnob().getBottom() - 6, 30, 10, juce::Justification::centredLeft);
    g.drawText("DBL", speedKnob().getRight() - 14, speedKnob().getBottom() - 6, 30, 10, juce::Justification::centredRight);

    // Sound.
    inset(g, soundNameWell().toFloat(), 6.0f);
    g.setColour(kDim);
    g.setFont(spaced(fonts.medium, 9.0f, 0.12f));
    // The label sits 12 px in and 6 px down inside the sound name well.
    g.drawText("LAST PLAYED", soundNameWell().getX() + 12, soundNameWell().getY() + 6, 120, 12, juce::Justification::centredLeft);
    knobCaption(soundVolumeKnob(), "LEVEL", kSmallKnob);
    knobCaption(soundDecayKnob(), "DECAY", kSmallKnob);
    knobCaption(soundTuneKnob(), "TUNE", kSmallKnob);
    g.setColour(kPanelEdge);
    // A divider 14 px left of the wheels column, from 44 px below the sound panel's top to 16 px
    // above its bottom.
    g.drawVerticalLine(wheelsColumnX() - 14, static_cast<float>(soundPanel().getY() + 44), static_cast<float>(soundPanel().getBottom() - 16));
    caption(g, "PITCH", Rectangle<float>(static_cast<float>(pitchSlider().getX()), pitchSlider().getY() - 16.0f, 40, 12), fonts);
    caption(g, "MOD", Rectangle<float>(static_cast<float>(modSlider().getX()), modSlider().getY() - 16.0f, 30, 12), fonts);
    for (auto r : {pitchSlider(), modSlider()})
    {
        // Each wheel gets a 6 px high well, as wide as its rectangle and centred on it.
        inset(g, r.toFloat().withSizeKeepingCentre(static_cast<float>(r.getWidth()), 6.0f), 3.0f);
    }
    g.setColour(kDim);
    // A 1 px centre line through the pitch slider, 2 px short of its top and bottom.
    g.fillRect(pitchSlider().getCentreX() - 0.5f, pitchSlider().getY() + 2.0f, 1.0f, pitchSlider().getHeight() - 4.0f);

    // Keyboard strip.
    const Rectangle<float> strip = keyboardStrip().toFloat();
    g.setColour(Colour(0xFF101014));
    g.fillRect(strip);
    g.setColour(Colour(0xFF2A2A33));
    // The rule runs along the strip's top across the whole editor width.
    g.drawHorizontalLine(static_cast<int>(strip.getY()), 0, static_cast<float>(kWidth));
    g.setColour(kMuted);
    g.setFont(spaced(fonts.semiBold, 10.0f, 0.14f));
    g.drawText("ONE-SHOT SOUNDS", keyboard().getX(), static_cast<int>(strip.getY()) + 10, 200, 14, juce::Justification::centredLeft);
    // The phrase label starts 426 px into the keyboard, where the third pad zone below begins.
    g.drawText(juce::String(juce::CharPointer_UTF8("PHRASES  \xc2\xb7  WHITE KEYS: PHRASE  \xc2\xb7  BLACK KEYS: VARIATION")), keyboard().getX() + 426, static_cast<int>(strip.getY()) + 10, 420, 14,
               juce::Justification::centredLeft);
    // The lower row of each octave: the pads a white key's lower half plays.
    const int lowerEdges[7] = {40, 80, 120, 160, 208, 248, 288};
    // Zone offsets into the keyboard. The zone at 288 has only two pads, ending at 368, which
    // matches the sixteen one-shot keys covering seven white keys and then two; 426 and 714 are
    // 288 px apart, one full seven-pad zone each for the two phrase octaves.
    for (int zone : {0, 288, 426, 714})
    {
        const int keys = zone == 288 ? 2 : 7;
        int left = 0;
        for (int k = 0; k < keys; ++k)
        {
            const int right = lowerEdges[k];
            // Pads start 33 px below the keyboard's top and end 2 px above its bottom.
            Rectangle<float> pad(static_cast<float>(keyboard().getX() + zone + left + 1), static_cast<float>(keyboard().getY() + 33),
                                 static_cast<float>(right - left - 2), static_cast<float>(keyboard().getHeight() - 35));
            g.setColour(Colour(0xFF1E1E25));
            g.fillRoundedRectangle(pad, 3.0f);
            g.setColour(Colour(0xFF2B2B34));
            g.drawRoundedRectangle(pad.reduced(0.5f), 3.0f, 1.0f);
            // The next pad starts at this pad's right edge.
            left = right;
        }
    }
}

// ---- Selectors -----------------------------------------------------------------------------------------------

void selectorCell(Graphics& g, Rectangle<float> r, const juce::String& text, const juce::String& sub, bool lit, const Fonts& fonts)
{
    // The cell shrinks by 3 px per side, leaving 6 px between neighbouring cells.
    r = r.reduced(3.0f);
    if (lit)
    {
        g.setGradientFill(juce::ColourGradient(kAccentHot, r.getX(), r.getY(), kAccent, r.getX(), r.getBottom(), false));
        g.fillRoundedRectangle(r, 7.0f);
        g.setColour(juce::Colours::white.withAlpha(0.35f));
        g.drawRoundedRectangle(r.reduced(0.5f), 7.0f, 1.0f);
    }
    else
    {
        g.setColour(Colour(0xFF262630));
        g.fillRoundedRectangle(r, 7.0f);
        g.setColour(Colour(0xFF33333E));
        g.drawRoundedRectangle(r.reduced(0.5f), 7.0f, 1.0f);
    }
    // Lit cells take near-black text on the orange fill; unlit cells use the light text colour.
    g.setColour(lit ? Colour(0xFF1A1208) : kText);
    g.setFont(spaced(fonts.bold, 14.0f, 0.02f));
    // The main text fills the band from 18% to 60% of the cell's height, and the sub text a 14 px
    // row from 58%; with empty main text, as kitSelector passes, only the sub text shows.
    g.drawText(text, r.withTrimmedTop(r.getHeight() * 0.18f).withHeight(r.getHeight() * 0.42f), juce::Justification::centred);
    g.setColour(lit ? Colour(0xFF3A2410) : kDim);
    g.setFont(spaced(fonts.medium, 9.0f, 0.14f));
    g.drawText(sub, r.withTrimmedTop(r.getHeight() * 0.58f).withHeight(14), juce::Justification::centred);
    // A lamp in the corner.
    g.setColour(lit ? Colour(0xFF1A1208).withAlpha(0.6f) : Colour(0xFF3A3A44));
    // A 5 px lamp, 13 px in from the right edge and 8 px down.
    g.fillEllipse(r.getRight() - 13, r.getY() + 8, 5, 5);
}

// The kits' names are the window's to write (the kit buttons show the kits of the content that plays).
void kitSelector(Graphics& g, const Fonts& fonts, int frame)
{
    const juce::String subs[5] = {"KIT 1", "KIT 2", "KIT 3", "KIT 4", "KIT 5"};
    // The grid is split three across and two down; cell 4 is column 1 of row 1, and cell 5 shows
    // the product name instead of a kit.
    const float cw = Layout::kitGrid().getWidth() / 3.0f;
    const float ch = Layout::kitGrid().getHeight() / 2.0f;
    for (int cell = 0; cell < 6; ++cell)
    {
        const Rectangle<float> r((cell % 3) * cw, (cell / 3) * ch, cw, ch);
        // Frame f lights cell f, so the five frames show kits 1 to 5 selected in turn.
        if (cell < 5)
            selectorCell(g, r, {}, subs[cell], cell == frame, fonts);
        else
        {
            g.setColour(kDim);
            g.setFont(spaced(fonts.semiBold, 9.0f, 0.16f));
            g.drawText("RH-FUNX", r.reduced(3.0f), juce::Justification::centred);
        }
    }
}

void mixSelector(Graphics& g, const Fonts& fonts, int frame)
{
    // The character slider is inverted: frame k shows character 5 - k.
    const juce::String names[6] = {"STUDIO", "TIGHT", "WIDE", "HEAVY", "ROOM", "CRUSHED"};
    // Frame 0 lights row 5, CRUSHED, and frame 5 lights row 0, STUDIO.
    const int lit = 5 - frame;
    const float w = static_cast<float>(Layout::mixList().getWidth());
    const float rh = Layout::mixList().getHeight() / 6.0f;
    for (int i = 0; i < 6; ++i)
    {
        const Rectangle<float> r(0, i * rh, w, rh);
        if (i == lit)
        {
            g.setGradientFill(juce::ColourGradient(kAccentHot, 0, r.getY(), kAccent, 0, r.getBottom(), false));
            g.fillRoundedRectangle(r.reduced(1.0f), 5.0f);
        }
        // The lit row's lamp is near-black; rows above it use the muted colour and rows below a
        // slightly brightened dim one.
        g.setColour(i == lit ? Colour(0xFF1A1208) : (i < lit ? kMuted : kDim.brighter(0.2f)));
        g.fillEllipse(r.getX() + 10, r.getCentreY() - 3, 6, 6);
        g.setFont(spaced(fonts.semiBold, 12.5f, 0.08f));
        g.setColour(i == lit ? Colour(0xFF1A1208) : kText.withAlpha(0.75f));
        // Names start 26 px in, to the right of the lamp.
        g.drawText(names[i], r.withTrimmedLeft(26), juce::Justification::centredLeft);
    }
}

// ---- Knobs ---------------------------------------------------------------------------------------------------

void knob(Graphics& g, float size, float v, bool bipolar)
{
    const float cx = size / 2, cy = size / 2;
    // The sweep covers 270 degrees, from -135 to +135 measured clockwise from straight up, as the
    // arcs use it and as the pointer's sin and minus-cos formulas assume.
    const float start = -0.75f * kPi, end = 0.75f * kPi;
    const float arcR = size * 0.44f;
    const float bodyR = size * 0.33f;
    // The track is 5.5% of the size wide and at least 2 px; size 48 gives 2.64 px.
    const float track = juce::jmax(2.0f, size * 0.055f);
    // Track.
    juce::Path base;
    base.addCentredArc(cx, cy, arcR, arcR, 0, start, end, true);
    g.setColour(Colour(0xFF0C0C10));
    // A dark stroke 2 px wider is drawn first, so the track shows a 1 px outline.
    g.strokePath(base, juce::PathStrokeType(track + 2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour(Colour(0xFF2E2E38));
    g.strokePath(base, juce::PathStrokeType(track, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // Value arc.
    const float angle = start + (end - start) * v;
    // Bipolar knobs fill from the top and unipolar ones from the start of the sweep; a bipolar
    // knob at v 0.25 gets an arc from -67.5 to 0 degrees.
    const float from = bipolar ? 0.0f : start;
    // Skips the value arc when it would be shorter than about a tenth of a degree, as for a
    // unipolar knob at v 0.
    if (std::abs(angle - from) > 0.002f)
    {
        juce::Path arc;
        // The two ends are ordered so the smaller angle comes first, which is needed for bipolar
        // arcs that lie left of the top.
        arc.addCentredArc(cx, cy, arcR, arcR, 0, juce::jmin(from, angle), juce::jmax(from, angle), true);
        g.setColour(kAccent.withAlpha(0.25f));
        // A halo 4 px wider at quarter opacity, under the solid arc.
        g.strokePath(arc, juce::PathStrokeType(track + 4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour(kAccent);
        g.strokePath(arc, juce::PathStrokeType(track, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    // Body with a soft shadow and a machined face.
    g.setColour(juce::Colours::black.withAlpha(0.55f));
    // The shadow disc has a radius 1 px larger than the body and is centred 3 px below it.
    g.fillEllipse(cx - bodyR - 1, cy - bodyR + 2, bodyR * 2 + 2, bodyR * 2 + 2);
    g.setGradientFill(juce::ColourGradient(Colour(0xFF45454F), cx, cy - bodyR, Colour(0xFF1E1E24), cx, cy + bodyR, false));
    g.fillEllipse(cx - bodyR, cy - bodyR, bodyR * 2, bodyR * 2);
    const float faceR = bodyR * 0.82f;
    g.setGradientFill(juce::ColourGradient(Colour(0xFF34343D), cx, cy - faceR, Colour(0xFF2A2A32), cx, cy + faceR, false));
    g.fillEllipse(cx - faceR, cy - faceR, faceR * 2, faceR * 2);
    g.setColour(juce::Colours::white.withAlpha(0.08f));
    g.drawEllipse(cx - bodyR + 0.5f, cy - bodyR + 0.5f, bodyR * 2 - 1, bodyR * 2 - 1, 1.0f);
    // Pointer.
    const float px = cx + std::sin(angle) * bodyR * 0.72f;
    const float py = cy - std::cos(angle) * bodyR * 0.72f;
    const float qx = cx + std::sin(angle) * bodyR * 0.25f;
    const float qy = cy - std::cos(angle) * bodyR * 0.25f;
    g.setColour(kText);
    g.drawLine(qx, qy, px, py, juce::jmax(2.0f, size * 0.04f));
}

void knobSprite(Graphics& g, float size, bool bipolar)
{
    // Frame k shows value k / 127, stacked at y k * size.
    for (int k = 0; k < kKnobFrames; ++k)
    {
        // Restores clip and transform after each frame, so translations do not accumulate.
        juce::Graphics::ScopedSaveState state(g);
        // The clip is set in image coordinates before the translation and limits frame k to rows k
        // * size to (k + 1) * size, so the halo near the cell edge cannot spill into a
        // neighbouring frame.
        g.reduceClipRegion(0, static_cast<int>(k * size), static_cast<int>(size), static_cast<int>(size));
        g.addTransform(juce::AffineTransform::translation(0, k * size));
        knob(g, size, static_cast<float>(k) / (kKnobFrames - 1), bipolar);
    }
}

// ---- Vertical slider -------------------------------------------------------------------------------------------

void verticalSlider(Graphics& g, float w, float h, float v)
{
    const float trackW = 6.0f;
    // The track leaves 10 px at top and bottom, so the 14 px cap stays inside the frame at both
    // ends of the travel.
    const float top = 10.0f, bottom = h - 10.0f;
    const Rectangle<float> trackArea(w / 2 - trackW / 2, top, trackW, bottom - top);
    g.setColour(Colour(0xFF0C0C10));
    g.fillRoundedRectangle(trackArea.expanded(1.0f), 4.0f);
    g.setColour(Colour(0xFF2E2E38));
    g.fillRoundedRectangle(trackArea, 3.0f);
    // The fill rises from the bottom: with h 200 the travel is 10 to 190, and v 0.5 gives y 100
    // with a bar from 100 to 190.
    const float y = bottom - (bottom - top) * v;
    g.setColour(kAccent);
    g.fillRoundedRectangle(Rectangle<float>(trackArea.getX(), y, trackW, bottom - y), 3.0f);
    // Scale marks.
    g.setColour(kDim);
    // Eleven marks on both edges at tenths of the travel; those at 0, 5 and 10 are 6 px long, the
    // rest 3 px.
    for (int i = 0; i <= 10; ++i)
    {
        const float my = bottom - (bottom - top) * i / 10.0f;
        const float len = i % 5 == 0 ? 6.0f : 3.0f;
        g.drawLine(2, my, 2 + len, my, 1.0f);
        g.drawLine(w - 2 - len, my, w - 2, my, 1.0f);
    }
    // Cap.
    const Rectangle<float> cap(w / 2 - 13, y - 7, 26, 14);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.fillRoundedRectangle(cap.translated(0, 2), 4.0f);
    g.setGradientFill(juce::ColourGradient(Colour(0xFF55555F), 0, cap.getY(), Colour(0xFF2A2A32), 0, cap.getBottom(), false));
    g.fillRoundedRectangle(cap, 4.0f);
    g.setColour(kText);
    g.fillRect(cap.getX() + 5, cap.getCentreY() - 0.75f, cap.getWidth() - 10, 1.5f);
}

// ---- Buttons -----------------------------------------------------------------------------------------------------

// A rounded four-state switch: 0 off, 1 on held, 2 on, 3 off held.
void fourStateToggle(Graphics& g, float w, float h, int frame, const juce::String& text, Colour lit, const Fonts& fonts)
{
    // Frames 1 and 2 are on and frames 1 and 3 are held, so frame 3 draws a pressed look with the
    // lamp off.
    const bool on = frame == 1 || frame == 2;
    const bool held = frame == 1 || frame == 3;
    const Rectangle<float> r(1, 1, w - 2, h - 2);
    // A held frame is darker with its lighter tone at the bottom, so it looks pressed in.
    g.setGradientFill(juce::ColourGradient(held ? Colour(0xFF1E1E25) : Colour(0xFF303039), 0, r.getY(),
                                           held ? Colour(0xFF26262E) : Colour(0xFF212128), 0, r.getBottom(), false));
    g.fillRoundedRectangle(r, 6.0f);
    g.setColour(on ? lit.withAlpha(0.9f) : Colour(0xFF3A3A45));
    g.drawRoundedRectangle(r.reduced(0.5f), 6.0f, 1.0f);
    // A 6 px lamp 9 px in and vertically centred; when on, a halo 3 px larger is drawn under it.
    const Rectangle<float> lamp(r.getX() + 9, r.getCentreY() - 3, 6, 6);
    if (on)
    {
        g.setColour(lit.withAlpha(0.35f));
        g.fillEllipse(lamp.expanded(3));
    }
    g.setColour(on ? lit : Colour(0xFF45454F));
    g.fillEllipse(lamp);
    g.setColour(on ? kText : kMuted);
    g.setFont(spaced(fonts.bold, 10.5f, 0.1f));
    // The text is centred in the part right of the first 16 px, clear of the lamp.
    g.drawText(text, r.withTrimmedLeft(16), juce::Justification::centred);
}

void fourStateSprite(Graphics& g, float w, float h, const juce::String& text, Colour lit, const Fonts& fonts)
{
    // Frame k sits at y k * h, matching the frame numbers fourStateToggle reads.
    for (int k = 0; k < 4; ++k)
    {
        juce::Graphics::ScopedSaveState state(g);
        g.addTransform(juce::AffineTransform::translation(0, k * h));
        fourStateToggle(g, w, h, k, text, lit, fonts);
    }
}

// A small square button with a glyph: frames normal, hover, held.
void glyphButtonSprite(Graphics& g, float size, const std::function<void(Graphics&, Rectangle<float>)>& glyph)
{
    // Frame 0 is normal, 1 hover with an accent border, 2 held with the darkest fill; the glyph is
    // muted only in frame 0.
    for (int k = 0; k < 3; ++k)
    {
        juce::Graphics::ScopedSaveState state(g);
        g.addTransform(juce::AffineTransform::translation(0, k * size));
        const Rectangle<float> r(1, 1, size - 2, size - 2);
        g.setColour(k == 2 ? Colour(0xFF18181D) : (k == 1 ? Colour(0xFF34343E) : Colour(0xFF2A2A33)));
        g.fillRoundedRectangle(r, 5.0f);
        g.setColour(k == 1 ? kAccent.withAlpha(0.8f) : Colour(0xFF3C3C47));
        g.drawRoundedRectangle(r.reduced(0.5f), 5.0f, 1.0f);
        g.setColour(k == 0 ? kMuted : kText);
        // The glyph callback draws with the colour just set, since chevron sets none of its own.
        glyph(g, r);
    }
}

void chevron(Graphics& g, Rectangle<float> r, bool right)
{
    juce::Path p;
    const float cx = r.getCentreX(), cy = r.getCentreY();
    // The chevron's half-height is 18% of the box height and its depth 60% of that; a 12 px box
    // gives 2.16 px.
    const float s = r.getHeight() * 0.18f;
    if (right)
    {
        p.startNewSubPath(cx - s * 0.6f, cy - s);
        p.lineTo(cx + s * 0.6f, cy);
        p.lineTo(cx - s * 0.6f, cy + s);
    }
    else
    {
        p.startNewSubPath(cx + s * 0.6f, cy - s);
        p.lineTo(cx - s * 0.6f, cy);
        p.lineTo(cx + s * 0.6f, cy + s);
    }
    // Strokes in the current colour, so callers set the colour first.
    g.strokePath(p, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void arrowIcon(Graphics& g, float w, float h, bool down, Colour colour)
{
    juce::Path p;
    // The triangle is inset 1 px on each side of the box.
    if (down)
        p.addTriangle(1, 1, w - 1, 1, w / 2, h - 1);
    else
        p.addTriangle(1, h - 1, w - 1, h - 1, w / 2, 1);
    g.setColour(colour);
    g.fillPath(p);
}

// ---- Keyboard keys -----------------------------------------------------------------------------------------------

void key(Graphics& g, float w, float h, bool black, bool pressed)
{
    // Each key leaves 1 px at the left and right and its bottom row, so neighbouring keys show a
    // gap.
    const Rectangle<float> r(1, 0, w - 2, h - 1);
    Colour top = black ? Colour(0xFF24242B) : Colour(0xFF3A3A44);
    Colour bottom = black ? Colour(0xFF17171C) : Colour(0xFF2C2C35);
    // Pressed keys switch to warm browns and an accent border.
    if (pressed)
    {
        top = black ? Colour(0xFF3A2A1C) : Colour(0xFF5A3A1E);
        bottom = black ? Colour(0xFF2A1D12) : Colour(0xFF46301A);
    }
    g.setGradientFill(juce::ColourGradient(top, 0, 0, bottom, 0, h, false));
    g.fillRoundedRectangle(r, 3.0f);
    // The unpressed rim is faint white, a little stronger on light keys.
    g.setColour(pressed ? kAccent.withAlpha(0.8f) : juce::Colours::white.withAlpha(black ? 0.05f : 0.09f));
    g.drawRoundedRectangle(r.reduced(0.5f), 3.0f, 1.0f);
}

void focusPlate(Graphics& g, float w, float h, bool black)
{
    // The plate is inset 2 px at top and bottom; black plates start the gradient at a lower alpha.
    const Rectangle<float> r(1, 2, w - 2, h - 4);
    g.setGradientFill(juce::ColourGradient(kAccent.withAlpha(black ? 0.55f : 0.7f), 0, r.getY(), kAccent.withAlpha(0.2f), 0, r.getBottom(), false));
    g.fillRoundedRectangle(r, 3.0f);
    g.setColour(kAccentHot);
    g.drawRoundedRectangle(r.reduced(0.5f), 3.0f, 1.0f);
}

void selectedIcon(Graphics& g, float size)
{
    juce::Path p;
    p.startNewSubPath(size * 0.2f, size * 0.52f);
    p.lineTo(size * 0.42f, size * 0.74f);
    p.lineTo(size * 0.82f, size * 0.28f);
    g.setColour(kAccent);
    g.strokePath(p, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

std::vector<Image> allImages(const Fonts& fonts)
{
    using namespace Layout;
    // Each entry is a name, width, height and callback; the lambdas capture fonts and sizes by
    // value, so they stay valid after this function returns.
    std::vector<Image> images;
    images.push_back({"Funx Background.png", kWidth, kHeight, [fonts](Graphics& g) { background(g, fonts); }});

    const int kitW = kitGrid().getWidth(), kitH = kitGrid().getHeight();
    // Five frames, one per selected kit, each the kit grid's size.
    images.push_back({"Kit Selector.png", kitW, kitH * 5, [fonts, kitH](Graphics& g) {
                          for (int f = 0; f < 5; ++f)
                          {
                              Graphics::ScopedSaveState s(g);
                              g.addTransform(juce::AffineTransform::translation(0, static_cast<float>(f * kitH)));
                              kitSelector(g, fonts, f);
                          }
                      }});
    const int mixW = mixList().getWidth(), mixH = mixList().getHeight();
    // Six frames, one per lit character row, each the mix list's size.
    images.push_back({"Mix Selector.png", mixW, mixH * 6, [fonts, mixH](Graphics& g) {
                          for (int f = 0; f < 6; ++f)
                          {
                              Graphics::ScopedSaveState s(g);
                              g.addTransform(juce::AffineTransform::translation(0, static_cast<float>(f * mixH)));
                              mixSelector(g, fonts, f);
                          }
                      }});
    // Four knob sprites, each 128 square frames: large and small, unipolar and bipolar.
    images.push_back({"Rotary Knob Linear.png", kBigKnob, kBigKnob * kKnobFrames, [](Graphics& g) { knobSprite(g, kBigKnob, false); }});
    images.push_back({"Rotary Knob Bipolar.png", kBigKnob, kBigKnob * kKnobFrames, [](Graphics& g) { knobSprite(g, kBigKnob, true); }});
    images.push_back({"Rotary Knob Small Linear.png", kSmallKnob, kSmallKnob * kKnobFrames, [](Graphics& g) { knobSprite(g, kSmallKnob, false); }});
    images.push_back({"Rotary Knob Small Bipolar.png", kSmallKnob, kSmallKnob * kKnobFrames, [](Graphics& g) { knobSprite(g, kSmallKnob, true); }});

    const int sw = amountSlider().getWidth(), sh = amountSlider().getHeight();
    // The slider sprite takes the amount slider's size per frame and clips each frame like the
    // knob sprites.
    images.push_back({"Slider Vertical.png", sw, sh * kSliderFrames, [sw, sh](Graphics& g) {
                          for (int k = 0; k < kSliderFrames; ++k)
                          {
                              Graphics::ScopedSaveState s(g);
                              g.reduceClipRegion(0, k * sh, sw, sh);
                              g.addTransform(juce::AffineTransform::translation(0, static_cast<float>(k * sh)));
                              verticalSlider(g, static_cast<float>(sw), static_cast<float>(sh), static_cast<float>(k) / (kSliderFrames - 1));
                          }
                      }});
    // The mute and solo sprites share the mute toggle's size; latch uses its own.
    const int tw = muteToggle().getWidth(), th = muteToggle().getHeight();
    images.push_back({"Toggle Mute.png", tw, th * 4, [fonts, tw, th](Graphics& g) { fourStateSprite(g, static_cast<float>(tw), static_cast<float>(th), "MUTE", kPink, fonts); }});
    images.push_back({"Toggle Solo.png", tw, th * 4, [fonts, tw, th](Graphics& g) { fourStateSprite(g, static_cast<float>(tw), static_cast<float>(th), "SOLO", Colour(0xFFFFB020), fonts); }});
    const int lw = latchToggle().getWidth(), lh = latchToggle().getHeight();
    images.push_back({"Toggle Latch.png", lw, lh * 4, [fonts, lw, lh](Graphics& g) { fourStateSprite(g, static_cast<float>(lw), static_cast<float>(lh), "LATCH", kCool, fonts); }});

    // Previous and next share the glyph sprite and differ only in the chevron's direction.
    images.push_back({"Button Previous.png", kNavButton, kNavButton * 3, [](Graphics& g) {
                          glyphButtonSprite(g, kNavButton, [](Graphics& gg, Rectangle<float> r) { chevron(gg, r, false); });
                      }});
    images.push_back({"Button Next.png", kNavButton, kNavButton * 3, [](Graphics& g) {
                          glyphButtonSprite(g, kNavButton, [](Graphics& gg, Rectangle<float> r) { chevron(gg, r, true); });
                      }});
    images.push_back({"Button About.png", kNavButton, kNavButton * 3, [fonts](Graphics& g) {
                          glyphButtonSprite(g, kNavButton, [fonts](Graphics& gg, Rectangle<float> r) {
                              gg.setFont(spaced(fonts.bold, 13.0f));
                              gg.drawText("i", r, juce::Justification::centred);
                          });
                      }});
    // The update notification: 0 no update (muted), 1 the overlay is open, 2 an update waits (a dot).
    images.push_back({"Button Update.png", kNavButton, kNavButton * 3, [](Graphics& g) {
                          const float size = static_cast<float>(kNavButton);
                          for (int k = 0; k < 3; ++k)
                          {
                              juce::Graphics::ScopedSaveState state(g);
                              g.addTransform(juce::AffineTransform::translation(0, k * size));
                              const Rectangle<float> r(1, 1, size - 2, size - 2);
                              // Frame 1 has the darker fill, frames 1 and 2 the accent border, and
                              // frame 2 adds a 6 px dot in the top-right corner.
                              g.setColour(k == 1 ? Colour(0xFF18181D) : Colour(0xFF2A2A33));
                              g.fillRoundedRectangle(r, 5.0f);
                              g.setColour(k == 0 ? Colour(0xFF3C3C47) : kAccent.withAlpha(0.8f));
                              g.drawRoundedRectangle(r.reduced(0.5f), 5.0f, 1.0f);
                              g.setColour(k == 0 ? kMuted.withAlpha(0.5f) : kText);
                              juce::Path arrow;
                              const float cx = r.getCentreX();
                              // The glyph is a vertical shaft, an arrow head meeting its lower end
                              // and a base line under it, all in proportion to the button size.
                              arrow.startNewSubPath(cx, r.getY() + size * 0.26f);
                              arrow.lineTo(cx, r.getY() + size * 0.62f);
                              arrow.startNewSubPath(cx - size * 0.16f, r.getY() + size * 0.46f);
                              arrow.lineTo(cx, r.getY() + size * 0.62f);
                              arrow.lineTo(cx + size * 0.16f, r.getY() + size * 0.46f);
                              arrow.startNewSubPath(cx - size * 0.2f, r.getY() + size * 0.74f);
                              arrow.lineTo(cx + size * 0.2f, r.getY() + size * 0.74f);
                              g.strokePath(arrow, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                              if (k == 2)
                              {
                                  g.setColour(kAccent);
                                  g.fillEllipse(r.getRight() - 8.0f, r.getY() + 2.0f, 6.0f, 6.0f);
                              }
                          }
                      }});
    images.push_back({"Icon Arrow Down.png", 12, 8, [](Graphics& g) { arrowIcon(g, 12, 8, true, Colour(0xFFB4B4B7)); }});
    images.push_back({"Icon Arrow Up.png", 12, 8, [](Graphics& g) { arrowIcon(g, 12, 8, false, Colour(0xFFB4B4B7)); }});
    // The two next-level icons are the same chevron in a light and a dark colour.
    images.push_back({"Icon Next Level Neg.png", 8, 12, [](Graphics& g) {
                          g.setColour(Colour(0xFFB4B4B7));
                          chevron(g, {0, 0, 8, 12}, true);
                      }});
    images.push_back({"Icon Next Level Pos.png", 8, 12, [](Graphics& g) {
                          g.setColour(Colour(0xFF31313A));
                          chevron(g, {0, 0, 8, 12}, true);
                      }});
    images.push_back({"Icon Selected.png", 14, 14, [](Graphics& g) { selectedIcon(g, 14); }});

    // All four key states are 24 px wide and kKeyHeight tall.
    images.push_back({"Key Light Normal.png", 24, kKeyHeight, [](Graphics& g) { key(g, 24, kKeyHeight, false, false); }});
    images.push_back({"Key Light Pressed.png", 24, kKeyHeight, [](Graphics& g) { key(g, 24, kKeyHeight, false, true); }});
    images.push_back({"Key Dark Normal.png", 24, kKeyHeight, [](Graphics& g) { key(g, 24, kKeyHeight, true, false); }});
    images.push_back({"Key Dark Pressed.png", 24, kKeyHeight, [](Graphics& g) { key(g, 24, kKeyHeight, true, true); }});
    const int fh = kFocusHeight;
    struct Focus
    {
        const char* name;
        int width;
        bool black;
    };
    // Ten focus plates: the white ones 40 px wide except G at 48 and A at 44, and one black plate
    // 24 px wide.
    for (const Focus& f : {Focus{"C1 Fokused.png", 40, false}, Focus{"C2 Fokused.png", 40, false}, Focus{"C3 Fokused.png", 40, false},
                           Focus{"C4 Fokused.png", 40, false}, Focus{"D Fokused.png", 40, false}, Focus{"H Fokused.png", 40, false},
                           Focus{"F Fokused.png", 40, false}, Focus{"G Fokused.png", 48, false}, Focus{"A Fokused.png", 44, false},
                           Focus{"# Drum Fokued.png", 24, true}})
    {
        const int w = f.width;
        const bool black = f.black;
        // The callback captures width, height and kind by value, because f lives only for this
        // loop pass.
        images.push_back({f.name, w, fh, [w, fh, black](Graphics& g) { focusPlate(g, static_cast<float>(w), static_cast<float>(fh), black); }});
    }
    return images;
}
} // namespace Artwork
