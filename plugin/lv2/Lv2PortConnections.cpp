// The LV2 entry point of RH-FUNX, in front of JUCE's. Where a VST3 host keeps an output bus off, an LV2
// host leaves the bus's optional ports unconnected (connected to nothing) or hands them all one scratch
// buffer that it throws away (Ardour does so with every output a track does not use); JUCE's wrapper
// enables every bus and renders every port whatever the host connected. This entry point hands JUCE's
// plug-in descriptor to the host with its port connection and run functions wrapped: it watches where
// the host connects each output port and tells the processor, before each run, which output busses the
// host reads, so that what plays into an output nobody hears plays in the main mix instead. An output
// port is read when it has a buffer of its own: not none, and not one that another output port shares
// (of two ports in one buffer, one overwrites the other).
//
// JUCE's own entry point is compiled under the name juce_lv2_descriptor (see plugin/CMakeLists.txt).
// The handle stays JUCE's: every other function of the descriptor and its extension data (state,
// options) work unchanged, and the record of an instance is found by its handle in a fixed table.

#include "PluginProcessorQE.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>

extern "C" const LV2_Descriptor* juce_lv2_descriptor(uint32_t index);

namespace
{
// The instances this process watches at once; more are left as JUCE has them (every output read).
constexpr int kWatchedInstances = 256;
constexpr int kMaxPorts = PluginConfig::kMaxOutputs * PluginConfig::kChannelsPerOutput;

struct Watched
{
    std::atomic<LV2_Handle> handle{nullptr};
    std::atomic<PluginProcessorQE*> processor{nullptr};
    // Where the host connected output channel c (port c: the plug-in has no audio inputs).
    std::array<std::atomic<void*>, kMaxPorts> buffers{};
};

std::array<Watched, kWatchedInstances> watched;
std::mutex tableMutex;

const LV2_Descriptor* jucePlugin()
{
    static const LV2_Descriptor* const descriptor = juce_lv2_descriptor(0);
    return descriptor;
}

// Audio thread too: a scan of the table, no locks.
Watched* find(LV2_Handle handle)
{
    for (Watched& w : watched)
        if (w.handle.load(std::memory_order_acquire) == handle)
            return &w;
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    PluginProcessorQE::takeCreatedOnThisThread();
    LV2_Handle handle = jucePlugin()->instantiate(jucePlugin(), rate, bundle, features);
    PluginProcessorQE* processor = PluginProcessorQE::takeCreatedOnThisThread();
    if (handle == nullptr || processor == nullptr)
        return handle;
    // Instantiation and clean-up may lock; a record is complete before its handle shows.
    const std::lock_guard<std::mutex> lock(tableMutex);
    for (Watched& w : watched)
        if (w.handle.load(std::memory_order_relaxed) == nullptr)
        {
            w.processor.store(processor, std::memory_order_relaxed);
            for (auto& buffer : w.buffers)
                buffer.store(nullptr, std::memory_order_relaxed);
            w.handle.store(handle, std::memory_order_release);
            break;
        }
    return handle;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    if (Watched* w = find(handle); w != nullptr && port < static_cast<uint32_t>(kMaxPorts))
    {
        PluginProcessorQE* processor = w->processor.load(std::memory_order_relaxed);
        if (processor != nullptr && static_cast<int>(port) < processor->getTotalNumOutputChannels())
            w->buffers[port].store(data, std::memory_order_relaxed);
    }
    jucePlugin()->connect_port(handle, port, data);
}

void run(LV2_Handle handle, uint32_t samples)
{
    if (Watched* w = find(handle))
        if (PluginProcessorQE* processor = w->processor.load(std::memory_order_relaxed))
        {
            // An output bus is read when a channel of it has a buffer of its own.
            void* buffers[kMaxPorts];
            for (int c = 0; c < kMaxPorts; ++c)
                buffers[c] = w->buffers[static_cast<size_t>(c)].load(std::memory_order_relaxed);
            uint32_t channels = 0;
            for (int c = 0; c < kMaxPorts; ++c)
                if (buffers[c] != nullptr && std::count(std::begin(buffers), std::end(buffers), buffers[c]) == 1)
                    channels |= 1u << c;
            uint32_t outputs = 0;
            for (int o = 0; o < PluginConfig::kMaxOutputs; ++o)
                if (((channels >> (o * PluginConfig::kChannelsPerOutput)) & ((1u << PluginConfig::kChannelsPerOutput) - 1u)) != 0)
                    outputs |= 1u << o;
            processor->setOutputsReadByHost(outputs);
        }
    jucePlugin()->run(handle, samples);
}

void cleanup(LV2_Handle handle)
{
    {
        const std::lock_guard<std::mutex> lock(tableMutex);
        if (Watched* w = find(handle))
        {
            w->handle.store(nullptr, std::memory_order_release);
            w->processor.store(nullptr, std::memory_order_relaxed);
        }
    }
    jucePlugin()->cleanup(handle);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0 || jucePlugin() == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor = [] {
        LV2_Descriptor d = *jucePlugin();
        d.instantiate = instantiate;
        d.connect_port = connectPort;
        d.run = run;
        d.cleanup = cleanup;
        return d;
    }();
    return &descriptor;
}
