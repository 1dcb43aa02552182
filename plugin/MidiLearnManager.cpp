/*
 * Keeps two mirrored tables of atomic ints, controller to parameter and parameter to controller,
 * with -1 meaning none. assign makes every change: it arms learning, removes an assignment, or
 * moves a controller to a parameter, clearing the stale entries on both sides. It also raises a
 * change flag for each parameter affected. getAssignedParam completes a pending learn when a
 * controller arrives. deliverNotifications drains the flags from a timer that runs only while a
 * callback is set.
 */
#include "MidiLearnManager.h"

#include <algorithm>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

MidiLearnManager::MidiLearnManager()
{
    for (auto& entry : controllerToParam)
        entry.store(-1, relaxed);
    for (auto& entry : paramToController)
        entry.store(-1, relaxed);
    for (auto& flag : changed)
        flag.store(false, relaxed);
}

MidiLearnManager::~MidiLearnManager()
{
    stopTimer();
}

void MidiLearnManager::init(int n)
{
    // n is clamped to the table size, and only the first n parameter entries are cleared.
    numParameters = std::clamp(n, 0, PluginConfig::kMaxParameters);
    for (int i = 0; i < numParameters; ++i)
        paramToController[static_cast<size_t>(i)].store(-1, relaxed);
    for (auto& entry : controllerToParam)
        entry.store(-1, relaxed);
}

void MidiLearnManager::assign(int index, int controller)
{
    if (index < 0 || index >= PluginConfig::kMaxParameters)
        return;
    auto& mine = paramToController[static_cast<size_t>(index)];
    if (controller == kLearn)
    {
        // Arming only records the target; the tables change when a controller arrives through
        // getAssignedParam with learn set.
        learnTarget.store(index, relaxed);
        return;
    }
    if (controller == kRemove)
    {
        const int held = mine.load(relaxed);
        // The controller entry is cleared only if it still points back at this parameter, so a
        // controller that another parameter has since taken keeps its assignment.
        if (held >= 0 && held < PluginConfig::kNumControllers && controllerToParam[static_cast<size_t>(held)].load(relaxed) == index)
            controllerToParam[static_cast<size_t>(held)].store(-1, relaxed);
        mine.store(-1, relaxed);
        notify(index);
        return;
    }
    if (controller < 0 || controller >= PluginConfig::kNumControllers)
        return;
    auto& slot = controllerToParam[static_cast<size_t>(controller)];
    const int other = slot.load(relaxed);
    // For example, if CC 7 belongs to parameter 3, assign(5, 7) clears and notifies parameter 3.
    // It then frees parameter 5's old controller, say CC 10, and writes both sides.
    if (other >= 0 && other != index && other < PluginConfig::kMaxParameters)
    {
        paramToController[static_cast<size_t>(other)].store(-1, relaxed);
        notify(other);
    }
    const int held = mine.load(relaxed);
    if (held >= 0 && held < PluginConfig::kNumControllers && held != controller)
        controllerToParam[static_cast<size_t>(held)].store(-1, relaxed);
    mine.store(controller, relaxed);
    slot.store(index, relaxed);
    notify(index);
}

int MidiLearnManager::getAssignedParam(int controller, bool learn)
{
    if (controller < 0 || controller >= PluginConfig::kNumControllers)
        return -1;
    if (learn)
    {
        // The exchange consumes the learn target, so only the first controller to arrive is
        // learned.
        const int target = learnTarget.exchange(-1, relaxed);
        if (target >= 0)
            assign(target, controller);
    }
    return controllerToParam[static_cast<size_t>(controller)].load(relaxed);
}

int MidiLearnManager::getAssignedCC(int index) const
{
    return index >= 0 && index < PluginConfig::kMaxParameters ? paramToController[static_cast<size_t>(index)].load(relaxed) : -1;
}

std::map<int, int> MidiLearnManager::getAllAssignments() const
{
    std::map<int, int> assignments;
    for (int cc = 0; cc < PluginConfig::kNumControllers; ++cc)
        assignments.emplace(controllerToParam[static_cast<size_t>(cc)].load(relaxed), cc);
    return assignments;
}

void MidiLearnManager::setMidiLearnedCallback(std::function<void(int)> callback)
{
    learnedCallback = std::move(callback);
    // The timer runs only while a callback is set, so with no callback, flags stay raised until
    // one is set.
    if (learnedCallback)
        startTimer(PluginConfig::kNotifyIntervalMs);
    else
        stopTimer();
}

void MidiLearnManager::notify(int index)
{
    changed[static_cast<size_t>(index)].store(true, relaxed);
    // The release pairs with the acquire in deliverNotifications, so the parameter flags raised
    // before this store are visible to the scan.
    anyChanged.store(true, std::memory_order_release);
}

void MidiLearnManager::deliverNotifications()
{
    // anyChanged is cleared before the scan. A flag raised during the scan is either taken in this
    // pass or leaves anyChanged set for the next tick.
    if (!anyChanged.exchange(false, std::memory_order_acquire))
        return;
    for (int i = 0; i < PluginConfig::kMaxParameters; ++i)
        if (changed[static_cast<size_t>(i)].exchange(false, relaxed) && learnedCallback)
            learnedCallback(i);
}

std::vector<MidiLearnMenuItem> midiLearnMenuItems(const juce::String& parameterName, int assignedController)
{
    // The title item and the assigned-CC item are disabled and serve only as information.
    std::vector<MidiLearnMenuItem> items{{kMenuTitle, parameterName, false}};
    if (assignedController < 0)
    {
        items.push_back({kMenuLearn, "Learn MIDI CC...", true});
    }
    else
    {
        items.push_back({kMenuAssignedCC, "MIDI CC " + juce::String(assignedController), false});
        items.push_back({kMenuAssignNew, "Assign new CC... ", true});
        items.push_back({kMenuRemove, "Remove Assignment", true});
    }
    return items;
}

void midiLearnMenuChoice(MidiLearnManager& manager, int parameterIndex, int chosenId)
{
    // The title id and the assigned-CC id fall through both branches and change nothing.
    if (chosenId == kMenuRemove)
        manager.assign(parameterIndex, MidiLearnManager::kRemove);
    else if (chosenId == kMenuLearn || chosenId == kMenuAssignNew)
        manager.assign(parameterIndex, MidiLearnManager::kLearn);
}
