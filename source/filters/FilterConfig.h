#pragma once

// Fixed sizes of the filter family.

// The comb filter's delay line: 12802 floats of per-voice scratch memory (two channels interleaved).
constexpr int kCombLineFloats = 12802;
constexpr int kCombScratchBytes = kCombLineFloats * 4;

// Per-voice scratch memory that holds the time-stretcher's phase vocoder.
constexpr int kTimestretchScratchBytes = 69744;

static_assert(kCombScratchBytes == 51208, "the comb line is sized in bytes by the voice pool");
