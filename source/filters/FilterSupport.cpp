#include "filters/FilterSupport.h"

#include "audio/Bus.h"

namespace FilterSupport
{
void addToBus(Bus* bus, int ch, int offset, const float* src, int n, float gain, float step)
{
    if (bus == nullptr || ch < 0 || ch >= bus->numChannels || bus->channels[ch] == nullptr || n <= 0 || offset < 0)
        return;
    // Busses over the host's buffers report no capacity of their own; the engine never hands them
    // more than a block.
    if (bus->capacity() > 0 && offset + n > bus->capacity())
        return;
    const uint32_t bit = 1u << ch;
    float* dst = bus->channels[ch] + offset;
    if ((bus->activeMask & bit) != 0)
        VectorMath::mix(dst, src, n, gain, step);
    else
    {
        VectorMath::copy(dst, src, n, gain, step);
        bus->activeMask |= bit;
    }
}
} // namespace FilterSupport
