#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

class Filter;

// The per-voice record of one entry of a group's filter chain: the owning filter, the block of
// modulated parameter values that the voice's modulation writes before each render (one slot per
// modulatable row of the filter, in row order), and the filter's own running state.
//
// A filter keeps its running state in a struct of its own, placed in `storage` with state<T>(); the
// static_assert in state<T>() keeps every such struct within the fixed size, so a voice never
// allocates for its filters.
struct FilterState
{
    static constexpr int kMaxParams = 32;
    static constexpr int kStorageBytes = 1024;
    static constexpr int kMaxChannels = 8;

    Filter* owner = nullptr;
    float params[kMaxParams] = {};
    alignas(16) unsigned char storage[kStorageBytes] = {};

    template <typename T> T& state()
    {
        static_assert(sizeof(T) <= kStorageBytes, "the filter's state does not fit FilterState");
        static_assert(alignof(T) <= 16, "the filter's state needs more alignment than FilterState gives");
        static_assert(std::is_trivially_copyable<T>::value, "filter states are plain data");
        return *reinterpret_cast<T*>(storage);
    }
    // Clears the running state (init does this before a filter starts on a voice).
    void clearState() { std::memset(storage, 0, sizeof(storage)); }
    void clearParams() { std::memset(params, 0, sizeof(params)); }
};
