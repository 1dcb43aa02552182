/*
 * Implements the preset browser and the look-and-feel that draws its menu. The browser is a label
 * that shows the current program's name and opens an asynchronous popup menu of all programs. It
 * listens to the program manager and, on each program event, rewrites its text and sets whether
 * the save button is enabled. buildMenu fills menuPrograms in the same order it numbers the items,
 * so a menu result maps back to a program by id. The look-and-feel is shared with the open menu,
 * and the destructor nulls alive so that a late menu result is dropped.
 */
#include "PatchLoader.h"

#include "PluginEditorBase.h"

#include "PlatformPaths.h"

namespace
{
const juce::Colour kMenuBackground(0xFF31313A);
const juce::Colour kMenuText(0xFFB4B4B7);
const juce::Colour kMenuHighlight(0xFFA1A0A5);
const juce::Colour kMenuInactive(0xFF666666);
constexpr const char* kMenuFont = "Inter-Regular.otf";

bool canShowWindows()
{
    // Menus are opened only when the platform reports a display and JUCE has a primary display.
    return PlatformPaths::hasDisplay() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void drawIcon(juce::Graphics& g, const EnhancedImage* image, juce::Point<float> centre)
{
    // A missing or invalid icon draws nothing, so absent artwork is tolerated.
    if (image == nullptr || !image->image.isValid())
        return;
    const float w = static_cast<float>(JSControlBase::logicalWidth(image));
    const float h = static_cast<float>(JSControlBase::logicalHeight(image));
    // The icon is drawn at its logical size, centred on the given point.
    g.drawImage(image->image, juce::Rectangle<float>(w, h).withCentre(centre));
}
} // namespace

// ---- Menu look ----------------------------------------------------------------------------------------------

PatchLoaderLaF::PatchLoaderLaF(PluginEditorBase* editor)
{
    // Falls back to the default JUCE font when the editor or the font is missing; the item font is
    // 16 pixels high either way.
    juce::Font* font = editor != nullptr ? editor->lookupFont(kMenuFont) : nullptr;
    itemFont = (font != nullptr ? *font : juce::Font()).withHeight(16.0f);
    headerFont = itemFont.withExtraKerningFactor(0.08f);
    // The PopupMenu background colour is transparent; drawPopupMenuBackground paints the fill
    // itself.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
    takeImages(editor);
}

void PatchLoaderLaF::takeImages(PluginEditorBase* editor)
{
    // Each icon is copied by value, so the look-and-feel holds its own icons; a missing image
    // becomes a default EnhancedImage, which drawIcon skips when its image is invalid.
    auto take = [editor](const char* name) {
        EnhancedImage* image = editor != nullptr ? editor->lookupImage(name) : nullptr;
        return image != nullptr ? *image : EnhancedImage();
    };
    selectedIcon = take("Icon Selected.png");
    nextLevelPos = take("Icon Next Level Pos.png");
    nextLevelNeg = take("Icon Next Level Neg.png");
}

void PatchLoaderLaF::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    g.fillAll(kMenuBackground);
}

void PatchLoaderLaF::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    g.fillAll(kMenuBackground);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The arrow's base is 60% of the height wide and it spans 30% to 60% of the height: in a 20x10
    // strip the base is 6 wide, from row 3 to row 6, centred at x 10.
    const float half = h * 0.6f * 0.5f, cx = w * 0.5f;
    const float top = h * 0.3f, bottom = h * 0.6f;
    juce::Path arrow;
    if (isScrollUpArrow)
        arrow.addTriangle(cx, top, cx - half, bottom, cx + half, bottom);
    else
        arrow.addTriangle(cx - half, top, cx + half, top, cx, bottom);
    g.setColour(kMenuText);
    g.fillPath(arrow);
}

void PatchLoaderLaF::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                               int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        // A separator takes half the standard height, or 10 when the standard height is not
        // positive.
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 2 : 10;
        return;
    }
    idealHeight = 24;
    // Items are 24 high, and their width is the text width plus 48 of margin.
    idealWidth = itemFont.getStringWidth(text) + 48;
}

void PatchLoaderLaF::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                       bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String&,
                                       const juce::Drawable*, const juce::Colour*)
{
    if (isSeparator)
    {
        // Separators are painted as plain background, so they show as a gap rather than a line.
        g.setColour(kMenuBackground);
        g.fillRect(area);
        return;
    }
    juce::Colour textColour = isActive ? kMenuText : kMenuInactive;
    // The ticked item shows the icon and keeps the normal text colour even when inactive; only
    // active, unticked items get the highlight fill, with their text drawn in the background
    // colour.
    if (isTicked)
    {
        drawIcon(g, &selectedIcon, {static_cast<float>(area.getX() + 12), static_cast<float>(area.getY() + 12)});
        textColour = kMenuText;
    }
    else if (isHighlighted && isActive)
    {
        g.setColour(kMenuHighlight);
        g.fillRect(area);
        textColour = kMenuBackground;
    }
    g.setColour(textColour);
    g.setFont(itemFont);
    // The text starts 24 in, after the tick-icon column, and stops 36 before the right edge when a
    // sub-menu arrow sits there, else 8.
    const juce::Rectangle<int> textArea = area.withTrimmedLeft(24).withTrimmedRight(hasSubMenu ? 36 : 8);
    g.drawText(text, textArea, juce::Justification::centredLeft, true);
    // The arrow icon switches between its highlighted and normal variants.
    if (hasSubMenu && isActive)
        drawIcon(g, isHighlighted ? &nextLevelPos : &nextLevelNeg, {static_cast<float>(area.getRight() - 24), static_cast<float>(area.getCentreY())});
}

void PatchLoaderLaF::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    g.setColour(kMenuBackground);
    g.fillRect(area);
    g.setColour(kMenuText);
    g.setFont(headerFont);
    // Headers are upper-cased and inset 10 on the left and 5 at the top and bottom.
    g.drawText(sectionName.toUpperCase(), area.getX() + 10, area.getY() + 5, area.getWidth() - 10, area.getHeight() - 10,
               juce::Justification::centredLeft, true);
}

// ---- Preset browser -----------------------------------------------------------------------------------------

PatchLoaderComponent::PatchLoaderComponent(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_), alive(std::make_shared<PatchLoaderComponent*>(this))
{
    // Sets the default text colour, which applyProperties may replace from textColor.
    setColour(juce::Label::textColourId, juce::Colour(0xFFFF6100));
    // Clicks reach this label but not its children.
    setInterceptsMouseClicks(true, false);
    setEditable(false, false, false);
    // The look-and-feel is held by shared_ptr so that an open menu can keep it after this
    // component is gone.
    lookAndFeel = std::make_shared<PatchLoaderLaF>(pluginEditor);
    // Without an editor or a program manager, the label stays at "Select a Preset" and the menu is
    // empty.
    programManager = pluginEditor != nullptr ? pluginEditor->getProgramManager() : nullptr;
    if (programManager != nullptr)
        programManager->addProgramListener(this);
}

PatchLoaderComponent::~PatchLoaderComponent()
{
    // The program manager outlives every window: it must not call this browser once it is gone.
    if (programManager != nullptr)
        programManager->removeProgramListener(this);
    *alive = nullptr;
    // With alive cleared, a menu result that arrives later is ignored; a menu that is still open
    // is also dismissed.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

void PatchLoaderComponent::reLookupImages()
{
    // Refreshes the copied icons from the editor's current images.
    lookAndFeel->takeImages(pluginEditor);
}

void PatchLoaderComponent::applyProperties()
{
    if (has("identifier"))
        setComponentID(textProp("identifier"));
    // A font is applied only when one is named and found; font_size defaults to 16.
    if (has("font") && pluginEditor != nullptr)
        if (juce::Font* font = pluginEditor->lookupFont(textProp("font")))
            setFont(font->withHeight(static_cast<float>(doubleProp("font_size", 16))));
    const juce::String align = textProp("textAlign");
    // Only "left" and "right" are recognised; any other or absent value centres the text.
    setJustificationType(align == "left" ? juce::Justification::centredLeft
                                         : (align == "right" ? juce::Justification::centredRight : juce::Justification::centred));
    if (has("textColor"))
        setColour(juce::Label::textColourId, colourFromHex(textProp("textColor")));
    setBounds(boundsFromDescription());
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    // The text is set now so the label is right before the first program event.
    updateText();
}

juce::String PatchLoaderComponent::shortened(const juce::String& name, int limit)
{
    // A 45-character name with limit 40 becomes its first 40 characters plus "...", 43 in all; a
    // 40-character name is unchanged.
    return name.length() > limit ? name.substring(0, limit) + "..." : name;
}

juce::String PatchLoaderComponent::categoryTitle(const juce::String& bank, const juce::String& category)
{
    if (bank == "Factory")
        return "Factory";
    juce::String title = category;
    // Each leading ">" is dropped together with the character after it: "> > Pads" becomes "Pads".
    while (title.startsWith(">"))
        title = title.substring(2);
    return title;
}

void PatchLoaderComponent::updateText()
{
    juce::String text = "Select a Preset";
    if (programManager == nullptr)
    {
        setText(text, juce::dontSendNotification);
        return;
    }
    // The current program's name beats the unknown-program name, which in turn beats the default
    // text.
    if (programManager->getUnknownProgramName().isNotEmpty())
        text = programManager->getUnknownProgramName();
    if (const ProgramManagerBase::Program* current = programManager->getCurrentProgram())
        text = shortened(current->name, kMaxLabelName);
    // The save button is found by component ID anywhere in the editor; without it, only the text
    // changes.
    juce::Component* save = pluginEditor != nullptr ? pluginEditor->findChildWithIDRecursive("savebutton") : nullptr;
    // An edited program always enables save and gets " *"; an unedited program enables save only
    // when it cannot be overwritten.
    if (programManager->isProgramEdited())
    {
        if (save != nullptr)
            save->setEnabled(true);
        text << " *";
    }
    else if (save != nullptr)
    {
        save->setEnabled(!programManager->currentProgramCanBeOverwritten());
    }
    setText(text, juce::dontSendNotification);
}

juce::PopupMenu PatchLoaderComponent::buildMenu()
{
    juce::PopupMenu menu;
    // menuPrograms is rebuilt on each call, so item ids resolve only against the most recent
    // build.
    menuPrograms.clear();
    if (programManager == nullptr)
        return menu;
    // Ticked items are found by comparing pointers with this current program.
    const ProgramManagerBase::Program* current = programManager->getCurrentProgram();
    // The shared programs lock is held while the bank and category maps are walked.
    std::lock_guard<std::recursive_mutex> lock(ProgramManagerBase::getProgramsLock());
    for (const auto& bank : ProgramManagerBase::getPrograms())
    {
        for (const auto& category : bank.second)
        {
            // Empty categories get no sub-menu.
            if (category.second.empty())
                continue;
            juce::PopupMenu sub;
            for (const auto& entry : category.second)
            {
                const ProgramManagerBase::Program* program = &entry.second;
                menuPrograms.push_back(program);
                // Ids start at 1 because PopupMenu reports 0 when nothing is chosen; id n maps to
                // menuPrograms[n-1].
                const int id = static_cast<int>(menuPrograms.size());
                sub.addItem(id, shortened(program->name, kMaxMenuName), true, program == current);
            }
            sub.setLookAndFeel(lookAndFeel.get());
            menu.addSubMenu(categoryTitle(bank.first, category.first), sub);
        }
        // A separator follows every bank, including the last.
        menu.addSeparator();
    }
    menu.setLookAndFeel(lookAndFeel.get());
    return menu;
}

const ProgramManagerBase::Program* PatchLoaderComponent::getMenuProgram(int itemId) const
{
    // Ids outside 1..size, including the 0 of a dismissed menu, give null.
    return itemId >= 1 && itemId <= static_cast<int>(menuPrograms.size()) ? menuPrograms[static_cast<size_t>(itemId - 1)] : nullptr;
}

void PatchLoaderComponent::menuItemChosen(int itemId)
{
    const ProgramManagerBase::Program* program = getMenuProgram(itemId);
    if (program == nullptr || pluginEditor == nullptr)
        return;
    // The load request goes through the editor, and the label is refreshed at once.
    pluginEditor->requestProgram(program);
    updateText();
}

void PatchLoaderComponent::openPatchLoader()
{
    // The menu is built even when it cannot be shown, so menuPrograms always matches the latest
    // build.
    juce::PopupMenu menu = buildMenu();
    if (!canShowWindows())
        return;
    // menuOpen stays true until the callback runs; if the component is destroyed first, the
    // callback is skipped and the destructor dismisses the menu.
    menuOpen = true;
    showMenuWithoutWaiting(*this, menu, alive, lookAndFeel, [](PatchLoaderComponent& self, int chosen) {
        self.menuOpen = false;
        self.menuItemChosen(chosen);
    });
}

void PatchLoaderComponent::mouseUp(const juce::MouseEvent& event)
{
    // Popup-menu clicks and releases that end outside the label do nothing.
    if (event.mods.isPopupMenu() || !getLocalBounds().contains(event.getPosition()))
        return;
    openPatchLoader();
}
