#pragma once

// The building blocks shared by voice filters, modulation sources and effects: one copy of each
// formula. Everything here is allocation-free and safe on the audio thread, except DelayLine::allocate,
// which runs when audio is initialised. The parts, each including the one before it:
//   DspLaws.h     constants and the laws of normalized rows
//   DspFilters.h  one-pole, state-variable, allpass, crossover, detectors, half-band decimator
//   DspRamps.h    glides and ramps, mix laws, tails, delay times
//   DspShapers.h  delay line, shapers and degraders, windows, random numbers, denormal scope

#include "audio/DspShapers.h"
