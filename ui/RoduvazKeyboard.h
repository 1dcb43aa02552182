#pragma once

#include "controls/JSKeyboard.h"

#include <array>

class RoduvazAudioProcessor;

// The RH-FUNX phrase keyboard ("roduvaz_keyboard"): sixteen one-shot keys (36-51, the drum sounds)
// and twenty-four phrase keys (60-83) drawn from the key artwork at fixed places; 52-59 do not exist.
// It shows the playing phrase ("phrase") and its variation, the phrase queued for the next bar
// ("phraseinque", blinking every 100 ms), the last one-shot key, keys held by the mouse or the host,
// and a solo lamp per sound from "solostate"n and "solo"n.
//
// Dragging a phrase out: a press on a phrase key plays it as any press does, and so does a drag along
// the keys; when the mouse, still holding a phrase key, leaves the keyboard at least kDragOutDistance
// pixels from where it went down, the key is released and the phrase, as it would play now, is written
// to the cache folder as a MIDI file ("Funk 03 - 104 bpm.mid") and handed to the window system as an
// external file drag, for the host (or any program) to take where the mouse lets go.
class RoduvazKeyboard : public JSKeyboard, private juce::MultiTimer
{
public:
    static constexpr int kFirstPhraseKey = 60;
    static constexpr int kLastPhraseKey = 83;
    static constexpr int kBlinkTimer = 1;
    static constexpr int kBlinkIntervalMs = 100;
    static constexpr int kNumSounds = 16;
    static constexpr int kDragOutDistance = 6;

    RoduvazKeyboard(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~RoduvazKeyboard() override;

    void applyProperties() override;
    void reLookupImages() override;
    void uiTimerCallback() override;
    // The "phrase" parameter in real units.
    using JSControlBase::update;
    void update(float realValue) override;
    // Reads "solostate"1..16; repaints when the set changed.
    void checkSoloStates();
    int keyAt(juce::Point<int> position) const override;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    // ---- Phrase drag-out (tests) ------------------------------------------------------------------
    struct DragOut
    {
        int count = 0;      // phrase files written for a drag since the window opened
        juce::File file;    // the last one
        bool taken = false; // whether the window system took its drag (it holds the pointer then)
    };
    const DragOut& getDragOut() const { return dragOut; }

    // ---- What the window shows (tests) ------------------------------------------------------------
    // Key of the playing phrase, of its variation, of the queued phrase; -1 for none.
    int getSelectedPhraseKey() const { return selectedPhrase >= 0 ? lowKey + 24 + selectedPhrase : -1; }
    int getSelectedVariationKey() const { return selectedVariation >= 0 ? lowKey + 24 + selectedVariation : -1; }
    int getQueuedKey() const { return queuedKey; }
    bool isBlinking() const { return isTimerRunning(kBlinkTimer); }
    int getBlinkInterval() const { return getTimerInterval(kBlinkTimer); }
    bool getBlinkPhase() const { return blinkOn; }
    juce::uint16 getSoloStates() const { return soloStates; }
    // One blink step, as the blink timer makes it.
    void blink() { timerCallback(kBlinkTimer); }

    // x of a key's artwork, or -1 for keys that are not on the keyboard.
    static int keyX(int key);
    // The right edges of the mouse areas by pitch class (above and below the black-key height).
    static int hitKey(int x, int y, int blackHeight);
    // The area of a key's lamp (outer rectangle) in the keyboard.
    static juce::Rectangle<int> lampArea(int key) { return {keyX(key) + 3, 2, 18, 6}; }

private:
    enum class Lamp
    {
        Unlit,
        Lit,
        Blink,
        SoloOrange,
        SoloPink
    };

    void timerCallback(int timerID) override;
    void keyTaken(int key) override;
    // Writes the held phrase's file and starts the external drag of it.
    void dragPhraseOut(int key);
    void lookUpImages();
    // Starts or stops the blinking for the queue as "phraseinque" and the selection stand.
    void followQueue();
    void drawKey(juce::Graphics& g, int key, bool selected, bool focus);
    void drawLamp(juce::Graphics& g, int key, Lamp lamp);
    EnhancedImage* focusImageFor(int key) const;

    RoduvazAudioProcessor* product = nullptr;
    DSPParameter* phraseInQueue = nullptr;
    std::array<DSPParameter*, kNumSounds> soloStateParameters{};
    std::array<DSPParameter*, kNumSounds> soloParameters{};
    int blackWidth = 24;
    int whiteWidth = 40;
    int selectedPhrase = -1;
    int selectedVariation = -1;
    int queuedKey = -1;
    bool blinkOn = false;
    juce::uint16 soloStates = 0;
    // The solo states and the solo switches last drawn.
    int soloSignature = 0;
    // The press went down on a phrase key; a drag-out was launched during it.
    bool pressOnPhraseKey = false;
    bool draggedOut = false;
    DragOut dragOut;

    EnhancedImage* light = nullptr;
    EnhancedImage* lightPressed = nullptr;
    EnhancedImage* dark = nullptr;
    EnhancedImage* darkPressed = nullptr;
};
