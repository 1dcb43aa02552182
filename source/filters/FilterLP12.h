#pragma once

#include "filters/FilterTwoPole.h"

// Two-pole low-pass: a zero-delay-feedback state-variable filter per channel.
class FilterLP12 : public TwoPoleFilter
{
public:
    explicit FilterLP12(Module* parent);
};
