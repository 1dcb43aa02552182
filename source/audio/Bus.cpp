/*
 * Bus storage and gain-gliding mixing, plus the scalar VectorMath loops behind them. An owned bus
 * carves all its channels from one zero-initialised array, while a bus over host buffers only
 * stores the pointers. mix decides per channel by the destination's mask: an active channel is
 * added to, and an inactive one is overwritten and marked active.
 */
#include "audio/Bus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Bus::Bus(int numChannels_, int samples_)
    : numChannels(std::clamp(numChannels_, 0, kMaxChannels)), samples(std::max(samples_, 0))
{
    // Round each channel up to 4 floats so that every channel starts 16-byte aligned.
    int stride = (samples + 3) & ~3;
    // The 4 spare floats let base move up to 3 floats forward to a 16-byte boundary; e.g. 2
    // channels of 101 samples give stride 104 and 104 * 2 + 4 = 212 floats.
    size_t total = static_cast<size_t>(stride) * static_cast<size_t>(numChannels) + 4;
    memory = std::make_unique<float[]>(total); // zero-initialised
    float* base = memory.get();
    while ((reinterpret_cast<uintptr_t>(base) & 15u) != 0)
        ++base;
    for (int c = 0; c < numChannels; ++c)
        channels[c] = base + static_cast<size_t>(stride) * static_cast<size_t>(c);
}

// samples stays 0 here, so capacity() is 0 and ownsMemory() is false for a bus over host buffers.
Bus::Bus(float** external, int numChannels_) : numChannels(std::clamp(numChannels_, 0, kMaxChannels))
{
    for (int c = 0; c < numChannels; ++c)
        channels[c] = external[c];
    activeMask = numChannels >= 32 ? 0xffffffffu : ((1u << numChannels) - 1u);
}

Bus::~Bus() = default;

void Bus::clear(int n)
{
    for (int c = 0; c < numChannels; ++c)
        if ((activeMask & (1u << c)) != 0 && channels[c] != nullptr)
            VectorMath::clear(channels[c], n);
    activeMask = 0;
}

bool Bus::isSilent(int n, float threshold) const
{
    for (int c = 0; c < numChannels; ++c)
        if ((activeMask & (1u << c)) != 0 && VectorMath::peakLevel(channels[c], n) > threshold)
            return false;
    return true;
}

float Bus::peakLevel(int n) const
{
    float peak = 0;
    for (int c = 0; c < numChannels; ++c)
        if ((activeMask & (1u << c)) != 0)
            peak = std::max(peak, VectorMath::peakLevel(channels[c], n));
    return peak;
}

float Bus::glideGain(float& gain, float target, int n, float& step)
{
    step = 0.0f;
    if (std::fabs(target - gain) > 0.001f)
    {
        const float start = gain;
        // step is 1/640 of the gap at the block's start and is held for the whole block; e.g. gain
        // 0, target 1 and n 64 give step 1/640 and end the block at gain 0.1.
        step = (target - gain) / 640.0f;
        gain += step * static_cast<float>(n);
        return start;
    }
    // Within 0.001 the gain snaps to target with step 0, which lets copy and mix take their fast
    // paths.
    gain = target;
    return target;
}

void Bus::mix(Bus* dst, int offset, int n, float& gain, float target) const
{
    // With both gains zero, for example, there is nothing to add, and dst's mask stays as it is.
    if (dst == nullptr || gain + target == 0.0f)
        return;
    float step = 0.0f;
    const float start = glideGain(gain, target, n, step);
    int channelsToMix = std::min(numChannels, dst->numChannels);
    for (int c = 0; c < channelsToMix; ++c)
    {
        uint32_t bit = 1u << c;
        if ((activeMask & bit) == 0)
            continue;
        if ((dst->activeMask & bit) != 0)
        {
            VectorMath::mix(dst->channels[c] + offset, channels[c], n, start, step);
        }
        else
        {
            // An inactive channel's contents are not read; it is overwritten, then marked so that
            // later sources add into it.
            VectorMath::copy(dst->channels[c] + offset, channels[c], n, start, step);
            dst->activeMask |= bit;
        }
    }
}

namespace VectorMath
{
void copy(float* dst, const float* src, int n, float gain, float step)
{
    if (step == 0.0f && gain == 1.0f)
    {
        std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    if (step == 0.0f && gain == 0.0f)
    {
        clear(dst, n);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        dst[i] = src[i] * gain;
        gain += step;
    }
}

void mix(float* dst, const float* src, int n, float gain, float step)
{
    if (step == 0.0f && gain == 0.0f)
        return;
    if (step == 0.0f && gain == 1.0f)
    {
        for (int i = 0; i < n; ++i)
            dst[i] += src[i];
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        dst[i] += src[i] * gain;
        gain += step;
    }
}

void clear(float* dst, int n)
{
    std::memset(dst, 0, sizeof(float) * static_cast<size_t>(n));
}

float peakLevel(const float* src, int n)
{
    float peak = 0;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(src[i]));
    return peak;
}
} // namespace VectorMath
