#pragma once

#include "JSControlBase.h"

#include <memory>
#include <vector>

class PatchLoaderLaF;
class PluginProcessorQE;

// The content chooser ("content_chooser"): names the content the instance plays and, when clicked,
// opens a menu of the content files to choose from (the product's own first, then the installed
// ones; the playing one ticked) and "Choose a content file...", which runs the "change_blob" action
// (a file dialog). A chosen file loads into the running instance; one that cannot be loaded leaves
// the playing content as it is and says why. The menu is shown asynchronously.
class ContentChooser : public juce::Component, public JSControlBase
{
public:
    static constexpr int kOtherFileItem = 1;
    static constexpr int kFirstFileItem = 2;

    ContentChooser(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~ContentChooser() override;

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void reLookupImages() override;

    // The name shown: the playing content file's name without ".blob", or "none" without content.
    juce::String getContentName() const;
    // Items: kOtherFileItem, then one per content file from kFirstFileItem on (getMenuFile).
    juce::PopupMenu buildMenu();
    juce::File getMenuFile(int itemId) const;
    // What choosing an item does (0: nothing).
    void menuItemChosen(int itemId);
    void openMenu();
    bool isMenuOpen() const { return menuOpen; }

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    PluginProcessorQE* processor = nullptr;
    std::shared_ptr<PatchLoaderLaF> lookAndFeel;
    std::vector<juce::File> menuFiles;
    juce::Font nameFont, captionFont;
    juce::Colour textColour{0xFFE6E6EA}, captionColour{0xFF8C8C98}, accent{0xFFFF7A1A};
    bool hovering = false;
    bool menuOpen = false;
    std::shared_ptr<ContentChooser*> alive;
};
