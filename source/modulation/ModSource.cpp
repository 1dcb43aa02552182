#include "modulation/ModSource.h"

#include "modulation/ModRouting.h"

ModSource::ModSource(Module* parent) : Module(parent) {}

bool ModSource::acceptsChild(int index, const Module* child) const
{
    return index == kModRoutings && dynamic_cast<const ModRouting*>(child) != nullptr;
}

void ModSource::setParameter(int index, ParamValue& value)
{
    Module::setParameter(index, value);
    // The routings list and the name change nothing in the shape; every other row may.
    if (index != kModRoutings && index != kName)
        shapeChanged();
}

void ModSource::shapeChanged()
{
    ModShape next;
    buildShape(next);
    shape = next;
    bumpChangeCount();
}
