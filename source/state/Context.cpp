/*
 * Derives the timing values of the render context from the sample rate and tempo, and limits the
 * host's listened-output bits to the outputs that exist. setSampleRate re-runs setTempo so that
 * beats per sample follow the new rate.
 */
#include "state/Context.h"

Context::Context()
{
    for (auto& bus : batchBusses)
        bus = std::make_unique<Bus>(Bus::kMaxChannels, kScratchSamples);
    setTempo(tempo);
    transportChangeCount = 1;
}

void Context::setSampleRate(float rate)
{
    if (!(rate > 0.0f))
        return;
    sampleRate = rate;
    samplePeriod = 1.0f / rate;
    setTempo(tempo);
}

void Context::setTempo(double bpm)
{
    if (!(bpm > 0.0))
        return;
    tempo = bpm;
    beatsPerSample = bpm / (static_cast<double>(sampleRate) * 60.0);
    samplesPerBeat = 1.0 / beatsPerSample;
    ++transportChangeCount;
}

namespace
{
uint32_t existingOutputs(int n)
{
    // For 3 outputs this gives (1 << 3) - 1 = 0b111. From 32 outputs on, every bit is set, which
    // also avoids a shift by 32.
    return n >= 32 ? Context::kAllOutputs : (1u << n) - 1u;
}
} // namespace

void Context::takeListenedOutputs()
{
    connectedOutputs = listenedOutputs.load(std::memory_order_relaxed) & existingOutputs(numOutputs());
}

uint32_t Context::connectedOutputMask() const
{
    return connectedOutputs & existingOutputs(numOutputs());
}
