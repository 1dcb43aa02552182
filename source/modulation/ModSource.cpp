#include "ModSource.h"

#include "ModRouting.h"

ModSource::ModSource(Module* parent) : Module(parent) {}

bool ModSource::acceptsChild(int index, const Module* child) const
{
    return index == kModRoutings && dynamic_cast<const ModRouting*>(child) != nullptr;
}
