#include "modulation/Condition.h"

#include "state/RenderServices.h"

Condition::Condition(Module* parent) : Module(parent) {}

void Condition::setParameter(int index, ParamValue& value)
{
    Module::setParameter(index, value);
    readRows();
    if (kind == kAlternate || kind == kRandom)
        rangeHigh = rangeLow;
    if (kind >= 128)
        notifyRangesChanged();
}

// The instrument-wide condition ranges (keyswitch span, highest alternate position, random
// numbering) are recalculated by the instrument that owns this condition.
void Condition::notifyRangesChanged()
{
    if (services != nullptr)
        services->requestConditionRecalc();
}
