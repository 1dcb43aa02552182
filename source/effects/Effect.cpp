#include "Effect.h"

#include "EffectMod.h"

Effect::Effect(Module* parent) : Module(parent) {}

void Effect::initAudio(Context* newContext)
{
    if (newContext != nullptr)
        context = newContext;
    firstRender = -1;
}

void Effect::renderAudio(Bus*, int) {}

bool Effect::acceptsChild(int index, const Module* child) const
{
    return index == kEffectMods && dynamic_cast<const EffectMod*>(child) != nullptr;
}
