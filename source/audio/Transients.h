#pragma once

#include <cstdint>
#include <vector>

// Onset search over a mono signal, for slicing user samples into hits.
//
// Returns a slice list: the slice count n, n slice start frames (the first always 0), the end frame
// (count), -1; or an empty vector when nothing is found (a signal not longer than one analysis frame,
// or without clear onsets). Streaming thread; allocates.
std::vector<int32_t> findTransients(const float* frames, int count, float sampleRate, int* unused = nullptr);

// Analysis frame size for a sample rate: 2048 at 32..64 kHz, doubled per octave above (at most 8192),
// halved per octave below (at least 128). The hop is half of it.
int transientFrameSize(float sampleRate);
