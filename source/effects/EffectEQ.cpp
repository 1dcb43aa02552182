#include "EffectEQ.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectEQ"),
    linear("Low Gain", "dB", -20, 0.5, 20),
    frequency("Low Freq", "Hz", 50, 0.25, 800),
    linear("Mid 1 Gain", "dB", -20, 0.5, 20),
    frequency("Mid 1 Freq", "Hz", 40, 0.5, 16000),
    squared("Mid 1 Width", "oct", 0.333, 0.5, 3),
    linear("Mid 2 Gain", "dB", -20, 0.5, 20),
    frequency("Mid 2 Freq", "Hz", 40, 0.6902, 16000),
    squared("Mid 2 Width", "oct", 0.333, 0.5, 3),
    linear("High Gain", "dB", -20, 0.5, 20),
    frequency("High Freq", "kHz", 1, 0.75, 16),
    linear("Output", "dB", -20, 0.5, 20),
    linear("Low Contour", "%", 0, 0, 100),
    linear("High Contour", "%", 0, 0, 100),
    choice("Type", "I|II", 0),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectEQ::kLowGain, "Low Gain"},
                                 {EffectEQ::kLowFreq, "Low Freq"},
                                 {EffectEQ::kMid1Gain, "Mid 1 Gain"},
                                 {EffectEQ::kMid1Freq, "Mid 1 Freq"},
                                 {EffectEQ::kMid1Width, "Mid 1 Width"},
                                 {EffectEQ::kMid2Gain, "Mid 2 Gain"},
                                 {EffectEQ::kMid2Freq, "Mid 2 Freq"},
                                 {EffectEQ::kMid2Width, "Mid 2 Width"},
                                 {EffectEQ::kHighGain, "High Gain"},
                                 {EffectEQ::kHighFreq, "High Freq"},
                                 {EffectEQ::kOutput, "Output"},
                                 {EffectEQ::kLowContour, "Low Contour"},
                                 {EffectEQ::kHighContour, "High Contour"},
                                 {EffectEQ::kType, "Type"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectEQ::EffectEQ(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectEQ::parameterTable()
{
    return kTable;
}
