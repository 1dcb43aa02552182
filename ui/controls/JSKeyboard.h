#pragma once

#include "JSControlBase.h"
#include "UITypes.h"

#include <array>

class KeyboardStateManager;

// The script keyboard ("keyboard"): keys low_key..high_key side by side across its width. A press or a
// drag onto another key asks the processor for that key (key + 256 * velocity in the keyboard state's
// note request; the velocity comes from the height of the press), the release asks for none; the
// processor turns the requests into note-on and note-off messages at the start of its next block.
// Keys that the host holds are marked; the keyboard repaints when the held keys change.
class JSKeyboard : public juce::Component, public JSControlBase, public ITimerCallback
{
public:
    JSKeyboard(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    // A key still held when the window closes is released: no mouse-up will come for it.
    ~JSKeyboard() override;

    bool propertiesSane() override { return true; }
    void applyProperties() override;
    void uiTimerCallback() override;

    int getLowKey() const { return lowKey; }
    int getHighKey() const { return highKey; }
    int getBlackKeyHeight() const { return blackHeight; }
    // The key the mouse holds, or -1.
    int getHeldKey() const { return heldKey; }

    // The key under a point, or -1 where there is none.
    virtual int keyAt(juce::Point<int> position) const;
    // 127 - y * 126 / h, at least 1, 127 above the keyboard; h is the black-key height for black keys,
    // the full height for white ones.
    int velocityAt(int key, int y) const;
    static bool isBlackKey(int key);

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

protected:
    // A key just became the held key (after its request was written).
    virtual void keyTaken(int /*key*/) {}
    void holdKey(int key, int y);
    void releaseKey();
    KeyboardStateManager* keyboardState() const { return keyState; }

    int lowKey = 36;
    int highKey = 96;
    int blackHeight = 0;
    float keyWidth = 1.0f;
    int heldKey = -1;

private:
    KeyboardStateManager* keyState = nullptr;
    int lastChangeCounter = 0;
};
