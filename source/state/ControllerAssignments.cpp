/*
 * Maps MIDI controller numbers to single module rows and turns incoming controller values into row
 * writes. set checks that the row can take a controller and stores it. receive moves an armed
 * learning slot to the controller that arrives, then scales the 0..127 value into the row's range.
 * removeAssignmentsTo walks each assignment's parent chain, so removing a subtree leaves no
 * assignment pointing into it.
 */
#include "state/ControllerAssignments.h"

#include "state/Module.h"

#include <cmath>

namespace
{
bool isDescendantOrSelf(const Module* module, const Module* root)
{
    for (const Module* m = module; m != nullptr; m = m->getParent())
        if (m == root)
            return true;
    return false;
}
} // namespace

bool ControllerAssignments::set(int cc, Module* module, int row)
{
    if (cc == -1)
    {
        for (Assignment& a : assignments)
            if (module == nullptr || a.module == module)
                a = Assignment{};
        return true;
    }
    if (cc < 0 || cc >= kNumControllers || module == nullptr)
        return false;
    // Row 0 is never assignable, and the row must exist in the module's current table.
    if (row < 1 || row >= module->getNumParameters())
        return false;
    const Param& p = module->getParameterList()[row];
    // Only single-element rows whose type comes no later than Integer in the Param type order are
    // accepted.
    if (p.count != 1 || p.type > Param::Integer)
        return false;
    if (p.display == Param::kDisplayInfo || p.display == Param::kDisplayEditorData || p.display == Param::kDisplayCounter)
        return false;
    assignments[cc] = Assignment{module, row};
    return true;
}

bool ControllerAssignments::get(int cc, Module*& module, int& row) const
{
    module = nullptr;
    row = -1;
    if (cc < 0 || cc >= kNumControllers || assignments[cc].module == nullptr)
        return false;
    module = assignments[cc].module;
    row = assignments[cc].row;
    return true;
}

int ControllerAssignments::find(const Module* module, int row) const
{
    // The search starts at 1, so an armed learning slot is never reported as an assignment.
    for (int cc = 1; cc < kNumControllers; ++cc)
        if (assignments[cc].module == module && assignments[cc].row == row)
            return cc;
    return 0;
}

void ControllerAssignments::removeAssignmentsTo(const Module* root)
{
    for (Assignment& a : assignments)
        if (a.module != nullptr && isDescendantOrSelf(a.module, root))
            a = Assignment{};
}

bool ControllerAssignments::receive(int cc, int value, Module*& written, int& row)
{
    written = nullptr;
    row = -1;
    // Controller 0 and 120..127 are never taken; false lets them go further.
    if (cc < 1 || cc >= kNumControllers)
        return false;
    if (assignments[0].module != nullptr)
    {
        // Learning: the armed assignment moves to the controller that arrives first.
        assignments[cc] = assignments[0];
        assignments[0] = Assignment{};
    }
    const Assignment& assignment = assignments[cc];
    if (assignment.module == nullptr)
        return false;
    Module* module = assignment.module;
    const int target = assignment.row;
    if (target >= 1 && target < module->getNumParameters())
    {
        const Param& p = module->getParameterList()[target];
        // Example: an Integer row with min 0 and max 10 and a value of 64 gives v ≈ 0.504, then
        // 5.04, which rounds to 5.
        double v = value / 127.0;
        bool wrote = true;
        if (p.type == Param::Normalized)
            module->setReal(target, v);
        else if (p.type == Param::Real)
            module->setReal(target, p.min + (p.max - p.min) * v);
        else if (p.type == Param::Integer)
            module->setInt(target, static_cast<int>(std::round(p.min + (p.max - p.min) * v)));
        else
            wrote = false;
        if (wrote)
        {
            module->bumpChangeCount();
            written = module;
            row = target;
        }
    }
    // True even when nothing was written, because the assignment still claims the controller.
    return true;
}
