/*
 * Merges frame ranges into the region list that PreloadRanges holds. add folds each range into the
 * first region near it, or pushes it at the head. join then keeps merging any two regions that
 * have come near each other until no pair is left.
 */
#include "audio/PreloadRanges.h"

#include <algorithm>

namespace
{
bool near(const PreloadRanges::Range& a, const PreloadRanges::Range& b, int64_t gap)
{
    // The gap between two half-open ranges, negative when they overlap: [0,100) and [150,200) give
    // max(-200, 50) = 50, so they count as near for a gap of 50.
    return std::max(a.first - b.end, b.first - a.end) <= gap;
}
} // namespace

void PreloadRanges::add(int64_t first, int64_t end)
{
    // An empty or inverted range is dropped and leaves the list unchanged.
    if (end <= first)
        return;
    Range range{first, end};
    for (Range& r : ranges)
    {
        if (near(r, range, gap))
        {
            r.first = std::min(r.first, range.first);
            r.end = std::max(r.end, range.end);
            return;
        }
    }
    ranges.insert(ranges.begin(), range);
}

void PreloadRanges::join()
{
    bool joined = true;
    while (joined)
    {
        joined = false;
        for (size_t i = 0; i < ranges.size() && !joined; ++i)
        {
            for (size_t j = i + 1; j < ranges.size(); ++j)
            {
                if (near(ranges[i], ranges[j], gap))
                {
                    ranges[i].first = std::min(ranges[i].first, ranges[j].first);
                    ranges[i].end = std::max(ranges[i].end, ranges[j].end);
                    // Erasing j shifts the vector, so the scan stops here and starts again from i
                    // = 0; the loop ends after a full pass merges nothing.
                    ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(j));
                    joined = true;
                    break;
                }
            }
        }
    }
}
