#pragma once

class Module;

// An instrument's MIDI controller assignments: controllers 1..119 each write one row of a module.
// Controller 0 is the learning slot: an assignment armed there moves to the first controller that
// arrives. Assignments are made and dropped where the instrument is changed; receive runs on the audio
// thread and allocates nothing.
class ControllerAssignments
{
public:
    static constexpr int kNumControllers = 120; // controllers 0..119; 0 is the learning slot

    // cc -1 removes every assignment to module (all of them when module is nullptr); cc 0..119 assigns
    // (0 arms learning) rows 1..count-1 that are scalars of type normalized, real or integer and not
    // of display kind 2, 3 or 4. False when refused.
    bool set(int cc, Module* module, int row);
    bool get(int cc, Module*& module, int& row) const;
    // The controller 1..119 assigned to (module, row), or 0.
    int find(const Module* module, int row) const;
    // Drops every assignment to root or to any module below it.
    void removeAssignmentsTo(const Module* root);

    // Controller cc (0..127) arrived with value (0..127). True when an assignment takes it (it then goes
    // no further); written and row name the row it wrote, written is nullptr when nothing was written.
    bool receive(int cc, int value, Module*& written, int& row);

private:
    struct Assignment
    {
        Module* module = nullptr;
        int row = -1;
    };
    Assignment assignments[kNumControllers];
};
