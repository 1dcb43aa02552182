/*
 * Builds a plugin editor whose controls come from UI scripts. setupUI gets images, fonts and
 * scripts from the subclass and runs each script through JSMuncher. It then sizes the window,
 * parents and binds the resulting components, and restores the UI states. The timer tick pushes
 * changed parameter values into bound controls, ticks registered controls and forwards pending
 * MIDI program changes. Values of unbound controls and chosen UI states live in the processor's
 * stores, so a rebuilt or reopened editor gets them back. The shared alive pointer is cleared in
 * the destructor, so callbacks still queued or held elsewhere then reach no editor.
 */
#include "PluginEditorBase.h"

#include "JSMuncher.h"
#include "UIConfig.h"
#include "UINames.h"

#include "PlatformPaths.h"

namespace
{
// True when windows (menus, message boxes) can be shown: a display is named and JUCE found a screen.
bool canShowWindows()
{
    return PlatformPaths::hasDisplay() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// The menu look of the editor: dark, like the panel.
class ContextMenuLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ContextMenuLookAndFeel()
    {
        setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xFF24242C));
        setColour(juce::PopupMenu::textColourId, juce::Colour(0xFFD0D0D6));
        setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFFFF7A1A));
        setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFF15151A));
    }
};
} // namespace

PluginEditorBase::PluginEditorBase(PluginProcessorBase& processor, ProgramManagerBase* programManager_)
    : juce::AudioProcessorEditor(processor),
      hostMargin(UIConfig::kDefaultHostMargin),
      programManager(programManager_),
      processorBase(processor),
      alive(std::make_shared<PluginEditorBase*>(this))
{
    // Zero size until applyProperties sets the size from the script properties.
    setSize(0, 0);
    setLookAndFeel(nullptr);
    // The destructor turns this flag off again.
    processorBase.setEditorPollsProgramChanges(true);
    std::weak_ptr<PluginEditorBase*> weak = alive;
    // The callback holds only a weak pointer. Once the destructor clears *alive, a learned
    // controller reaches no editor, even if the manager still holds the callback.
    processorBase.getMidiLearnManager().setMidiLearnedCallback([weak](int) {
        // Controller labels are the only thing a learned controller changes in the window.
        if (auto editor = weak.lock())
            if (*editor != nullptr)
                (*editor)->showCcAssignments();
    });
    startTimer(UIConfig::kTimerIntervalMs);
}

PluginEditorBase::~PluginEditorBase()
{
    // The timer stops first, so no tick runs against controls being torn down. Clearing *alive
    // next disables callbacks posted earlier before anything else is destroyed.
    stopTimer();
    *alive = nullptr;
    // Menus are dismissed before the controls they target are deleted.
    juce::PopupMenu::dismissAllActiveMenus();
    // Values are saved before discardControls empties unboundControls and deletes the components
    // they are read from.
    persistUnboundValues();
    discardControls();
    processorBase.getMidiLearnManager().setMidiLearnedCallback(nullptr);
    processorBase.setEditorPollsProgramChanges(false);
}

void PluginEditorBase::persistUnboundValues()
{
    // A failed script or an empty interface leaves the store untouched, so a broken rebuild does
    // not wipe the values saved by the last working one.
    if (!scriptError.isEmpty() || ownedControls.empty())
        return;
    auto& store = processorBase.getUIValueStore();
    // The store is rebuilt from scratch, so values of IDs that no longer exist drop out.
    store.clear();
    for (JSControlBase* control : unboundControls)
    {
        juce::Component* component = control->asComponent();
        const juce::String id = component != nullptr ? component->getComponentID() : juce::String();
        // Controls without a non-blank component ID cannot be matched again on rebuild, so they
        // are skipped. Void or undefined values are not stored either.
        if (id.trim().isEmpty())
            continue;
        const juce::var value = control->getValueToPersist();
        if (!value.isVoid() && !value.isUndefined())
            store[id] = value;
    }
}

void PluginEditorBase::rebuildControls()
{
    juce::PopupMenu::dismissAllActiveMenus();
    hideParamInfoLabel();
    // Order matters: values are persisted before discardControls empties the lists. Groups and
    // current states are cleared so that setupUI's recallUIState replays the choices from the
    // processor's store.
    persistUnboundValues();
    discardControls();
    uiStateGroups.clear();
    currentStates.clear();
    globalProperties.clear();
    scriptError.clear();
    setupUI();
}

// ---- Resources -------------------------------------------------------------------------------------------

EnhancedImage* PluginEditorBase::lookupImage(const juce::String& name)
{
    // Null until setupUI points it at the processor's cache, so lookups made before then find
    // nothing.
    if (images == nullptr || name.isEmpty())
        return nullptr;
    // On a high-resolution display the double-resolution file is tried first; when it is missing,
    // the plain name is used.
    if (highResolution)
    {
        auto it = images->find(UINames::imageResourceName(UINames::doubleResolutionFileName(name)));
        if (it != images->end())
            return &it->second;
    }
    auto it = images->find(UINames::imageResourceName(name));
    return it != images->end() ? &it->second : nullptr;
}

juce::Font* PluginEditorBase::lookupFont(const juce::String& name)
{
    auto it = fonts.find(UINames::fontResourceName(name));
    return it != fonts.end() ? &it->second : nullptr;
}

// ---- Registrations -----------------------------------------------------------------------------------------

void PluginEditorBase::registerAllwaysUpdateUIControl(ITimerCallback* control)
{
    // Null and duplicate registrations are ignored, so each control ticks at most once.
    if (control != nullptr && std::find(alwaysUpdateControls.begin(), alwaysUpdateControls.end(), control) == alwaysUpdateControls.end())
        alwaysUpdateControls.push_back(control);
}

void PluginEditorBase::unregisterAllwaysUpdateUIControl(ITimerCallback* control)
{
    // Removes every occurrence; a pointer that was never registered changes nothing.
    alwaysUpdateControls.erase(std::remove(alwaysUpdateControls.begin(), alwaysUpdateControls.end(), control), alwaysUpdateControls.end());
}

void PluginEditorBase::registerRetinaEnabledControl(JSControlBase* control)
{
    if (control != nullptr && std::find(retinaControls.begin(), retinaControls.end(), control) == retinaControls.end())
        retinaControls.push_back(control);
}

void PluginEditorBase::unregisterRetinaEnabledControl(JSControlBase* control)
{
    retinaControls.erase(std::remove(retinaControls.begin(), retinaControls.end(), control), retinaControls.end());
}

void PluginEditorBase::registerAction(JSControlBase* control, juce::DynamicObject* action)
{
    if (control == nullptr || action == nullptr)
        return;
    actionListener.registerControl(control);
}

std::function<void(int, float)> PluginEditorBase::getValueUpdateCallback()
{
    // Captures this directly, so the callback must not be called after the editor is gone.
    return [this](int index, float realValue) {
        DSPParameter* parameter = processorBase.getDSPParameter(index);
        // Unknown indexes and NaN or infinite values are ignored.
        if (parameter == nullptr || !std::isfinite(realValue))
            return;
        // The result of calculateDSPValue is clamped to 0..1, so an out-of-range result sets 0 or
        // 1. Only automatable parameters notify the host; others change only locally.
        const float v = juce::jlimit(0.0f, 1.0f, parameter->calculateDSPValue(realValue));
        if (parameter->isAutomatable())
            parameter->setOwnValueNotifyingHost(v);
        else
            parameter->setOwnValue(v);
        updateParamInfoLabel(parameter);
    };
}

std::function<void(const juce::String&, const juce::String&, bool)> PluginEditorBase::getUIStateChangeCallback()
{
    return [this](const juce::String& group, const juce::String& state, bool remember) { handleUIStateChange(group, state, remember); };
}

KeyboardStateManager& PluginEditorBase::getKeyboardStateManager(JSKeyboard*)
{
    return processorBase.getKeyboardStateManager();
}

// ---- Building ----------------------------------------------------------------------------------------------

void PluginEditorBase::setupUI()
{
    // The image map lives in the processor, so images are fetched only while its cache is empty,
    // and later editors reuse them. Fonts and scripts are fetched every time.
    images = &processorBase.getImageCache();
    if (images->empty())
        retrieveAllImages(*images);
    retrieveAllFonts(fonts);
    retrieveAllUIScripts(uiScripts);

    std::vector<jsUIControl> controls;
    {
        // Every script adds to the same containers, so a later script builds on what earlier ones
        // left. The first failing script stops the loop and its message is kept.
        JSMuncher muncher(this);
        for (const juce::String& script : uiScripts)
        {
            const juce::Result result = muncher.eatThis(script, controls, globalProperties, uiStateGroups);
            if (result.failed())
            {
                scriptError = result.getErrorMessage();
                DBG("UI script failed: " << scriptError);
                std::fprintf(stderr, "UI script failed: %s\n", scriptError.toRawUTF8());
                break;
            }
        }
    }
    // On failure all partial results go. applyProperties then falls back to the default sizes, and
    // addControls gets an empty list.
    if (scriptError.isNotEmpty())
    {
        // Nothing of a failed interface stays: its components, groups, actions and registrations go.
        uiStateGroups.clear();
        globalProperties.clear();
        alwaysUpdateControls.clear();
        retinaControls.clear();
        actionListener.clearControls();
        while (!controls.empty())
            controls.pop_back();
        alwaysUpdateControls.clear();
        retinaControls.clear();
        actionListener.clearControls();
    }

    applyProperties();
    addControls(controls);
    // afterAddHook runs only once every control is parented and bound.
    for (auto& component : ownedControls)
        if (auto* control = dynamic_cast<JSControlBase*>(component.get()))
            control->afterAddHook();
    // States are recalled after the controls exist, because the state lists point at those
    // components.
    recallUIState();
    setupParamInfoLabel();
}

void PluginEditorBase::addControls(std::vector<jsUIControl>& controls)
{
    const auto& persisted = processorBase.getUIValueStore();
    for (jsUIControl& entry : controls)
    {
        juce::Component* component = entry.component.get();
        auto* control = dynamic_cast<JSControlBase*>(component);
        // A control is bound when its paramKey names a known parameter (index >= 0). Otherwise it
        // is unbound and may take a value saved under its component ID.
        const int index = entry.paramKey.isNotEmpty() ? processorBase.getParameterIndex(entry.paramKey) : -1;
        if (control != nullptr)
        {
            if (index >= 0)
            {
                boundControls.insert({index, control});
            }
            else
            {
                unboundControls.push_back(control);
                const juce::String id = component->getComponentID();
                auto it = id.isNotEmpty() ? persisted.find(id) : persisted.end();
                if (it != persisted.end())
                    control->setPersistedValue(it->second);
            }
        }
        // The parent path is searched among components already added, so a parent must come
        // earlier in script order. An empty or unknown path puts the component in the main
        // container.
        juce::Component* parent = findChildWithIDRecursive(entry.parentPath);
        if (parent == nullptr)
            parent = getMainControlContainer();
        parent->addAndMakeVisible(component);
        // Ownership moves to ownedControls, leaving entry.component empty, which is why the list
        // is cleared afterwards.
        ownedControls.push_back(std::move(entry.component));
    }
    controls.clear();
}

void PluginEditorBase::discardControls()
{
    alwaysUpdateControls.clear();
    retinaControls.clear();
    actionListener.clearControls();
    boundControls.clear();
    unboundControls.clear();
    // State lists hold raw pointers into ownedControls, so they are emptied before those
    // components are deleted.
    for (auto& group : uiStateGroups)
        for (auto& state : group.second.states)
            state.second.clear();
    // Children were added after their parents: deleting backwards never leaves a child with a
    // deleted parent.
    while (!ownedControls.empty())
        ownedControls.pop_back();
}

void PluginEditorBase::applyProperties()
{
    // A missing or non-numeric property gives the fallback. For example, width 800 gives 800,
    // while a string width gives kDefaultWidth.
    auto number = [this](const char* key, int fallback) {
        auto it = globalProperties.find(key);
        return it != globalProperties.end() && JSControlBase::isNumber(it->second) ? static_cast<int>(it->second) : fallback;
    };
    const int width = number("width", UIConfig::kDefaultWidth);
    const int height = number("height", UIConfig::kDefaultHeight);
    hostMargin = number("host_margin_y", UIConfig::kDefaultHostMargin);
    auto menu = globalProperties.find("contextmenu_enabled");
    // Without this property the flag keeps its previous value.
    if (menu != globalProperties.end())
        contextMenuEnabled = static_cast<bool>(menu->second);
    if (needsScrolling(height))
        setupScrolling(height);
    // jmax keeps the editor at least 1×1, even for zero or negative script sizes.
    setSize(juce::jmax(1, width), juce::jmax(1, height));
}

bool PluginEditorBase::needsScrolling(int height)
{
    // Without a display (headless hosts) there is no monitor to fit into.
    const juce::Displays::Display* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // For example, a 1080-pixel user area with hostMargin 50 scrolls any height above 1030.
    return display != nullptr && height > display->userArea.getHeight() - hostMargin;
}

void PluginEditorBase::setupScrolling(int height)
{
    const juce::Displays::Display* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return;
    viewport = std::make_unique<juce::Viewport>();
    scrollContent = std::make_unique<juce::Component>();
    scrollContent->setSize(getWidth(), height);
    viewport->setViewedComponent(scrollContent.get(), false);
    addAndMakeVisible(*viewport);
    // The viewport is at least 100 pixels tall: a 120-pixel user area with margin 50 gives 100,
    // not 70.
    viewport->setBounds(0, 0, getWidth(), juce::jmax(100, display->userArea.getHeight() - hostMargin));
}

void PluginEditorBase::setupParamInfoLabel()
{
    paramInfoLabel.setSize(150, 55);
    paramInfoLabel.setFont(juce::Font(11.0f, juce::Font::bold));
    paramInfoLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    paramInfoLabel.setColour(juce::Label::backgroundColourId, juce::Colours::grey);
    paramInfoLabel.setColour(juce::Label::outlineColourId, juce::Colours::greenyellow);
    paramInfoLabel.setJustificationType(juce::Justification::centred);
    paramInfoLabel.setInterceptsMouseClicks(false, false);
    // The label is a hidden child of the editor itself, not of the main container, so it is placed
    // in editor coordinates.
    addChildComponent(paramInfoLabel);
    paramInfoLabel.setVisible(false);
}

juce::Component* PluginEditorBase::findChildWithIDRecursive(const juce::String& path)
{
    if (path.isEmpty())
        return nullptr;
    juce::Component* current = getMainControlContainer();
    // Each '/'-separated ID is looked up among the direct children of the previous match, starting
    // at the main container. For example, "panel/knobs" finds child "knobs" of child "panel". Any
    // missing step returns null.
    for (const juce::String& id : juce::StringArray::fromTokens(path, "/", ""))
    {
        if (current == nullptr || id.isEmpty())
            return nullptr;
        current = current->findChildWithID(id);
    }
    return current;
}

// ---- UI states ---------------------------------------------------------------------------------------------

void PluginEditorBase::changeUIState(const juce::String& group, const juce::String& state)
{
    // The state is upper-cased here, but handleUIStateChange matches it exactly, so through this
    // call only upper-case state keys can match.
    handleUIStateChange(group, state.toUpperCase(), true);
}

void PluginEditorBase::handleUIStateChange(const juce::String& groupName, const juce::String& state, bool remember)
{
    // An unknown group or state changes nothing, not even currentStates.
    auto group = uiStateGroups.find(groupName);
    if (group == uiStateGroups.end())
        return;
    auto shown = group->second.states.find(state);
    if (shown == group->second.states.end())
        return;
    // Components of the other states are hidden before the chosen ones are shown, so a component
    // listed under both ends up visible.
    for (auto& other : group->second.states)
        if (other.first != state)
            for (juce::Component* component : other.second)
                component->setVisible(false);
    for (juce::Component* component : shown->second)
        component->setVisible(true);
    currentStates[groupName] = state;
    // Only remembered changes reach the processor's store. Replays pass false, so they do not
    // rewrite it.
    if (remember)
        processorBase.getUIStateStore()[groupName] = state;
    juce::Component::unfocusAllComponents();
}

void PluginEditorBase::setInitialUIStates()
{
    for (auto& group : uiStateGroups)
        if (!group.second.order.isEmpty())
            handleUIStateChange(group.first, group.second.order[0], false);
}

void PluginEditorBase::recallUIState()
{
    // Each group first shows the first state in its order. Stored choices then override it, and a
    // stored group or state the scripts no longer define is ignored.
    setInitialUIStates();
    for (const auto& entry : processorBase.getUIStateStore())
        handleUIStateChange(entry.first, entry.second, false);
}

juce::String PluginEditorBase::getCurrentUIState(const juce::String& group) const
{
    auto it = currentStates.find(group);
    return it != currentStates.end() ? it->second : juce::String();
}

// ---- Context menu and MIDI learn ---------------------------------------------------------------------------

juce::PopupMenu PluginEditorBase::createContextMenu(JSControlBase* control)
{
    juce::PopupMenu menu;
    DSPParameter* parameter = control != nullptr ? control->getDspParam() : nullptr;
    // No menu when the script disabled menus, the control has no parameter, or the parameter is
    // not automatable.
    if (!contextMenuEnabled || parameter == nullptr || !parameter->isAutomatable())
        return menu;
    const int index = control->getParamIndex();
    if (index < 0)
        return menu;
    for (const MidiLearnMenuItem& item :
         midiLearnMenuItems(parameter->getName(), processorBase.getMidiLearnManager().getAssignedCC(index)))
        menu.addItem(item.id, item.text, item.enabled);
    return menu;
}

bool PluginEditorBase::showContextMenu(JSControlBase* control)
{
    juce::PopupMenu menu = createContextMenu(control);
    // With no display or screen nothing is shown, and false is returned even if the menu has
    // items.
    if (menu.getNumItems() == 0 || !canShowWindows())
        return false;
    const int index = control->getParamIndex();
    // One look-and-feel is shared by every menu and lives until program end, so an asynchronous
    // menu never outlives it.
    static ContextMenuLookAndFeel lookAndFeel;
    menu.setLookAndFeel(&lookAndFeel);
    std::weak_ptr<PluginEditorBase*> weak = alive;
    auto options = juce::PopupMenu::Options();
    if (juce::Component* target = control->asComponent())
        options = options.withTargetComponent(target);
    // The choice arrives later. The callback captures the index and a weak pointer rather than the
    // control, which may be deleted by then. A choice of 0 means the menu was dismissed.
    menu.showMenuAsync(options, [weak, index](int chosen) {
        auto editor = weak.lock();
        if (editor == nullptr || *editor == nullptr || chosen == 0)
            return;
        midiLearnMenuChoice((*editor)->processorBase.getMidiLearnManager(), index, chosen);
    });
    return true;
}

void PluginEditorBase::requestProgram(const ProgramManagerBase::Program* program)
{
    if (programManager != nullptr && program != nullptr)
        programManager->loadProgram(program);
}

void PluginEditorBase::midiLearn(int parameterIndex, bool learn)
{
    processorBase.getMidiLearnManager().assign(parameterIndex, learn ? MidiLearnManager::kLearn : MidiLearnManager::kRemove);
}

// ---- Parameter info label ----------------------------------------------------------------------------------

void PluginEditorBase::showParamInfoLabel(juce::Component* component, DSPParameter* parameter, juce::Point<int> offset)
{
    if (component == nullptr || parameter == nullptr)
        return;
    const juce::Rectangle<int> area = getLocalArea(component->getParentComponent(), component->getBounds());
    // The area is in editor coordinates, and the label sits 5 pixels right of the component plus
    // the offset. For example, right edge 200 with offset (10, -5) gives x 215 and y = top - 5.
    paramInfoLabel.setTopLeftPosition(area.getRight() + offset.x + 5, area.getY() + offset.y);
    updateParamInfoLabel(parameter);
    paramInfoLabel.setVisible(true);
    paramInfoLabel.toFront(false);
}

void PluginEditorBase::updateParamInfoLabel(DSPParameter* parameter)
{
    if (parameter == nullptr || !paramInfoLabel.isVisible())
        return;
    // The name is on the first line, then the parameter's text and unit.
    paramInfoLabel.setText(parameter->getName() + "\n" + parameter->getText() + " " + parameter->getUnit(), juce::dontSendNotification);
}

void PluginEditorBase::hideParamInfoLabel()
{
    paramInfoLabel.setVisible(false);
}

// ---- Tick --------------------------------------------------------------------------------------------------

void PluginEditorBase::timerCallback()
{
    // Focus is grabbed once, on the first tick after the editor is showing.
    if (focusPending && isShowing())
    {
        focusPending = false;
        grabKeyboardFocus();
    }
    // A negative value means no program change is pending.
    const int program = processorBase.getPendingMidiProgramChange();
    if (program >= 0 && programManager != nullptr)
        programManager->triggerProgramChange(program);

    // Ticks run over a copy, and each control is checked against the live list. A callback that
    // unregisters itself or another control therefore neither breaks the loop nor ticks a removed
    // control.
    const std::vector<ITimerCallback*> ticking = alwaysUpdateControls;
    for (ITimerCallback* control : ticking)
        if (std::find(alwaysUpdateControls.begin(), alwaysUpdateControls.end(), control) != alwaysUpdateControls.end())
            control->uiTimerCallback();

    // Every control bound to a changed index is updated: textual ones get the parameter's text,
    // the others currentUIValue.
    for (int index : processorBase.getChangeSet())
    {
        DSPParameter* parameter = processorBase.getDSPParameter(index);
        if (parameter == nullptr)
            continue;
        auto range = boundControls.equal_range(index);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (it->second->isTextual())
                it->second->update(parameter->getText());
            else
                it->second->update(parameter->currentUIValue());
        }
    }
}

// ---- Painting and display scale ----------------------------------------------------------------------------

void PluginEditorBase::setHighResolution(bool on)
{
    // An unchanged value does nothing, so repeated posts from paint cost little.
    if (highResolution == on)
        return;
    highResolution = on;
    // A copy, because reLookupImages may register or unregister controls while the loop runs.
    const std::vector<JSControlBase*> controls = retinaControls;
    for (JSControlBase* control : controls)
        control->reLookupImages();
    repaint();
}

void PluginEditorBase::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF17171C));
    // A physical scale of 1.5 or more counts as double resolution: 2.0 does, 1.25 does not.
    const bool doubleResolution = g.getInternalContext().getPhysicalPixelScaleFactor() >= 1.5f;
    if (doubleResolution != highResolution)
    {
        // The images are swapped after this paint: a control must not change its images while it is
        // being painted. The editor may be gone by then.
        std::weak_ptr<PluginEditorBase*> weak = alive;
        juce::MessageManager::callAsync([weak, doubleResolution] {
            if (auto editor = weak.lock())
                if (*editor != nullptr)
                    (*editor)->setHighResolution(doubleResolution);
        });
    }
}
