/*
 * Maps a member name to a constructor through one constant table. createFilter compares the name
 * with each entry in table order and calls the matching entry's creator, which allocates that type
 * with new and passes it the parent. Names must match exactly and case matters, so "lp12" finds
 * nothing. The caller receives a heap object and is left to own it.
 */
#include "filters/Filter.h"

#include "filters/FilterAnalogOsc.h"
#include "filters/FilterBP6.h"
#include "filters/FilterComb.h"
#include "filters/FilterDamping.h"
#include "filters/FilterDownmix.h"
#include "filters/FilterEQ.h"
#include "filters/FilterEnvFollower.h"
#include "filters/FilterFMOsc.h"
#include "filters/FilterFreqShifter.h"
#include "filters/FilterGain.h"
#include "filters/FilterHP12.h"
#include "filters/FilterHP6.h"
#include "filters/FilterLP12.h"
#include "filters/FilterLP24.h"
#include "filters/FilterLP6.h"
#include "filters/FilterLadder.h"
#include "filters/FilterLimiter.h"
#include "filters/FilterLoFi.h"
#include "filters/FilterMS12.h"
#include "filters/FilterMatrix.h"
#include "filters/FilterModWaveform.h"
#include "filters/FilterMultiMode.h"
#include "filters/FilterPhaseMod.h"
#include "filters/FilterSampleOsc.h"
#include "filters/FilterSend.h"
#include "filters/FilterShaper.h"
#include "filters/FilterShelf.h"
#include "filters/FilterSineOsc.h"
#include "filters/FilterStateVariable.h"
#include "filters/FilterSuperOsc.h"
#include "filters/FilterTimestretch.h"
#include "filters/FilterWavetableOsc.h"

#include <cstring>

namespace
{
// Each member type gets its own instantiation, which gives the table a plain function pointer per
// member, all with the same signature.
template <typename T>
Module* make(Module* parent)
{
    return new T(parent);
}

// A name paired with its creator; the names are the keys that createFilter searches.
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
    // A null name returns null before strcmp could read it.
    if (member == nullptr)
        return nullptr;
    // This is a linear scan, so if two entries had the same name the first one would win.
    for (const FilterMember& m : kMembers)
        if (std::strcmp(member, m.name) == 0)
            return m.create(parent);
    // An unknown name also yields null, so callers must check the result.
    return nullptr;
}
