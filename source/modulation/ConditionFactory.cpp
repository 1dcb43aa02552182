#include "modulation/Condition.h"

#include "modulation/ConditionAlternate.h"
#include "modulation/ConditionController.h"
#include "modulation/ConditionKeyswitch.h"
#include "modulation/ConditionRandom.h"

Module* createCondition(const char* member, Module* parent)
{
    // Only the first letter of the member counts, so "ConditionAlt" still names an alternate.
    if (member == nullptr)
        return nullptr;
    switch (member[0])
    {
    case 'A':
        return new ConditionAlternate(parent);
    case 'C':
        return new ConditionController(parent);
    case 'K':
        return new ConditionKeyswitch(parent);
    case 'R':
        return new ConditionRandom(parent);
    default:
        return nullptr;
    }
}
