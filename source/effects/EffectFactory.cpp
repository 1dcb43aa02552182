#include "Effect.h"

#include "EffectBeatCutter.h"
#include "EffectBusCompressor.h"
#include "EffectChorus.h"
#include "EffectCompressor.h"
#include "EffectConvolution.h"
#include "EffectCrossover.h"
#include "EffectDelay.h"
#include "EffectDistortion.h"
#include "EffectEQ.h"
#include "EffectEnvelopeFollower.h"
#include "EffectFilter.h"
#include "EffectFlanger.h"
#include "EffectFreqShifter.h"
#include "EffectGrainPitch.h"
#include "EffectGrunge.h"
#include "EffectGuitarAmps.h"
#include "EffectIsolatorEQ.h"
#include "EffectLimiter.h"
#include "EffectLoFi.h"
#include "EffectMasterFilter.h"
#include "EffectMultiDistortion.h"
#include "EffectMultiTapDelay.h"
#include "EffectMultiband.h"
#include "EffectNonLinearReverb.h"
#include "EffectPan.h"
#include "EffectPhaser.h"
#include "EffectReverb.h"
#include "EffectRotary.h"
#include "EffectSaturation.h"
#include "EffectSend.h"
#include "EffectSubBass.h"
#include "EffectTransient.h"
#include "EffectTremoloPan.h"
#include "EffectVocoder.h"
#include "EffectWidth.h"

#include <cstring>

namespace
{
struct Member
{
    const char* name;
    Module* (*create)(Module* parent);
};

template <typename T>
Module* make(Module* parent)
{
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

Module* createEffect(const char* member, Module* parent)
{
    if (member == nullptr)
        return nullptr;
    for (const Member& m : kMembers)
        if (std::strcmp(m.name, member) == 0)
            return m.create(parent);
    return nullptr;
}
