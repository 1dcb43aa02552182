#pragma once

#include "filters/FilterComb.h"

// Processes exactly as the comb filter, with the same rows, under its own type name.
class FilterPhaseMod : public FilterComb
{
public:
    explicit FilterPhaseMod(Module* parent);
};
