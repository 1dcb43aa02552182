/*
 * Turns a member name such as "ADSR" or "LFO" into a newly created modulation source of that type
 * for the given parent, or nullptr when the name is null or unknown.
 */
#include "modulation/ModSource.h"

#include "modulation/ModSourceADSR.h"
#include "modulation/ModSourceCustom.h"
#include "modulation/ModSourceLFO.h"
#include "modulation/ModSourceStepSeq.h"

#include <cstring>

Module* createModSource(const char* member, Module* parent)
{
    // Checked first, because strcmp needs a valid string.
    if (member == nullptr)
        return nullptr;
    if (std::strcmp(member, "ADSR") == 0)
        return new ModSourceADSR(parent);
    if (std::strcmp(member, "Custom") == 0)
        return new ModSourceCustom(parent);
    if (std::strcmp(member, "LFO") == 0)
        return new ModSourceLFO(parent);
    if (std::strcmp(member, "StepSeq") == 0)
        return new ModSourceStepSeq(parent);
    // Names must match exactly, case included.
    return nullptr;
}
