#pragma once

#include "filters/FilterTwoPole.h"

// Two-pole high-pass: the two-pole filter's high-pass output.
class FilterHP12 : public TwoPoleFilter
{
public:
    explicit FilterHP12(Module* parent);
};
