#pragma once

#include "audio/Bus.h"

#include <cstdint>

// Channels 0 and 1 of a bus as the stereo effects use them. A channel whose active bit is clear holds
// nothing valid, so an effect that writes into it clears it first and sets the bit.
namespace StereoChannels
{
constexpr uint32_t kLeft = 1u;
constexpr uint32_t kRight = 2u;
constexpr uint32_t kBoth = kLeft | kRight;

inline bool inputActive(const Bus* bus)
{
    return bus->numChannels >= 2 && (bus->activeMask & kBoth) != 0;
}

// Makes the channels in `mask` writable: an inactive one is zeroed and marked active.
inline void claim(Bus* bus, int n, uint32_t mask = kBoth)
{
    for (int c = 0; c < 2; ++c)
    {
        const uint32_t bit = 1u << c;
        if ((mask & bit) != 0 && (bus->activeMask & bit) == 0)
        {
            VectorMath::clear(bus->channels[c], n);
            bus->activeMask |= bit;
        }
    }
}

// Drops channels 0 and 1 (zeroed, bits cleared): the effect has nothing left to say.
inline void release(Bus* bus, int n)
{
    for (int c = 0; c < 2; ++c)
    {
        const uint32_t bit = 1u << c;
        if ((bus->activeMask & bit) != 0)
        {
            VectorMath::clear(bus->channels[c], n);
            bus->activeMask &= ~bit;
        }
    }
}

// True when either channel holds a sample above the tail counter's audible level.
inline bool audible(const Bus* bus, int n, float level = 0.000001f)
{
    for (int c = 0; c < 2; ++c)
        if ((bus->activeMask & (1u << c)) != 0)
            for (int i = 0; i < n; ++i)
                if (bus->channels[c][i] > level || bus->channels[c][i] < -level)
                    return true;
    return false;
}
} // namespace StereoChannels
