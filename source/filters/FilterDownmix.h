/*
 * Declares the downmix filter's row constants: smoothing, smooth start, an adjacent L/R weight
 * pair for each of eight inputs at rows 5 to 20, then the bus row. The implementation finds input
 * k's pair at kCh1L + 2k and kCh1R + 2k, so the pairs must stay adjacent, in channel order and
 * matched to the table.
 */
#pragma once

#include "filters/Filter.h"

// Mixes up to eight voice channels into two, or sends the mix to an effect bus.
class FilterDownmix : public Filter
{
public:
    static constexpr int kSmoothing = 3;
    static constexpr int kSmoothStart = 4;
    static constexpr int kCh1L = 5;
    static constexpr int kCh1R = 6;
    static constexpr int kCh2L = 7;
    static constexpr int kCh2R = 8;
    static constexpr int kCh3L = 9;
    static constexpr int kCh3R = 10;
    static constexpr int kCh4L = 11;
    static constexpr int kCh4R = 12;
    static constexpr int kCh5L = 13;
    static constexpr int kCh5R = 14;
    static constexpr int kCh6L = 15;
    static constexpr int kCh6R = 16;
    static constexpr int kCh7L = 17;
    static constexpr int kCh7R = 18;
    static constexpr int kCh8L = 19;
    static constexpr int kCh8R = 20;
    static constexpr int kToBus = 21;

    explicit FilterDownmix(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
};
