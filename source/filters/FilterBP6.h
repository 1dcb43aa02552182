#pragma once

#include "filters/FilterTwoPole.h"

// Two-pole band-pass: the two-pole filter's band output (gain 1 / damping at the cutoff).
class FilterBP6 : public TwoPoleFilter
{
public:
    explicit FilterBP6(Module* parent);
};
