#pragma once

#include "modulation/ModSource.h"

// A free curve of up to 17 segments drawn in an editor. The "Curve" row packs the whole segment
// list: element 0 the segment count, 1 the loop start, 2 the loop end, then (level, time, curve)
// per segment.
class ModSourceCustom : public ModSource
{
public:
    static constexpr int kSync = 3;
    static constexpr int kCurve = 4;

    static constexpr int kMaxSegments = 17;
    static constexpr int kCurveHeader = 3;
    static constexpr int kCurveElements = kCurveHeader + 3 * kMaxSegments; // 54

    // Input slots: 0 "Intensity", 1 "Rate", then "Level n" at 2n and "Time n" at 2n + 1 (n = 1..4)
    // for the first four points.
    static constexpr int kInputPoints = 4;

    explicit ModSourceCustom(Module* parent);

    const char* getInputNames() const override
    {
        return "Intensity|Rate|Level 1|Time 1|Level 2|Time 2|Level 3|Time 3|Level 4|Time 4";
    }

protected:
    void buildShape(ModShape& out) const override;
};
