#pragma once

#include "state/Module.h"

class RenderServices;

// A trigger condition of a group: the group plays a note only when its conditions, read as chains
// joined by "Or", hold against the instrument's controller, keyswitch, round-robin and random state.
class Condition : public Module
{
public:
    // Kind codes besides controller numbers 0..127.
    static constexpr int kKeyswitch = 130;
    static constexpr int kAlternate = 131;
    static constexpr int kRandom = 132;

    enum Next
    {
        And = 0,
        Or = 1,
        AndNot = 2
    };

    explicit Condition(Module* parent);

    // Stores the value, then brings kind, range and "Next Condition" up to date: alternate and
    // random conditions test a single value (high end = low end), and every condition that is not
    // a controller condition asks for the instrument-wide ranges to be recalculated.
    void setParameter(int index, ParamValue& value) override;

    int kind = 0;
    int rangeLow = 0;
    int rangeHigh = 0;
    int next = And;
    // The instrument that owns the condition (set by it), or nullptr.
    RenderServices* services = nullptr;

protected:
    // Copies the kind's rows into kind, rangeLow, rangeHigh and next.
    virtual void readRows() {}
    // Called after a row of a keyswitch, alternate or random condition changed. The instrument
    // recalculates its condition ranges here (lowest and highest keyswitch, highest alternate
    // position, the numbering of random conditions); nothing happens while no instrument owns it.
    virtual void notifyRangesChanged();
};

// The "Next Condition" row every condition table ends with.
constexpr Param paramNextCondition()
{
    return paramChoice("Next Condition", "And|Or|And Not", Condition::And);
}

// Creates the condition whose kind is named by the first letter of the text after "Condition"
// (A lternate, C ontroller, K eyswitch, R andom), or nullptr.
Module* createCondition(const char* member, Module* parent);
