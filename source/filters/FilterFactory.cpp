#include "Filter.h"

#include "FilterAnalogOsc.h"
#include "FilterBP6.h"
#include "FilterComb.h"
#include "FilterDamping.h"
#include "FilterDownmix.h"
#include "FilterEQ.h"
#include "FilterEnvFollower.h"
#include "FilterFMOsc.h"
#include "FilterFreqShifter.h"
#include "FilterGain.h"
#include "FilterHP12.h"
#include "FilterHP6.h"
#include "FilterLP12.h"
#include "FilterLP24.h"
#include "FilterLP6.h"
#include "FilterLadder.h"
#include "FilterLimiter.h"
#include "FilterLoFi.h"
#include "FilterMS12.h"
#include "FilterMatrix.h"
#include "FilterModWaveform.h"
#include "FilterMultiMode.h"
#include "FilterPhaseMod.h"
#include "FilterSampleOsc.h"
#include "FilterSend.h"
#include "FilterShaper.h"
#include "FilterShelf.h"
#include "FilterSineOsc.h"
#include "FilterStateVariable.h"
#include "FilterSuperOsc.h"
#include "FilterTimestretch.h"
#include "FilterWavetableOsc.h"

#include <cstring>

namespace
{
template <typename T>
Module* make(Module* parent)
{
    return new T(parent);
}

struct FilterMember
{
    const char* name;
    Module* (*create)(Module* parent);
};

// Every member of the family by the text that follows "Filter" in its type name.
constexpr FilterMember kMembers[] = {
    {"LP12", &make<FilterLP12>},
    {"LP24", &make<FilterLP24>},
    {"LP6", &make<FilterLP6>},
    {"EQ", &make<FilterEQ>},
    {"Ladder", &make<FilterLadder>},
    {"MS12", &make<FilterMS12>},
    {"StateVariable", &make<FilterStateVariable>},
    {"HP12", &make<FilterHP12>},
    {"HP6", &make<FilterHP6>},
    {"BP6", &make<FilterBP6>},
    {"Comb", &make<FilterComb>},
    {"Gain", &make<FilterGain>},
    {"Send", &make<FilterSend>},
    {"Damping", &make<FilterDamping>},
    {"Downmix", &make<FilterDownmix>},
    {"EnvFollower", &make<FilterEnvFollower>},
    {"FreqShifter", &make<FilterFreqShifter>},
    {"Limiter", &make<FilterLimiter>},
    {"LoFi", &make<FilterLoFi>},
    {"Matrix", &make<FilterMatrix>},
    {"ModWaveform", &make<FilterModWaveform>},
    {"MultiMode", &make<FilterMultiMode>},
    {"PhaseMod", &make<FilterPhaseMod>},
    {"Shaper", &make<FilterShaper>},
    {"Shelf", &make<FilterShelf>},
    {"AnalogOsc", &make<FilterAnalogOsc>},
    {"FMOsc", &make<FilterFMOsc>},
    {"SampleOsc", &make<FilterSampleOsc>},
    {"SineOsc", &make<FilterSineOsc>},
    {"SuperOsc", &make<FilterSuperOsc>},
    {"Timestretch", &make<FilterTimestretch>},
    {"WavetableOsc", &make<FilterWavetableOsc>},
};
} // namespace

Module* createFilter(const char* member, Module* parent)
{
    if (member == nullptr)
        return nullptr;
    for (const FilterMember& m : kMembers)
        if (std::strcmp(member, m.name) == 0)
            return m.create(parent);
    return nullptr;
}
