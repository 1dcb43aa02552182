/*
 * Draws and handles a keyboard made of keys 36 to 51 and a phrase range, mapping pixels to keys
 * through fixed per-pitch-class tables and four zones. On construction it looks up the processor's
 * parameters for the queued phrase and for each sound's solo state and solo switch; paint reads
 * them to draw key artwork and coloured lamps in layers. update turns the bound parameter's value
 * into a selected phrase or variation. followQueue tracks the queued phrase and runs a blink timer
 * for its lamp, and checkSoloStates repaints only when the solo picture changes. Dragging a held
 * phrase key out of the component writes the phrase to a file and hands it to the system's drag
 * and drop.
 */
#include "RoduvazKeyboard.h"

#include "PluginEditorBase.h"

#include "DSPParameter.h"
#include "KeyboardStateManager.h"
#include "PhraseExport.h"
#include "PlatformPaths.h"
#include "PluginConfig.h"
#include "RoduvazAudioProcessor.h"
#include "state/DebugText.h"

#include <cmath>

namespace
{

// ---- The phrase keyboard's geometry (pixels) ----------------------------------------------------------
// By pitch class: x of the key artwork, x of the focus artwork, and the right edges of the mouse areas
// above and below the black-key height (the last key of an octave takes the rest of it).
constexpr int kKeyArtX[12] = {0, 24, 48, 72, 96, 120, 144, 168, 192, 216, 240, 264};
// drawKey places the focus artwork at kFocusX[pc] instead of kKeyArtX[pc] by shifting the key's x
// by their difference.
constexpr int kFocusX[12] = {0, 24, 40, 72, 80, 120, 144, 160, 192, 204, 240, 248};
// Eleven edges for twelve pitch classes: a point beyond the last edge falls to pitch class 11.
constexpr int kUpperEdge[11] = {24, 47, 72, 95, 120, 144, 167, 192, 211, 240, 264};
constexpr int kLowerEdge[11] = {40, 40, 80, 80, 120, 160, 160, 208, 208, 248, 248};
constexpr int kFocusY = 31;

// The four zones of the keyboard: first key, x where its artwork starts, x where its mouse area ends.
struct KeyZone
{
    int firstKey;
    int x;
    int hitEnd;
};
// Every zone starts at a multiple of 12, so key % 12 equals a key's offset within its zone;
// drawKey and focusImageFor rely on this. Keys 48 to 51 lie in both the first and the second
// range, and keyX searches from the last zone, so they are drawn at the second zone's x.
constexpr KeyZone kZones[4] = {{36, 0, 288}, {48, 288, 426}, {60, 426, 714}, {72, 714, 1002}};

// Keys of the keyboard that exist on screen.
bool isShownKey(int key)
{
    // Only these keys have artwork; keyX returns -1 for any other key.
    return (key >= 36 && key <= 51) || (key >= RoduvazKeyboard::kFirstPhraseKey && key <= RoduvazKeyboard::kLastPhraseKey);
}

// Lamp colours.
const juce::Colour kLampDark(49, 46, 41);
const juce::Colour kLampOff(67, 65, 61);
const juce::Colour kLampGreen(38, 222, 129);
const juce::Colour kSoloOrange(255, 133, 51);
const juce::Colour kSoloPink(255, 0, 102);

// Takes the alpha as a byte from 0 to 255; for example, 102 gives 40 % opacity.
juce::Colour withAlphaByte(juce::Colour c, int alpha)
{
    return c.withAlpha(static_cast<juce::uint8>(alpha));
}

void drawImageAt(juce::Graphics& g, const EnhancedImage* image, int x, int y)
{
    // Missing or undecodable images draw nothing.
    if (image == nullptr || !image->image.isValid())
        return;
    // Drawn at logical size rather than pixel size, so artwork with scale 2 fills the same box as
    // artwork with scale 1.
    g.drawImage(image->image, juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(y), static_cast<float>(JSControlBase::logicalWidth(image)),
                                                     static_cast<float>(JSControlBase::logicalHeight(image))));
}
} // namespace

// ---- Phrase keyboard ----------------------------------------------------------------------------------------

RoduvazKeyboard::RoduvazKeyboard(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSKeyboard(editor_, description_, parameter_)
{
    // Without an editor no parameters are found and product stays null, so drag-out, keyTaken and
    // the one-shot highlight do nothing.
    if (pluginEditor != nullptr)
    {
        PluginProcessorBase* processor = pluginEditor->getProcessorBase();
        product = dynamic_cast<RoduvazAudioProcessor*>(processor);
        auto find = [processor](const juce::String& key) {
            const int index = processor->getParameterIndex(key);
            return index >= 0 ? processor->getDSPParameter(index) : nullptr;
        };
        // Any index counts, 0 included.
        phraseInQueue = find("phraseinque");
        // Parameter n (1 to 16) goes into slot n-1. A missing parameter leaves its slot null, and
        // paint then shows no solo lamp for that sound.
        for (int n = 1; n <= kNumSounds; ++n)
        {
            soloStateParameters[static_cast<size_t>(n - 1)] = find("solostate" + juce::String(n));
            soloParameters[static_cast<size_t>(n - 1)] = find("solo" + juce::String(n));
        }
    }
    // The bound parameter's current value selects the phrase before the first paint.
    if (parameter != nullptr)
        update(parameter->currentUIValue());
}

RoduvazKeyboard::~RoduvazKeyboard()
{
    // The blink timer is stopped so it cannot fire on a destroyed component.
    stopTimer(kBlinkTimer);
}

void RoduvazKeyboard::applyProperties()
{
    JSKeyboard::applyProperties();
    // Defaults of 24 and 40 apply when the description does not give the widths.
    blackWidth = intProp("black_width", 24);
    whiteWidth = intProp("white_width", 40);
    lookUpImages();
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    // Solo and queue state are read now, so the first paint is correct without waiting for a timer
    // tick.
    checkSoloStates();
    followQueue();
}

void RoduvazKeyboard::lookUpImages()
{
    if (pluginEditor == nullptr)
        return;
    light = pluginEditor->lookupImage("Key Light Normal.png");
    lightPressed = pluginEditor->lookupImage("Key Light Pressed.png");
    dark = pluginEditor->lookupImage("Key Dark Normal.png");
    darkPressed = pluginEditor->lookupImage("Key Dark Pressed.png");
}

void RoduvazKeyboard::reLookupImages()
{
    // Fetches the images again and repaints with them.
    lookUpImages();
    repaint();
}

int RoduvazKeyboard::keyX(int key)
{
    if (!isShownKey(key))
        return -1;
    // Searches from the highest zone down, so a key belongs to the last zone whose first key it
    // reaches; for example, key 62 falls in zone 2 at x 426 + 48 = 474.
    for (int z = 3; z >= 0; --z)
        if (key >= kZones[z].firstKey)
            return kZones[z].x + kKeyArtX[key - kZones[z].firstKey];
    return -1;
}

int RoduvazKeyboard::hitKey(int x, int y, int blackHeight)
{
    if (x < 0)
        return -1;
    for (const KeyZone& zone : kZones)
    {
        // The first zone whose mouse area ends beyond x takes the point; x of 1002 or more matches
        // no zone.
        if (x >= zone.hitEnd)
            continue;
        const int relative = x - zone.x;
        // Above blackHeight the upper edges apply, so black keys can be hit; below it the lower
        // edges of the white keys apply. In the first zone, x 45 gives index 1 (key 37) above but
        // index 2 (key 38) below, because 45 passes the lower edge of 40.
        const int* edges = y < blackHeight ? kUpperEdge : kLowerEdge;
        int pc = 11;
        for (int i = 0; i < 11; ++i)
            if (edges[i] > relative)
            {
                pc = i;
                break;
            }
        return zone.firstKey + pc;
    }
    return -1;
}

int RoduvazKeyboard::keyAt(juce::Point<int> position) const
{
    // Rows outside the component's height hit no key.
    if (position.y < 0 || position.y >= getHeight())
        return -1;
    const int key = hitKey(position.x, position.y, blackHeight);
    // A key from the tables that is not shown, or that lies outside lowKey to highKey, counts as
    // no key.
    return isShownKey(key) && key >= lowKey && key <= highKey ? key : -1;
}

void RoduvazKeyboard::update(float realValue)
{
    int phrase = selectedPhrase;
    int variation = selectedVariation;
    if (!(realValue >= 0.0f)) // also NaN
    {
        phrase = -1;
        variation = -1;
    }
    else
    {
        // The value is clamped and rounded to an offset from the first phrase key. Offsets above
        // 23 fold into 24 to 34; for example, 40 becomes (16 % 11) + 24 = 29.
        int r = static_cast<int>(juce::jmin(realValue, 1.0e6f) + 0.5f);
        if (r > 23)
            r = (r - 24) % 11 + 24;
        // The keyboard's own black keys, counted from the first phrase key.
        if (isBlackKey(kFirstPhraseKey + r))
            variation = r;
        else
        {
            // A white-key offset picks a new phrase and clears its variation, while a black-key
            // offset leaves the phrase and sets only the variation.
            phrase = r;
            variation = -1;
        }
    }
    // An unchanged selection causes no queue check and no repaint.
    if (phrase == selectedPhrase && variation == selectedVariation)
        return;
    selectedPhrase = phrase;
    selectedVariation = variation;
    // The queue is checked again because a queued phrase equal to the selected one is not shown.
    followQueue();
    repaint();
}

void RoduvazKeyboard::checkSoloStates()
{
    juce::uint16 states = 0;
    juce::uint16 soloed = 0;
    for (int n = 0; n < kNumSounds; ++n)
    {
        // Bit n-1 of states is set when sound n's solo state is non-zero, and the same bit of
        // soloed when its solo switch rounds to non-zero. A missing parameter leaves its bit
        // clear.
        if (const DSPParameter* p = soloStateParameters[static_cast<size_t>(n)])
            if (p->currentUIValue() != 0.0f)
                states = static_cast<juce::uint16>(states | (1u << n));
        if (const DSPParameter* p = soloParameters[static_cast<size_t>(n)])
            if (juce::roundToInt(p->currentUIValue()) != 0)
                soloed = static_cast<juce::uint16>(soloed | (1u << n));
    }
    // Any change of the set (not only of its count) and of the solo switches changes the lamps.
    const int signature = states | (soloed << 16);
    // soloStates is stored on every call because paint reads it; a repaint happens only when the
    // packed value differs from the last one.
    soloStates = states;
    if (signature != soloSignature)
    {
        soloSignature = signature;
        repaint();
    }
}

void RoduvazKeyboard::uiTimerCallback()
{
    JSKeyboard::uiTimerCallback();
    // The queued phrase is polled on every UI tick.
    followQueue();
}

void RoduvazKeyboard::followQueue()
{
    int queued = -1;
    if (phraseInQueue != nullptr)
    {
        const float q = phraseInQueue->currentUIValue();
        // Values from 0 up to 1000 are rounded to an offset from the first phrase key; for
        // example, 2.4 queues the key two above kFirstPhraseKey. Other values, negatives included,
        // mean nothing is queued.
        if (q >= 0.0f && q < 1000.0f)
            queued = kFirstPhraseKey + juce::roundToInt(q);
    }
    // A queued phrase that is already the selected one gets no blinking lamp.
    if (queued == getSelectedPhraseKey())
        queued = -1;
    // An unchanged queued key leaves the timer and blink phase as they are.
    if (queued == queuedKey)
        return;
    const int before = queuedKey;
    queuedKey = queued;
    // The old lamp area is repainted so its blink bars disappear.
    if (before >= 0 && keyX(before) >= 0)
        repaint(lampArea(before));
    if (queuedKey >= 0)
    {
        // blinkOn starts true so the new lamp is lit on its first paint; a timer that is already
        // running is kept.
        blinkOn = true;
        if (!isTimerRunning(kBlinkTimer))
            startTimer(kBlinkTimer, kBlinkIntervalMs);
        if (keyX(queuedKey) >= 0)
            repaint(lampArea(queuedKey));
    }
    else
    {
        // With nothing queued, the timer stops and the blink phase resets.
        stopTimer(kBlinkTimer);
        blinkOn = false;
    }
}

// Reports only the first kNumSounds keys from lowKey; the keys above them are not recorded.
void RoduvazKeyboard::keyTaken(int key)
{
    // A one-shot key played here selects its sound's controls in the window.
    if (product != nullptr && key >= lowKey && key <= lowKey + kNumSounds - 1)
        product->setLastOneShotKeyPressed(key);
}

void RoduvazKeyboard::mouseDown(const juce::MouseEvent& event)
{
    JSKeyboard::mouseDown(event);
    // A drag-out is possible only if the press landed on a phrase key and was not a popup-menu
    // click. heldKey has just been set by the base handler.
    pressOnPhraseKey = !event.mods.isPopupMenu() && heldKey >= kFirstPhraseKey && heldKey <= kLastPhraseKey;
    // Reset on every press, so a drag-out in one gesture does not block the next gesture.
    draggedOut = false;
}

void RoduvazKeyboard::mouseDrag(const juce::MouseEvent& event)
{
    // Once the phrase is out, the window system carries it: the keys play nothing until the release.
    if (draggedOut)
        return;
    const bool holdsPhrase = heldKey >= kFirstPhraseKey && heldKey <= kLastPhraseKey;
    // The phrase leaves only when the pointer is outside the component and at least
    // kDragOutDistance pixels from the press point; otherwise the base class handles the drag as
    // usual.
    if (pressOnPhraseKey && holdsPhrase && !event.mods.isPopupMenu() && !getLocalBounds().contains(event.getPosition())
        && event.getDistanceFromDragStart() >= kDragOutDistance)
    {
        dragPhraseOut(heldKey);
        return;
    }
    JSKeyboard::mouseDrag(event);
}

void RoduvazKeyboard::mouseUp(const juce::MouseEvent& event)
{
    // Both flags reset on release, so the next press starts fresh.
    pressOnPhraseKey = false;
    draggedOut = false;
    JSKeyboard::mouseUp(event);
}

void RoduvazKeyboard::dragPhraseOut(int key)
{
    // Set first, so every later drag event returns at once until the release.
    draggedOut = true;
    // The phrase stops as on a release: the mouse carries its file from here on.
    releaseKey();
    if (product == nullptr)
        return;
    juce::File file;
    juce::String error;
    // The phrase is written into the cache folder. On failure the reason goes to the debug log and
    // no drag starts.
    if (!PhraseExport::writeToFolder(*product, key, PlatformPaths::cacheFolder(), file, error))
    {
        debugLine(("The phrase cannot be dragged out: " + error).toRawUTF8());
        return;
    }
    // The count and the file are recorded even when the drag cannot start; taken tells whether the
    // system accepted it.
    ++dragOut.count;
    dragOut.file = file;
    // The window system starts the drag from the window this keyboard lies in (one not on screen has none).
    dragOut.taken = getPeer() != nullptr
                    && juce::DragAndDropContainer::performExternalDragDropOfFiles(juce::StringArray(file.getFullPathName()), false, this);
}

void RoduvazKeyboard::timerCallback(int timerID)
{
    // Only the blink timer matters here, and only while a phrase is queued.
    if (timerID != kBlinkTimer || queuedKey < 0)
        return;
    blinkOn = !blinkOn;
    const int x = keyX(queuedKey);
    if (x >= 0)
        repaint(x + 4, 3, 16, 4);
}

EnhancedImage* RoduvazKeyboard::focusImageFor(int key) const
{
    if (pluginEditor == nullptr)
        return nullptr;
    // All black keys share one artwork. C keys choose by position: 36 and 48 have their own, and
    // the rest depend on whether they lie above the phrase range. Other white keys choose by pitch
    // class, and pitch classes 4 and 11 share one image.
    const int pc = key % 12;
    juce::String name;
    if (isBlackKey(key))
        name = "# Drum Fokued.png";
    else if (pc == 0)
        name = key == 36 ? "C1 Fokused.png" : (key == 48 ? "C2 Fokused.png" : (key > kLastPhraseKey ? "C4 Fokused.png" : "C3 Fokused.png"));
    else if (pc == 2)
        name = "D Fokused.png";
    else if (pc == 4 || pc == 11)
        name = "H Fokused.png";
    else if (pc == 5)
        name = "F Fokused.png";
    else if (pc == 7)
        name = "G Fokused.png";
    else
        name = "A Fokused.png";
    return pluginEditor->lookupImage(name);
}

void RoduvazKeyboard::drawKey(juce::Graphics& g, int key, bool selected, bool focus)
{
    const int x = keyX(key);
    if (x < 0)
        return;
    const bool black = isBlackKey(key);
    // Selected keys use the pressed variant of the light or dark artwork.
    drawImageAt(g, black ? (selected ? darkPressed : dark) : (selected ? lightPressed : light), x, 0);
    if (selected && focus)
    {
        const int pc = key % 12;
        // The focus artwork goes to the zone's x plus kFocusX; for example, key 38 has x 48, so
        // focus x is 48 - 48 + 40 = 40, at y kFocusY.
        drawImageAt(g, focusImageFor(key), x - kKeyArtX[pc] + kFocusX[pc], kFocusY);
    }
}

void RoduvazKeyboard::drawLamp(juce::Graphics& g, int key, Lamp lamp)
{
    const int x = keyX(key);
    if (x < 0)
        return;
    const bool black = isBlackKey(key);
    // The middle colour is always dark; only the outer glow and the inner bar change with the lamp
    // state.
    juce::Colour outer, inner = kLampDark, innermost;
    switch (lamp)
    {
        case Lamp::Unlit:
            // Black keys get a much fainter glow than white keys, for example alpha 10 against 102
            // when unlit.
            outer = withAlphaByte(juce::Colours::white, black ? 10 : 102);
            innermost = kLampOff;
            break;
        case Lamp::Lit:
            outer = withAlphaByte(kLampGreen, black ? 40 : 81);
            innermost = kLampGreen;
            break;
        case Lamp::Blink:
            // Over the unlit lamp already drawn: only the bars blink, transparent in the off phase.
            if (!blinkOn)
                return;
            g.setColour(kLampDark);
            g.fillRect(x + 4, 3, 16, 4);
            g.setColour(kLampGreen);
            g.fillRect(x + 5, 4, 14, 2);
            return;
        case Lamp::SoloOrange:
            outer = withAlphaByte(kSoloOrange, black ? 40 : 102);
            innermost = kSoloOrange;
            break;
        case Lamp::SoloPink:
            outer = withAlphaByte(kSoloPink, black ? 61 : 81);
            innermost = kSoloPink;
            break;
    }
    // Three nested rectangles, each one pixel smaller on every side: an 18x6 glow, a 16x4 dark
    // frame and a 14x2 bar in the lamp's colour.
    g.setColour(outer);
    g.fillRect(x + 3, 2, 18, 6);
    g.setColour(inner);
    g.fillRect(x + 4, 3, 16, 4);
    g.setColour(innermost);
    g.fillRect(x + 5, 4, 14, 2);
}

void RoduvazKeyboard::paint(juce::Graphics& g)
{
    if (pluginEditor == nullptr)
        return;
    // Visits the phrase range, then keys 36 to 51. Any key without artwork is skipped inside
    // drawKey and drawLamp.
    auto keys = [](auto&& fn) {
        for (int key = kFirstPhraseKey; key <= kLastPhraseKey; ++key)
            fn(key);
        for (int key = 36; key <= 51; ++key)
            fn(key);
    };
    // Resting keys.
    keys([&](int key) {
        drawKey(g, key, false, false);
        drawLamp(g, key, Lamp::Unlit);
    });
    // Keys held by the mouse or by the host sound: pressed, lamp lit.
    KeyboardStateManager* state = keyboardState();
    keys([&](int key) {
        if (key == heldKey || (state != nullptr && state->isHeld(key)))
        {
            drawKey(g, key, true, false);
            drawLamp(g, key, Lamp::Lit);
        }
    });
    // The playing phrase and its variation, the last one-shot key.
    const int selected[3] = {getSelectedPhraseKey(), getSelectedVariationKey(), product != nullptr ? product->getLastOneShotKeyPressed() : -1};
    for (int key : selected)
        if (keyX(key) >= 0)
        {
            drawKey(g, key, true, true);
            drawLamp(g, key, Lamp::Lit);
        }
    // The queued phrase.
    if (queuedKey >= 0)
        drawLamp(g, queuedKey, Lamp::Blink);
    // Solo lamps over the others: pink for a sound that is not heard, orange for a soloed one. An
    // instrument without the parameters of a sound shows no lamp for it.
    for (int n = 1; n <= kNumSounds; ++n)
    {
        const DSPParameter* solo = soloParameters[static_cast<size_t>(n - 1)];
        if (soloStateParameters[static_cast<size_t>(n - 1)] == nullptr || solo == nullptr)
            continue;
        // Pink marks a sound that is not heard; orange marks a heard sound whose solo switch is
        // on; otherwise the lamp stays as already drawn.
        const bool heard = (soloStates >> (n - 1)) & 1;
        const int s = juce::roundToInt(solo->currentUIValue());
        if (!heard)
            drawLamp(g, PluginConfig::kFirstOneShotKey + n - 1, Lamp::SoloPink);
        else if (s != 0)
            drawLamp(g, PluginConfig::kFirstOneShotKey + n - 1, Lamp::SoloOrange);
    }
}
