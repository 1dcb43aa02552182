/*
 * A script-described control that shows the name of the loaded content and, on a left click, pops
 * up a menu of content files. applyProperties takes fonts, colours and bounds from the
 * description. mouseUp leads to openMenu, whose buildMenu refills menuFiles and numbers its items,
 * and the chosen id is mapped back to a file through getMenuFile before the processor is asked to
 * load it. alive holds a pointer to this object, is set to null in the destructor, and is handed
 * to showMenuWithoutWaiting together with the callback.
 */
#include "ContentChooser.h"

#include "PatchLoader.h"
#include "PluginEditorBase.h"

#include "PlatformPaths.h"
#include "PluginProcessorQE.h"

namespace
{
bool canShowWindows()
{
    return PlatformPaths::hasDisplay() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

constexpr float kCornerRadius = 6.0f;
const juce::Colour kBackground(0xFF24242B), kBorder(0xFF3A3A45);
} // namespace

ContentChooser::ContentChooser(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_), alive(std::make_shared<ContentChooser*>(this))
{
    // This is null when there is no editor or the processor is of another type. The control then
    // shows "none" and ignores menu picks.
    processor = pluginEditor != nullptr ? dynamic_cast<PluginProcessorQE*>(pluginEditor->getProcessorBase()) : nullptr;
    lookAndFeel = std::make_shared<PatchLoaderLaF>(pluginEditor);
    setInterceptsMouseClicks(true, false);
    setRepaintsOnMouseActivity(false);
}

ContentChooser::~ContentChooser()
{
    *alive = nullptr;
    // A menu that is still open is dismissed when the control goes away.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

void ContentChooser::applyProperties()
{
    if (has("identifier"))
        setComponentID(textProp("identifier"));
    juce::Font* font = pluginEditor != nullptr ? pluginEditor->lookupFont(textProp("font")) : nullptr;
    // The font sizes default to 13 for the name and 9 for the caption. The caption font falls back
    // to the "font" property.
    nameFont = (font != nullptr ? *font : juce::Font()).withHeight(static_cast<float>(doubleProp("font_size", 13)));
    juce::Font* caption = pluginEditor != nullptr ? pluginEditor->lookupFont(textProp("caption_font", textProp("font"))) : nullptr;
    captionFont = (caption != nullptr ? *caption : juce::Font()).withHeight(static_cast<float>(doubleProp("caption_font_size", 9)))
                      .withExtraKerningFactor(0.12f);
    if (has("textColor"))
        textColour = colourFromHex(textProp("textColor"));
    if (has("captionColor"))
        captionColour = colourFromHex(textProp("captionColor"));
    if (has("accentColor"))
        accent = colourFromHex(textProp("accentColor"));
    setBounds(boundsFromDescription());
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
}

void ContentChooser::reLookupImages()
{
    lookAndFeel->takeImages(pluginEditor);
}

juce::String ContentChooser::getContentName() const
{
    if (processor == nullptr)
        return "none";
    if (processor->getLoadedContentPath().isNotEmpty())
        return juce::File(processor->getLoadedContentPath()).getFileNameWithoutExtension();
    // Precedence: the loaded file's base name first, then "instrument" if instrument text exists,
    // otherwise "none".
    return processor->getInstrumentText().isNotEmpty() ? "instrument" : "none";
}

juce::PopupMenu ContentChooser::buildMenu()
{
    juce::PopupMenu menu;
    // The list is rebuilt each time the menu opens, so ids always refer to the current files. The
    // third file, for example, gets kFirstFileItem + 2.
    menuFiles.clear();
    const juce::File playing = processor != nullptr && processor->getLoadedContentPath().isNotEmpty()
                                   ? juce::File(processor->getLoadedContentPath())
                                   : juce::File();
    menu.addSectionHeader("Content");
    for (const juce::File& file : PluginProcessorQE::listContentFiles())
    {
        menuFiles.push_back(file);
        const int id = kFirstFileItem + static_cast<int>(menuFiles.size()) - 1;
        menu.addItem(id, PatchLoaderComponent::shortened(file.getFileNameWithoutExtension(), PatchLoaderComponent::kMaxMenuName),
                     true, file == playing);
    }
    menu.addSeparator();
    menu.addItem(kOtherFileItem, "Choose a content file...");
    menu.setLookAndFeel(lookAndFeel.get());
    return menu;
}

juce::File ContentChooser::getMenuFile(int itemId) const
{
    const int i = itemId - kFirstFileItem;
    // Any id outside the current list gives an empty File, which menuItemChosen ignores.
    return i >= 0 && i < static_cast<int>(menuFiles.size()) ? menuFiles[static_cast<size_t>(i)] : juce::File();
}

void ContentChooser::menuItemChosen(int itemId)
{
    if (itemId == kOtherFileItem)
    {
        if (pluginEditor != nullptr)
            pluginEditor->getActionListener().run("change_blob", this, false);
        return;
    }
    const juce::File file = getMenuFile(itemId);
    if (file == juce::File() || processor == nullptr)
        return;
    // A refused file says why (the processor shows it) and stays in the menu to be chosen again.
    juce::String why;
    // The reason is not used here because the processor reports it itself.
    processor->loadContentFile(file.getFullPathName(), why);
    repaint();
}

void ContentChooser::openMenu()
{
    juce::PopupMenu menu = buildMenu();
    // The menu is built before this check, so menuFiles is refreshed even when no window can be
    // shown. In that case menuOpen stays false.
    if (!canShowWindows())
        return;
    menuOpen = true;
    showMenuWithoutWaiting(*this, menu, alive, lookAndFeel, [](ContentChooser& self, int chosen) {
        // menuOpen is cleared before the choice is handled.
        self.menuOpen = false;
        self.menuItemChosen(chosen);
    });
}

void ContentChooser::paint(juce::Graphics& g)
{
    const juce::Rectangle<float> area = getLocalBounds().toFloat().reduced(0.5f);
    g.setColour(kBackground);
    g.fillRoundedRectangle(area, kCornerRadius);
    // The border takes the accent colour while the pointer is over the control or its menu is
    // open.
    g.setColour(hovering || menuOpen ? accent : kBorder);
    g.drawRoundedRectangle(area, kCornerRadius, 1.0f);
    const juce::Rectangle<int> inner = getLocalBounds().reduced(8, 6);
    g.setColour(textColour);
    g.setFont(nameFont);
    // The name gets the inner area minus the bottom 18 px, at most two lines, squeezed
    // horizontally to no less than 0.8. The caption fills those last 18 px.
    g.drawFittedText(getContentName().toUpperCase(), inner.withTrimmedBottom(18), juce::Justification::centred, 2, 0.8f);
    g.setColour(captionColour);
    g.setFont(captionFont);
    g.drawText("CONTENT", inner.withTop(inner.getBottom() - 18), juce::Justification::centred, false);
}

void ContentChooser::mouseEnter(const juce::MouseEvent&)
{
    hovering = true;
    repaint();
}

void ContentChooser::mouseExit(const juce::MouseEvent&)
{
    hovering = false;
    repaint();
}

void ContentChooser::mouseUp(const juce::MouseEvent& event)
{
    // Popup-menu clicks and releases outside the bounds are ignored.
    if (event.mods.isPopupMenu() || !getLocalBounds().contains(event.getPosition()))
        return;
    openMenu();
}
