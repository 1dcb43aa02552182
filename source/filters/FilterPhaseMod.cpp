/*
 * Builds a comb filter over the phase-mod row table, adding no processing.
 */
#include "filters/FilterPhaseMod.h"

FilterPhaseMod::FilterPhaseMod(Module* parent) : FilterComb(parent, FilterComb::phaseModTable()) {}
