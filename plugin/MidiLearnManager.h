#pragma once

#include "PluginConfig.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>

// Controller-to-parameter assignments. A controller is assigned to at most one parameter and a
// parameter to at most one controller; the two tables mirror each other.
//
// The tables are written on the audio thread (learning, controller reception) and on the message
// thread (context menu, state restore) without a lock; each entry is one atomic int. The tables have
// a fixed size, so nothing is allocated after construction.
//
// Whoever changes an assignment is told through the MIDI-learned callback, always on the message
// thread: a change raises a flag for the parameter, and a message-thread timer (running while a
// callback is set) calls the callback for each raised flag. The audio thread thus neither allocates
// nor posts messages.
class MidiLearnManager : private juce::Timer
{
public:
    static constexpr int kLearn = -2;
    static constexpr int kRemove = -1;

    MidiLearnManager();
    ~MidiLearnManager() override;

    // Clears every assignment of the first numParameters parameters and every controller entry. The
    // learn target stays.
    void init(int numParameters);
    // controller kLearn: index waits for the next learnable controller; kRemove: index loses its
    // controller; 0..127: index takes the controller (from any other parameter that held it). Other
    // values and indices outside the table are ignored.
    void assign(int parameterIndex, int controller);
    // With learn, a waiting learn target takes the controller first. The controller's parameter or -1.
    int getAssignedParam(int controller, bool learn);
    int getAssignedCC(int parameterIndex) const;
    int getLearnTarget() const { return learnTarget.load(std::memory_order_relaxed); }
    // Parameter index -> controller, for controllers 0..127 ascending, first controller per parameter
    // (unassigned controllers are entered under -1).
    std::map<int, int> getAllAssignments() const;
    // Message thread. The callback receives parameter indices whose assignment changed.
    void setMidiLearnedCallback(std::function<void(int)> callback);
    // Message thread: calls the callback for every change raised since the last delivery.
    void deliverNotifications();

private:
    void notify(int parameterIndex);
    void timerCallback() override { deliverNotifications(); }

    std::atomic<int> learnTarget{-1};
    std::array<std::atomic<int>, PluginConfig::kNumControllers> controllerToParam;
    std::array<std::atomic<int>, PluginConfig::kMaxParameters> paramToController;
    std::array<std::atomic<bool>, PluginConfig::kMaxParameters> changed;
    std::atomic<bool> anyChanged{false};
    int numParameters = 0;
    std::function<void(int)> learnedCallback;
};

// The texts of the editor's MIDI-learn context menu for one parameter. Items carry the menu ids the
// editor gives the popup menu; the chosen id goes back through midiLearnMenuChoice.
struct MidiLearnMenuItem
{
    int id;
    juce::String text;
    bool enabled;
};

enum MidiLearnMenuId
{
    kMenuTitle = 1,
    kMenuLearn = 2,
    kMenuAssignedCC = 3,
    kMenuAssignNew = 4,
    kMenuRemove = 5
};

std::vector<MidiLearnMenuItem> midiLearnMenuItems(const juce::String& parameterName, int assignedController);
// Acts on a chosen item: "Remove Assignment" removes, any other enabled item arms learning.
void midiLearnMenuChoice(MidiLearnManager& manager, int parameterIndex, int chosenId);
