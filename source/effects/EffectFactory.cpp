/*
 * Creates an effect object from a member name such as "Reverb". kMembers pairs each name with a
 * creation function, and createEffect scans it in order, calling the first entry whose name
 * matches. It returns the new object as a Module pointer, or nullptr when the name is null or
 * unknown.
 */
#include "effects/Effect.h"

#include "effects/EffectBeatCutter.h"
#include "effects/EffectBusCompressor.h"
#include "effects/EffectChorus.h"
#include "effects/EffectCompressor.h"
#include "effects/EffectConvolution.h"
#include "effects/EffectCrossover.h"
#include "effects/EffectDelay.h"
#include "effects/EffectDistortion.h"
#include "effects/EffectEQ.h"
#include "effects/EffectEnvelopeFollower.h"
#include "effects/EffectFilter.h"
#include "effects/EffectFlanger.h"
#include "effects/EffectFreqShifter.h"
#include "effects/EffectGrainPitch.h"
#include "effects/EffectGrunge.h"
#include "effects/EffectGuitarAmps.h"
#include "effects/EffectIsolatorEQ.h"
#include "effects/EffectLimiter.h"
#include "effects/EffectLoFi.h"
#include "effects/EffectMasterFilter.h"
#include "effects/EffectMultiDistortion.h"
#include "effects/EffectMultiTapDelay.h"
#include "effects/EffectMultiband.h"
#include "effects/EffectNonLinearReverb.h"
#include "effects/EffectPan.h"
#include "effects/EffectPhaser.h"
#include "effects/EffectReverb.h"
#include "effects/EffectRotary.h"
#include "effects/EffectSaturation.h"
#include "effects/EffectSend.h"
#include "effects/EffectSubBass.h"
#include "effects/EffectTransient.h"
#include "effects/EffectTremoloPan.h"
#include "effects/EffectVocoder.h"
#include "effects/EffectWidth.h"

#include <cstring>

namespace
{
// One table entry: the exact name to match and the function that builds that effect type.
struct Member
{
    const char* name;
    // A plain function pointer to an instance of make, so kMembers can be a constexpr array that
    // holds no objects.
    Module* (*create)(Module* parent);
};

template <typename T>
Module* make(Module* parent)
{
    // The object is allocated with new and belongs to whoever calls createEffect; it is passed
    // back through the base Module pointer.
    return new T(parent);
}

// Every member of the effect family by the name that follows "Effect" in its type name.
constexpr Member kMembers[] = {
    {"BeatCutter", make<EffectBeatCutter>},
    {"BusCompressor", make<EffectBusCompressor>},
    {"Chorus", make<EffectChorus>},
    {"Compressor", make<EffectCompressor>},
    {"Convolution", make<EffectConvolution>},
    {"Crossover", make<EffectCrossover>},
    {"Delay", make<EffectDelay>},
    {"Distortion", make<EffectDistortion>},
    {"EnvelopeFollower", make<EffectEnvelopeFollower>},
    {"EQ", make<EffectEQ>},
    {"Filter", make<EffectFilter>},
    {"Flanger", make<EffectFlanger>},
    {"FreqShifter", make<EffectFreqShifter>},
    {"GrainPitch", make<EffectGrainPitch>},
    {"Grunge", make<EffectGrunge>},
    {"GuitarAmps", make<EffectGuitarAmps>},
    {"IsolatorEQ", make<EffectIsolatorEQ>},
    {"Limiter", make<EffectLimiter>},
    {"LoFi", make<EffectLoFi>},
    {"MasterFilter", make<EffectMasterFilter>},
    {"Multiband", make<EffectMultiband>},
    {"MultiDistortion", make<EffectMultiDistortion>},
    {"MultiTapDelay", make<EffectMultiTapDelay>},
    {"NonLinearReverb", make<EffectNonLinearReverb>},
    {"Pan", make<EffectPan>},
    {"Phaser", make<EffectPhaser>},
    {"Reverb", make<EffectReverb>},
    {"Rotary", make<EffectRotary>},
    {"Saturation", make<EffectSaturation>},
    {"Send", make<EffectSend>},
    {"SubBass", make<EffectSubBass>},
    {"Transient", make<EffectTransient>},
    {"TremoloPan", make<EffectTremoloPan>},
    {"Width", make<EffectWidth>},
    {"Vocoder", make<EffectVocoder>},
};
} // namespace

// For example, "EQ" returns a new EffectEQ built with parent, while "eq" returns nullptr because
// the comparison is case-sensitive.
Module* createEffect(const char* member, Module* parent)
{
    // strcmp needs a valid string, so a null name is rejected before the scan.
    if (member == nullptr)
        return nullptr;
    // This is a linear scan with exact, case-sensitive matching, so table order only matters if a
    // name appears twice, where the first entry wins.
    for (const Member& m : kMembers)
        if (std::strcmp(m.name, member) == 0)
            return m.create(parent);
    // No entry matched, so nothing was allocated.
    return nullptr;
}
