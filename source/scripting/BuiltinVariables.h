#pragma once

#include "scripting/Variable.h"

#include <cstdint>

// The variables the event engine fills for scripts (event data, controller state, tempo, keys ...).
// One block belongs to each instrument; scripts read them like their own variables and may assign
// them, which only changes the stored value. Every record is marked built-in and is an integer or an
// integer array of fixed size, allocated when the block is made. "POLY ID" starts at the spare slot
// used outside note callbacks.
class BuiltinVariables
{
public:
    // Index of each variable in the block.
    static constexpr int kBusConnected = 0;
    static constexpr int kBusIndex = 1;
    static constexpr int kCC = 2;
    static constexpr int kCCNum = 3;
    static constexpr int kCCTouched = 4;
    static constexpr int kCurrentScriptSlot = 5;
    static constexpr int kDurationBar = 6;
    static constexpr int kDurationEighth = 7;
    static constexpr int kDurationEighthTriplet = 8;
    static constexpr int kDurationQuarter = 9;
    static constexpr int kDurationQuarterTriplet = 10;
    static constexpr int kDurationSixteenth = 11;
    static constexpr int kDurationSixteenthTriplet = 12;
    static constexpr int kMidiChannel = 13;
    static constexpr int kEventId = 14;
    static constexpr int kEventNote = 15;
    static constexpr int kEventReleaseVel = 16;
    static constexpr int kEventVelocity = 17;
    static constexpr int kGroupsAffected = 18;
    static constexpr int kGroupsSelected = 19;
    static constexpr int kKeyDown = 20;
    static constexpr int kKeyDownOct = 21;
    static constexpr int kCallbackId = 22;
    static constexpr int kCallbackType = 23;
    static constexpr int kSignalType = 24;
    static constexpr int kTransportRunning = 25;
    static constexpr int kNoteDuration = 26;
    static constexpr int kNoteHeld = 27;
    static constexpr int kNumGroups = 28;
    static constexpr int kNumOutputChannels = 29;
    static constexpr int kNumZones = 30;
    static constexpr int kPlayedVoicesInst = 31;
    static constexpr int kPlayedVoicesTotal = 32;
    static constexpr int kPolyId = 33;
    static constexpr int kPolyAt = 34;
    static constexpr int kPolyAtNum = 35;
    static constexpr int kRpnAddress = 36;
    static constexpr int kRpnValue = 37;
    static constexpr int kSignatureDenom = 38;
    static constexpr int kSignatureNum = 39;
    static constexpr int kCount = 40;

    // Sizes of the array variables.
    static constexpr int kControllerSlots = 197; // CC and CC_TOUCHED: controllers, pitch bend, pressure
    static constexpr int kKeys = 128;
    static constexpr int kPitchClasses = 12;

    BuiltinVariables();
    BuiltinVariables(const BuiltinVariables&) = delete;
    BuiltinVariables& operator=(const BuiltinVariables&) = delete;

    Variable& operator[](int index) { return variables[index]; }
    const Variable& operator[](int index) const { return variables[index]; }
    Variable* get(int index) { return index >= 0 && index < kCount ? &variables[index] : nullptr; }

    // Exact lookup by either of a variable's names; length -1 means up to the terminator. Callers
    // strip a leading '$' or '%'. nullptr when no built-in variable has that name.
    Variable* find(const char* name, int length = -1);

    // The second name of variable `index` (nullptr when it has none).
    static const char* secondName(int index);

    // Sets every value to 0, except "POLY ID", which takes the spare slot used outside note callbacks
    // (so that polyphonic arrays declared in "on init" get their full size).
    void clear();

private:
    Variable variables[kCount];
};
