#pragma once

#include "JSControlBase.h"

#include "PluginProcessorBase.h"
#include "ProgramManagerBase.h"

#include <memory>
#include <vector>

// The look of the preset menu: dark items, the current preset with a tick icon, sub-menu arrows. It
// keeps its own copies of the font and icons: an open menu may outlive the window that opened it by a
// moment.
class PatchLoaderLaF : public juce::LookAndFeel_V2
{
public:
    explicit PatchLoaderLaF(PluginEditorBase* pluginEditor);
    // Takes the icons again (the display scale changed).
    void takeImages(PluginEditorBase* pluginEditor);

    juce::Font getPopupMenuFont() override { return itemFont; }
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow) override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                   int& idealHeight) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                           bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                           const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    int getMenuWindowFlags() override { return juce::ComponentPeer::windowHasDropShadow; }

private:
    juce::Font itemFont;
    juce::Font headerFont;
    EnhancedImage selectedIcon, nextLevelPos, nextLevelNeg;
};

// The preset browser ("patch_loader"): a label naming the current preset (" *" when edited) that opens
// a menu of every preset when clicked, one sub-menu per category of each bank. It decides whether the
// window's "savebutton" is enabled. The menu is shown asynchronously (a plug-in must not run a modal
// loop); a chosen preset is loaded through the editor, which asks first when the current preset has
// unsaved edits.
class PatchLoaderComponent : public juce::Label, public JSControlBase, public IProgramListener
{
public:
    static constexpr int kMaxLabelName = 30;
    static constexpr int kMaxMenuName = 40;
    static constexpr int kMinimumMenuWidth = 200;

    PatchLoaderComponent(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~PatchLoaderComponent() override;

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void reLookupImages() override;
    void afterAddHook() override { updateText(); }
    void updateText();
    // Shows the menu (where windows can be shown); returns at once.
    void openPatchLoader();
    // The menu of every preset: items numbered from 1 in the order added; getMenuProgram gives the
    // preset of an item.
    juce::PopupMenu buildMenu();
    const ProgramManagerBase::Program* getMenuProgram(int itemId) const;
    // What choosing an item does (0: nothing).
    void menuItemChosen(int itemId);
    bool isMenuOpen() const { return menuOpen; }

    void mouseUp(const juce::MouseEvent& event) override;
    void programRestored() override { updateText(); }
    void programSaved() override { updateText(); }
    void programEditedChanged(bool) override { updateText(); }

    // A name cut for a width: names of more than `limit` characters keep `limit` and get "...".
    static juce::String shortened(const juce::String& name, int limit);
    // The sub-menu title of a category: "Factory" in the factory bank; elsewhere the category with
    // leading ">" marks (and the character after each) removed.
    static juce::String categoryTitle(const juce::String& bank, const juce::String& category);

private:
    ProgramManagerBase* programManager = nullptr;
    // Shared with the menu while it is open.
    std::shared_ptr<PatchLoaderLaF> lookAndFeel;
    std::vector<const ProgramManagerBase::Program*> menuPrograms;
    bool menuOpen = false;
    std::shared_ptr<PatchLoaderComponent*> alive;
};

// Opens `menu` under `target` without waiting, at least as wide as the preset menu. `answer` runs with
// the owner and the chosen item once the menu closes, unless the owner that `alive` guards is gone by
// then; `look` lives as long as the menu.
template <typename Owner, typename Answer>
void showMenuWithoutWaiting(juce::Component& target, juce::PopupMenu& menu, const std::shared_ptr<Owner*>& alive,
                            std::shared_ptr<PatchLoaderLaF> look, Answer answer)
{
    std::weak_ptr<Owner*> weak = alive;
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&target).withMinimumWidth(PatchLoaderComponent::kMinimumMenuWidth),
                       [weak, look, answer](int chosen) {
                           auto self = weak.lock();
                           if (self != nullptr && *self != nullptr)
                               answer(**self, chosen);
                       });
}
