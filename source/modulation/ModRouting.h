#pragma once

#include "state/Module.h"

#include <atomic>
#include <string>
#include <vector>

// A modulation routing: takes one source value per voice, optionally shapes it through a curve,
// smooths it and adds it to (or multiplies it into) one destination of its owner.
//
// The destinations depend on the owner: a group offers its four voice values plus "Custom" (an input
// of one of its modulation sources, named by "Custom Dest"); a modulation source offers its own inputs
// followed by its modulatable rows; a filter offers its modulatable rows. A modulatable row is a
// normalized row or one flagged as modulation destination. Because "Dest" names and the "Depth"
// display differ per owner, every routing keeps its own copy of the parameter table.
class ModRouting : public Module
{
public:
    static constexpr int kActive = 1;
    static constexpr int kSource = 2;
    static constexpr int kCC = 3;
    static constexpr int kInvert = 4;
    static constexpr int kDepth = 5;
    static constexpr int kSmooth = 6;
    static constexpr int kDest = 7;
    static constexpr int kCurveActive = 8;
    static constexpr int kCurve = 9;
    static constexpr int kUseMidiChannel = 10;
    static constexpr int kCustomDest = 11;

    static constexpr int kCurvePoints = 128;

    // Values of "Source" that the routing itself treats specially.
    static constexpr int kSourcePitchBend = 3;
    static constexpr int kSourceMod1 = 18; // "Mod n" is the group's n-th modulation source

    // "Dest" of a routing owned by a group.
    enum GroupDest
    {
        DestVolume = 0,
        DestPan = 1,
        DestTune = 2,
        DestSampleStart = 3,
        DestCustom = 4
    };

    // "Custom Dest": low byte the input inside the source, second byte the source's number (from 1).
    static constexpr int kCustomDestMultiply = 0x40000;
    static constexpr int kCustomDestSourceInput = 0x80000;

    // The longest destination list text; names that would not fit are left out from there on.
    static constexpr size_t kMaxDestText = 127;

    enum class Owner
    {
        Group, // also used without an owner
        Source,
        Filter
    };

    explicit ModRouting(Module* parent);

    void setParameter(int index, ParamValue& value) override;

    // Rebuilds the destination list from the current owner, for a routing that changed owners after
    // it was created. The owner's table must be complete.
    void refreshDestinations();

    Owner getOwnerKind() const { return ownerKind; }
    // Number of leading "Dest" options that are inputs of the owning modulation source.
    int getNumSourceInputs() const { return numSourceInputs; }
    // The owner's row that "Dest" names, or -1 (a group destination or a source input).
    int getDestinationRow() const;
    // The owner's row behind "Dest" option `dest`, or -1.
    int destinationRowOf(int dest) const;

    // Derived amount, kept current on the message thread and read by the voices at note start:
    // a = ±Depth² (negative with "Invert"), 0 while inactive. A multiplying destination scales by
    // value·a + getMultiplyOffset().
    double getAmount() const { return amount.load(std::memory_order_relaxed); }
    double getMultiplyOffset() const { return multiplyOffset.load(std::memory_order_relaxed); }
    bool isMultiplicative() const { return multiplicative.load(std::memory_order_relaxed); }
    // Whether "Dest" is a pitch destination (group "Tune", a filter's "Tune" or "Cutoff"). A Pitch Bend
    // routing there is scaled by the instrument's pitch bend range when a voice uses it.
    bool isPitchDestination() const { return pitchDestination.load(std::memory_order_relaxed); }

private:
    void buildDestinations();
    void updateDepthDisplay();
    void updateAmount();

    // This routing's copy of the table; Module points at it, so it never changes size after
    // initParams. Rewritten texts live in the strings below.
    std::vector<Param> rows;
    std::string destOptions;
    // Per "Dest" option the owner's row, -1 for group destinations and source inputs.
    std::vector<int> destRows;
    Owner ownerKind = Owner::Group;
    int numSourceInputs = 0;

    std::atomic<double> amount{0.0};
    std::atomic<double> multiplyOffset{1.0};
    std::atomic<bool> multiplicative{false};
    std::atomic<bool> pitchDestination{false};
};
