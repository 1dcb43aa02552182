#include "EffectMasterFilter.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectMasterFilter"),
    linear("Cutoff", nullptr, -100, 0.5, 100),
    linear("Low Reso", "%", 0, 0, 100),
    linear("Low Reso Track", "%", -100, 0.5, 100),
    linear("High Reso", "%", 0, 0, 100),
    linear("High Reso Track", "%", -100, 0.5, 100),
    linear("Low Boost", "dB", 0, 0, 12),
    linear("Low Freq", "Hz", 40, 0.333, 160),
    linear("High Boost", "dB", 0, 0, 12),
    frequency("High Freq", "kHz", 1, 0.6, 8),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectMasterFilter::kCutoff, "Cutoff"},
                                 {EffectMasterFilter::kLowReso, "Low Reso"},
                                 {EffectMasterFilter::kLowResoTrack, "Low Reso Track"},
                                 {EffectMasterFilter::kHighReso, "High Reso"},
                                 {EffectMasterFilter::kHighResoTrack, "High Reso Track"},
                                 {EffectMasterFilter::kLowBoost, "Low Boost"},
                                 {EffectMasterFilter::kLowFreq, "Low Freq"},
                                 {EffectMasterFilter::kHighBoost, "High Boost"},
                                 {EffectMasterFilter::kHighFreq, "High Freq"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectMasterFilter::EffectMasterFilter(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectMasterFilter::parameterTable()
{
    return kTable;
}
