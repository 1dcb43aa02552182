#pragma once

#include <cstdint>
#include <vector>

// The frame ranges a sample keeps resident, built range by range: a range joins the first region (newest
// first) that contains it, overlaps it or lies at most `gap` frames from it; otherwise it becomes a new
// region at the head. join() then merges regions that came near each other.
struct PreloadRanges
{
    struct Range
    {
        int64_t first;
        int64_t end; // exclusive
    };

    explicit PreloadRanges(int64_t gapFrames) : gap(gapFrames) {}

    void add(int64_t first, int64_t end);
    void join();

    int64_t gap;
    std::vector<Range> ranges; // newest first
};
