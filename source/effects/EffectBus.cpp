#include "EffectBus.h"

#include "Effect.h"

namespace
{
const Param kEffectBusTable[] = {
    paramModuleName("EffectBus"),
    paramString("Name"),
    paramRow("Volume", Param::Normalized, -100, 0.629960525, 12.04, Param::kDisplayVolume, "dB"),
    paramRow("Output", Param::Integer, -999, 0, 999, Param::kDisplayOutput),
    paramModuleList("Effects", Param::kNeedsLock),
    paramEnd(),
};
} // namespace

EffectBus::EffectBus(Module* parent) : Module(parent)
{
    initParams(kEffectBusTable, nullptr, true);
}

bool EffectBus::acceptsChild(int index, const Module* child) const
{
    return index == kEffects && dynamic_cast<const Effect*>(child) != nullptr;
}

void EffectBus::initAudio(Context* newContext)
{
    if (newContext != nullptr)
        context = newContext;
    input.clear(Bus::kBlockSamples);
    sleeping = true;
    for (int i = 0; i < getCount(kEffects); ++i)
        if (auto* effect = dynamic_cast<Effect*>(getChild(kEffects, i)))
            effect->initAudio(context);
}
