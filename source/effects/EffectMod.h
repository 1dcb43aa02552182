#pragma once

#include "../state/Module.h"

#include <string>
#include <vector>

// A modulator of one normalized parameter of its parent effect: a smoothed source value, optionally
// driving a step LFO, added to the parameter's own value.
class EffectMod : public Module
{
public:
    static constexpr int kActive = 1;
    static constexpr int kSource = 2;
    static constexpr int kCC = 3;
    static constexpr int kSmooth = 4;
    static constexpr int kLFO = 5;
    static constexpr int kSteps = 6;
    static constexpr int kStart = 7;
    static constexpr int kLength = 8;
    static constexpr int kRate = 9;
    static constexpr int kSync = 10;
    static constexpr int kRetrig = 11;
    static constexpr int kRandomize = 12;
    static constexpr int kRamp = 13;
    static constexpr int kRateMod = 14;
    static constexpr int kDepthMod = 15;
    static constexpr int kInvert = 16;
    static constexpr int kDepth = 17;
    static constexpr int kDest = 18;
    static constexpr int kMaxSteps = 128;

    // The "Dest" options are built from the parent effect's normalized rows when the modulator is
    // created, so every modulator owns a copy of the table.
    explicit EffectMod(Module* parent);

    // Row of the parent effect that option k of "Dest" names, or -1.
    int destinationRow(int option) const;

protected:
    int listLimit(int row) const override;

private:
    std::vector<Param> table;
    std::string destOptions;
    std::vector<int> destRows;
};
