/*
 * Common processor layer that maps parameter indices to DSPParameter objects, moves changes
 * between the audio and message threads, answers host MIDI and reads and writes the plug-in state
 * as JSON. Code on any thread raises atomic per-index flags (changeFlags, hostNotifyFlags) plus
 * summary flags, editedPending and pendingProgramChange; getChangeSet and the timer that
 * startNotifications starts drain them on the message thread. The persistence bits of a parameter
 * decide its handling throughout: bit 1 makes it a host parameter, bit 2 puts it in the host's
 * state and bit 4 in presets and the edited flag. setStateInformation screens text with
 * parseStateText before processStateInformation applies it.
 */
#include "PluginProcessorBase.h"

#include "JsonText.h"

#include "state/DebugText.h"

#include <cmath>
#include <cstring>

namespace
{
// Per-index flags may be relaxed because the summary flags are stored with release and read with
// acquire, so a reader that sees a summary also sees the flags set before it.
constexpr auto relaxed = std::memory_order_relaxed;

// With no MessageManager (an offline run) this is false, so work that needs the message thread is
// deferred.
bool onMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

// A text member of a state object, or "" when it is missing, not a text or too long.
juce::String textMember(const juce::DynamicObject* object, const char* name)
{
    // A missing member yields a void var, which fails isString and gives "".
    const juce::var& value = object->getProperty(name);
    if (!value.isString())
        return {};
    juce::String text = value.toString();
    return text.length() <= PluginProcessorBase::kMaxStateText ? text : juce::String();
}

bool isNumber(const juce::var& value)
{
    // Parsed JSON numbers arrive as int, int64 or double; booleans and strings are refused.
    return value.isInt() || value.isInt64() || value.isDouble();
}
} // namespace

juce::AudioProcessor::BusesProperties PluginProcessorBase::outputBusLayout()
{
    // The main output is on by default; the extra outputs are added off, and only outside the
    // Standalone, which therefore has a single bus.
    auto buses = BusesProperties().withOutput(PluginConfig::kMainOutputName, juce::AudioChannelSet::stereo(), true);
    if (juce::PluginHostType::getPluginLoadedAs() != wrapperType_Standalone)
        for (const char* name : PluginConfig::kExtraOutputNames)
            buses = buses.withOutput(name, juce::AudioChannelSet::stereo(), false);
    return buses;
}

PluginProcessorBase::PluginProcessorBase() : juce::AudioProcessor(outputBusLayout())
{
    // The flags start cleared so the first getChangeSet or timer tick reports nothing.
    for (auto& flag : changeFlags)
        flag.store(false, relaxed);
    for (auto& flag : hostNotifyFlags)
        flag.store(false, relaxed);
    keyboardState.reset();
}

PluginProcessorBase::~PluginProcessorBase()
{
    // The timer stops before any member goes, so no tick runs on a half-destroyed processor;
    // pending async program changes are dropped.
    stopNotifications();
    cancelPendingUpdate();
    // Host-visible parameters belong to the host-parameter list of juce::AudioProcessor.
    for (auto& entry : dspParameters)
        if ((entry.second->persistence & 1) == 0)
            delete entry.second;
    dspParameters.clear();
}

bool PluginProcessorBase::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // A stereo main output; each optional output stereo or off.
    if (!layouts.inputBuses.isEmpty() || layouts.outputBuses.size() != getBusCount(false)
        || layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    // Bus 0 is the main output checked above; every other bus must be off or stereo.
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
        if (!layouts.outputBuses[i].isDisabled() && layouts.outputBuses[i] != juce::AudioChannelSet::stereo())
            return false;
    return true;
}

// ---- Parameter map -------------------------------------------------------------------------------------

DSPParameter* PluginProcessorBase::getDSPParameter(int index) const
{
    // Unknown indices, including -1 from getParameterIndex, give null.
    auto it = dspParameters.find(index);
    return it != dspParameters.end() ? it->second : nullptr;
}

// Linear search in index order; the first parameter with the key wins, -1 when none has it.
int PluginProcessorBase::getParameterIndex(const juce::String& key) const
{
    for (const auto& entry : dspParameters)
        if (entry.second->key == key)
            return entry.first;
    return -1;
}

void PluginProcessorBase::addDSPParameter(DSPParameter* parameter)
{
    // A processor-only parameter takes the next free number; a host parameter takes the index JUCE
    // gives it in addParameter order.
    int index = static_cast<int>(dspParameters.size());
    if ((parameter->persistence & 1) != 0)
    {
        addParameter(parameter);
        index = parameter->getParameterIndex();
    }
    auto it = dspParameters.find(index);
    if (it == dspParameters.end())
    {
        dspParameters[index] = parameter;
        return;
    }
    // The index belongs to the host's numbering: the parameter that held it moves to the end.
    DSPParameter* moved = it->second;
    it->second = parameter;
    // The map did not grow, so its size is a free index: with processor-only parameters at 0 and
    // 1, a host parameter given host index 0 takes 0 and the old one moves to 2.
    dspParameters[static_cast<int>(dspParameters.size())] = moved;
}

DSPParameter* PluginProcessorBase::addMeterParam(const juce::String& meterName, bool inverted)
{
    // "Out L" becomes "Meter Out L" with key "meter_out_l"; "Meter: In" keeps its name and gets
    // key "meter__in".
    const juce::String name = meterName.toLowerCase().startsWith("meter") ? meterName : "Meter " + meterName;
    const juce::String key = name.toLowerCase().replaceCharacter(' ', '_').replaceCharacter(':', '_');
    auto* parameter = new DSPParameter(this, key, [this](DSPParameter* p) { parameterValueChanged(p); });
    parameter->name = name;
    parameter->label = "dB";
    parameter->minValue = -70;
    parameter->maxValue = 6;
    parameter->initValue = -70;
    parameter->resolution = 770;
    parameter->defaultValue = 0;
    parameter->automatable = false;
    // Persistence 0 keeps meters out of the host list, the saved state and the change set's value
    // path.
    parameter->persistence = 0;
    parameter->inverted = inverted;
    addDSPParameter(parameter);
    hasMeters = true;
    return parameter;
}

void PluginProcessorBase::initializeAllParameters()
{
    // Meters are added after the values are pushed to the engine, so they are never pushed here.
    retrieveAllDspParameters();
    for (const auto& entry : dspParameters)
        setParameterInDspLib(entry.second);
    addMeterParams();
    parametersInitialised = true;
}

void PluginProcessorBase::reinitializeAllParameters()
{
    for (const auto& entry : dspParameters)
    {
        DSPParameter* p = entry.second;
        // Normalises the initial value into 0..1, e.g. min -70, max 6, init -70 gives 0; an empty
        // range gives 0 instead of dividing by zero.
        p->setOwnValue(p->maxValue > p->minValue ? (p->initValue - p->minValue) / (p->maxValue - p->minValue) : 0.0f);
    }
}

void PluginProcessorBase::parameterValueChanged(DSPParameter* parameter)
{
    if (parameter->persistence != 0)
        updateDSPValueAndAddToChangeSet(parameter);
    else
        updateDSPValue(parameter);
    // Only preset-persistent parameters (bit 4) mark the program edited; off the message thread
    // the mark waits in editedPending for timerCallback.
    if (programManager != nullptr && (parameter->persistence & 4) != 0)
    {
        // The edited flag and its listeners live on the message thread.
        if (onMessageThread())
            programManager->setProgramEdited(true);
        else
            editedPending.store(true, relaxed);
    }
}

void PluginProcessorBase::updateDSPValue(DSPParameter* parameter)
{
    setParameterInDspLib(parameter);
}

void PluginProcessorBase::updateDSPValueAndAddToChangeSet(DSPParameter* parameter)
{
    updateDSPValue(parameter);
    addToChangeSet(parameter->getParamIndexFromAllSources());
}

void PluginProcessorBase::addToChangeSet(int index)
{
    // Indices outside the flag table are dropped, so such parameters never appear in a change set.
    if (index < 0 || index >= PluginConfig::kMaxParameters)
        return;
    changeFlags[static_cast<size_t>(index)].store(true, relaxed);
    anyChange.store(true, std::memory_order_release);
}

void PluginProcessorBase::startNotifications()
{
    startTimer(PluginConfig::kNotifyIntervalMs);
}

void PluginProcessorBase::stopNotifications()
{
    // A plug-in wrapper may run its message loop on a thread of its own while the host destroys the
    // processor on another: holding the message thread's lock waits for a tick that is running.
    const juce::MessageManagerLock lock;
    stopTimer();
}

void PluginProcessorBase::requestHostNotification(int index)
{
    if (index < 0 || index >= PluginConfig::kMaxParameters)
        return;
    hostNotifyFlags[static_cast<size_t>(index)].store(true, relaxed);
    anyHostNotify.store(true, std::memory_order_release);
}

void PluginProcessorBase::notifyHostOfOwnChanges()
{
    // Clearing the summary first means a flag raised during the loop sets it again for the next
    // tick.
    if (!anyHostNotify.exchange(false, std::memory_order_acquire))
        return;
    for (const auto& entry : dspParameters)
    {
        const int index = entry.first;
        if (index < 0 || index >= PluginConfig::kMaxParameters
            || !hostNotifyFlags[static_cast<size_t>(index)].exchange(false, relaxed))
            continue;
        DSPParameter* p = entry.second;
        // Processor-only parameters have their flag cleared but are not reported to the host.
        if ((p->persistence & 1) == 0)
            continue;
        // A gesture around the value, so that a host recording automation writes it down.
        const float value = p->getValue();
        p->markReported(value);
        p->beginChangeGesture();
        p->sendValueChangedMessageToListeners(value);
        p->endChangeGesture();
    }
}

std::set<int> PluginProcessorBase::getChangeSet()
{
    // Meter updates run before draining, so what they raise lands in this same set.
    updateMeterParamsAndAddToChangeSet();
    std::set<int> changes;
    if (!anyChange.exchange(false, std::memory_order_acquire))
        return changes;
    for (int i = 0; i < PluginConfig::kMaxParameters; ++i)
        if (changeFlags[static_cast<size_t>(i)].exchange(false, relaxed))
            changes.insert(i);
    return changes;
}

juce::String PluginProcessorBase::getParameterText(int index, int maximumStringLength)
{
    DSPParameter* parameter = getDSPParameter(index);
    if (parameter == nullptr)
        return {};
    // A non-positive maximum is read as 1000 characters.
    return parameter->getText().substring(0, maximumStringLength > 0 ? maximumStringLength : 1000);
}

// ---- Host MIDI and program changes -------------------------------------------------------------------

bool PluginProcessorBase::handleMidiEvent(const juce::uint8* message)
{
    // The channel nibble is dropped, so messages on every channel are handled alike; data bytes
    // are masked to 7 bits.
    const int status = message[0] & 0xF0;
    const int data1 = message[1] & 0x7F;
    const int data2 = message[2] & 0x7F;
    switch (status)
    {
    case 0x80:
        keyboardState.remove(data1);
        return false;
    // A note-on with velocity 0 counts as a note-off; notes only update the shown keyboard and are
    // never consumed.
    case 0x90:
        if (data2 == 0)
            keyboardState.remove(data1);
        else
            keyboardState.add(data1);
        return false;
    case 0xB0:
        // CC 120 (all sound off) and CC 123 (all notes off) clear the shown keyboard.
        if (data1 == 120 || data1 == 123)
        {
            keyboardState.removeAll();
            return false;
        }
        if (data1 == 1)
        {
            keyboardState.modWheelShown.store(data2 / 127.0f, relaxed);
            return false;
        }
        // CC 0 and 2..119 can be learned; CC 1 is the mod wheel above and 120..127 are channel
        // mode messages. True only when a learned parameter took the value.
        if (data1 == 0 || (data1 >= 2 && data1 <= 119))
        {
            const int index = midiLearn.getAssignedParam(data1, true);
            DSPParameter* parameter = index >= 0 ? getDSPParameter(index) : nullptr;
            if (parameter == nullptr)
                return false;
            // An inverted parameter gets the mirror value: CC value 127 sets it to 0.
            const float v = data2 / 127.0f;
            // The engine takes the value at once; the host hears of it from the message thread.
            parameter->setOwnValue(parameter->inverted ? 1.0f - v : v);
            requestHostNotification(index);
            return true;
        }
        return false;
    case 0xC0:
        // Acted upon on the message thread: by the editor's tick while an editor that asks is open, else by
        // the processor's own timer (an editor that never asks must not hold program changes back).
        pendingProgramChange.store(data1, relaxed);
        return false;
    case 0xE0:
        // Only the pitch-bend MSB is used: 0 gives -1, 64 gives 0, 127 gives 63/64.
        keyboardState.pitchWheelShown.store((data2 - 64) * 0.015625f, relaxed);
        return false;
    default:
        return false;
    }
}

// Shares handledProgramChange with handleAsyncUpdate, so each program change is taken once by
// whichever reads first; a repeat of the last handled number is not reported again. -1 means
// nothing new.
int PluginProcessorBase::getPendingMidiProgramChange()
{
    const int pending = pendingProgramChange.load(relaxed);
    if (pending == handledProgramChange)
        return -1;
    handledProgramChange = pending;
    return pending;
}

void PluginProcessorBase::handleAsyncUpdate()
{
    const int pending = pendingProgramChange.load(relaxed);
    if (pending == handledProgramChange)
        return;
    handledProgramChange = pending;
    // Negative values are marked handled but trigger nothing.
    if (pending >= 0 && programManager != nullptr)
        programManager->triggerProgramChange(pending);
}

void PluginProcessorBase::timerCallback()
{
    pollEngineChanges();
    notifyHostOfOwnChanges();
    if (editedPending.exchange(false, relaxed) && programManager != nullptr)
        programManager->setProgramEdited(true);
    // pollingEditors counts open editors that fetch program changes themselves; with none, the
    // timer acts on them.
    if (pollingEditors.load(relaxed) <= 0 && pendingProgramChange.load(relaxed) != handledProgramChange)
        handleAsyncUpdate();
}

// ---- State ---------------------------------------------------------------------------------------------

juce::DynamicObject::Ptr PluginProcessorBase::collectStateInformation(bool fullState, bool forPreset)
{
    juce::DynamicObject::Ptr root = new juce::DynamicObject();
    juce::DynamicObject::Ptr info = new juce::DynamicObject();
    const Presets::Program* current = programManager != nullptr ? programManager->getCurrentProgram() : nullptr;
    // The category is written only when the program manager asks for it in presets; otherwise an
    // empty string.
    info->setProperty("category",
                      current != nullptr && programManager->requiresToStoreCategoryInPreset() ? current->category : juce::String());
    info->setProperty("author", current != nullptr ? current->author : juce::String());
    if (fullState)
    {
        info->setProperty("bank", current != nullptr ? current->bank : juce::String());
        info->setProperty("name", current != nullptr ? current->name : juce::String());
        info->setProperty("is_edited", programManager != nullptr && programManager->isProgramEdited());
    }
    root->setProperty("general_program_information", juce::var(info.get()));

    juce::Array<juce::var> settings;
    // Presets take parameters with bit 4, the host's state those with bit 2.
    const int wanted = forPreset ? 4 : 2;
    for (const auto& entry : dspParameters)
    {
        DSPParameter* p = entry.second;
        if ((p->persistence & wanted) == 0)
            continue;
        juce::DynamicObject::Ptr setting = new juce::DynamicObject();
        setting->setProperty("index", entry.first);
        setting->setProperty("key", p->key);
        setting->setProperty("value", static_cast<double>(p->getValue()));
        // The step name lets a restore find the step by name when the value no longer lands on it.
        const juce::String step = p->getPersistentStepName(-1);
        if (step.isNotEmpty())
            setting->setProperty("step", step);
        const int cc = midiLearn.getAssignedCC(entry.first);
        // Controller assignments belong only to the host's full state, never to presets.
        if (fullState && cc >= 0)
            setting->setProperty("cc", cc);
        settings.add(juce::var(setting.get()));
    }
    root->setProperty("dsp_settings", settings);

    if (fullState)
        if (juce::DynamicObject::Ptr product = getPluginSpecificStateData())
            root->setProperty("product_specific_state", juce::var(product.get()));
    return root;
}

void PluginProcessorBase::processStateInformation(const juce::DynamicObject* state, bool fullState)
{
    if (state == nullptr)
        return;
    if (fullState)
        midiLearn.init(static_cast<int>(dspParameters.size()));

    const juce::var& settings = state->getProperty("dsp_settings");
    juce::StringArray keys;
    if (const juce::Array<juce::var>* elements = settings.getArray())
    {
        for (const juce::var& element : *elements)
        {
            const juce::DynamicObject* setting = element.getDynamicObject();
            if (setting == nullptr)
                continue;
            const juce::String key = textMember(setting, "key");
            keys.add(key);
            // Settings are matched by key, not by the saved index, so a change in numbering does
            // not misplace values; every key, empty ones too, goes to hostStateRestored.
            const int index = key.isNotEmpty() ? getParameterIndex(key) : -1;
            DSPParameter* p = getDSPParameter(index);
            // Parameters with neither bit 2 nor bit 4 (host-only or meters) are skipped, and so is
            // any cc member of theirs.
            if (p == nullptr || (p->persistence & 6) == 0)
                continue;
            const juce::var& value = setting->getProperty("value");
            if (isNumber(value) && std::isfinite(static_cast<double>(value)))
            {
                // Values outside 0..1 are clamped.
                float v = juce::jlimit(0.0f, 1.0f, static_cast<float>(static_cast<double>(value)));
                const juce::var& step = setting->getProperty("step");
                const int steps = p->getNumSteps();
                if (step.isString() && steps > 1 && steps != DSPParameter::kContinuousSteps)
                {
                    const juce::String stepName = step.toString();
                    // With 5 steps and v = 0.5 the saved value points at step 2; if step 2's name
                    // is not the saved one but step 3's is, v becomes 0.75. When no name matches,
                    // v stays.
                    if (p->getPersistentStepName(static_cast<int>(v * (steps - 1) + 0.5f)) != stepName)
                        for (int i = 0; i < steps; ++i)
                            if (p->getPersistentStepName(i) == stepName)
                            {
                                v = static_cast<float>(i) / static_cast<float>(steps - 1);
                                break;
                            }
                }
                if (p->automatable)
                    p->setOwnValueNotifyingHost(v);
                else
                    p->setOwnValue(v);
            }
            const juce::var& cc = setting->getProperty("cc");
            if (fullState && isNumber(cc))
            {
                const double controller = static_cast<double>(cc);
                // The controller must be an integer in 0..127: 1.5 or 128 are ignored.
                if (controller >= 0 && controller < PluginConfig::kNumControllers && controller == std::floor(controller))
                    midiLearn.assign(index, static_cast<int>(controller));
            }
        }
    }

    if (programManager != nullptr)
    {
        // Values set here are the program's own, not edits.
        editedPending.store(false, relaxed);
        const juce::DynamicObject* info = state->getProperty("general_program_information").getDynamicObject();
        if (fullState && info != nullptr)
        {
            programManager->setCurrentProgram(textMember(info, "bank"), textMember(info, "category"), textMember(info, "name"));
            const juce::var& edited = info->getProperty("is_edited");
            // A missing or non-boolean is_edited reads as not edited.
            programManager->setProgramEdited(edited.isBool() && static_cast<bool>(edited));
        }
        else if (!fullState)
        {
            // A preset (partial state) loads unedited; a full state without program information
            // leaves the edited flag as it is.
            programManager->setProgramEdited(false);
        }
        programManager->handleProgramRestored();
    }

    if (fullState)
    {
        if (auto* product = state->getProperty("product_specific_state").getDynamicObject())
            processPluginSpecificStateData(product);
        // Runs after the product-specific state so the product sees all of the restored state
        // together.
        hostStateRestored(keys);
    }
}

juce::DynamicObject::Ptr PluginProcessorBase::parseStateText(const char* data, size_t size)
{
    // Checks run cheapest first; the nesting and number checks come before juce::JSON::parse so
    // deeply nested or oversized input never reaches the parser.
    if (data == nullptr || size == 0)
    {
        debugLine("State ignored: it is empty");
        return nullptr;
    }
    if (size > kMaxStateBytes)
    {
        debugLine("State ignored: it is too large");
        return nullptr;
    }
    // Embedded NUL bytes and invalid UTF-8 are refused before any conversion to a string.
    if (std::memchr(data, 0, size) != nullptr || !juce::CharPointer_UTF8::isValidString(data, static_cast<int>(size)))
    {
        debugLine("State ignored: it is not UTF-8 text");
        return nullptr;
    }
    if (JsonText::nestingDepth(data, size, kMaxStateNesting) > kMaxStateNesting)
    {
        debugLine("State ignored: it is nested too deeply");
        return nullptr;
    }
    if (JsonText::hasOverlongNumber(data, size))
    {
        debugLine("State ignored: it holds a number too long to read");
        return nullptr;
    }
    juce::var parsed;
    const juce::Result result = juce::JSON::parse(juce::String::fromUTF8(data, static_cast<int>(size)), parsed);
    // Text that parses to an array or a plain value has no object and is refused.
    juce::DynamicObject::Ptr object = result.wasOk() ? parsed.getDynamicObject() : nullptr;
    if (object == nullptr)
        debugLine("State ignored: it is not a JSON object");
    return object;
}

void PluginProcessorBase::getStateInformation(juce::MemoryBlock& destData)
{
    juce::DynamicObject::Ptr state = collectStateInformation(true, false);
    // The second argument writes the JSON on one line.
    const juce::String text = juce::JSON::toString(juce::var(state.get()), true);
    // The bytes carry no terminating NUL, which parseStateText would refuse.
    destData.replaceAll(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void PluginProcessorBase::setStateInformation(const void* data, int sizeInBytes)
{
    // Empty or negative sizes are ignored, leaving the current state untouched.
    if (sizeInBytes <= 0)
        return;
    juce::DynamicObject::Ptr state = parseStateText(static_cast<const char*>(data), static_cast<size_t>(sizeInBytes));
    if (state == nullptr)
        return;
    // Every state this processor writes has its parameter settings; an object without them is not
    // one, and taking it would only clear the controller assignments.
    if (!state->getProperty("dsp_settings").isArray())
    {
        debugLine("State ignored: it has no parameter settings");
        return;
    }
    processStateInformation(state.get(), true);
}
