/*
 * Splits each stereo block into three bands: the low band overwrites the bus in place, while the
 * mid and high bands go into stack buffers and are mixed into two other destinations. Row writes
 * only raise the dirty flag. On the audio thread, renderAudio rereads the rows, glides the corners
 * once per block and rebuilds the coefficients only when something moved. initAudio must run
 * first, because it sets the sample rate, the tail and clean filter states. The block's loudest
 * band sample is kept in peak, because the mid and high bands leave the bus and the tail must
 * still hear them.
 */
#include "effects/EffectCrossover.h"

#include "effects/EffectBus.h"
#include "effects/StereoPair.h"

#include "state/Context.h"
#include "state/RenderServices.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows: "Low Freq" fL = 50 e^(2.7726 v) Hz (50..800), "High Freq" fH = 500 e^(2.7726 v) Hz (500..8000);
// "Slope" picks the band filters (dsp::CrossoverChannel): a change clears every filter state.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectCrossover"),
    paramFrequency("Low Freq", "Hz", 50, 0.5, 800),
    paramFrequency("High Freq", "Hz", 500, 0.5, 8000),
    paramChoice("Slope", "6 dB/oct|12 dB/oct|24 dB/oct", 1),
    paramEnd(),
};

// Fails the build if kLowFreq, kHighFreq or kSlope stop naming their rows in kTable's order,
// counted from Effect::kFirstRow.
static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectCrossover::kLowFreq, "Low Freq"},
                                 {EffectCrossover::kHighFreq, "High Freq"},
                                 {EffectCrossover::kSlope, "Slope"}}),
              "the row constants must name the rows in table order");

// Corner glides snap within this fraction of the target.
constexpr double kRelativeSnap = 0.0001;
} // namespace

EffectCrossover::EffectCrossover(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectCrossover::parameterTable()
{
    return kTable;
}

// 2.7726 is about ln 16, so v = 0 gives 50 Hz, v = 0.5 gives 200 Hz and v = 1 gives about 800 Hz.
double EffectCrossover::lowCornerHz(double v)
{
    return 50.0 * std::exp(2.7726 * v);
}

// Same four-octave law ten times higher: v = 0.5 gives 2000 Hz.
double EffectCrossover::highCornerHz(double v)
{
    return 500.0 * std::exp(2.7726 * v);
}

void EffectCrossover::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    // Without a context the previous rate (initially 44100) stays, so the tail and coefficients
    // are still defined.
    if (context != nullptr)
        sampleRate = context->sampleRate;
    setTailLength(static_cast<int>(kTailSeconds * sampleRate));
    dirty.store(true, std::memory_order_relaxed);
    slope = StereoPair::choice(this, kSlope, dsp::CrossoverCoefficients::k24dB);
    // Jumping instead of gliding makes the first coefficients match the rows.
    lowHz.jump(lowCornerHz(StereoPair::row(this, kLowFreq)));
    highHz.jump(highCornerHz(StereoPair::row(this, kHighFreq)));
    coefficients = dsp::CrossoverCoefficients::make(lowHz.current, highHz.current, sampleRate);
    for (dsp::CrossoverChannel& ch : channel)
        ch.reset();
}

Bus* EffectCrossover::bandDestination(int step, int& offset, float& gain) const
{
    // Reset first, so a nullptr return leaves offset 0 and gain 1.
    offset = 0;
    gain = 1.0f;
    if (services == nullptr || ownerBus == nullptr || context == nullptr)
        return nullptr;
    // Example: an owner output number of -3 gives FX bus 3 for the mid band (step 1) and bus 4 for
    // the high band (step 2).
    if (EffectBus* next = services->getFXBus(-ownerBus->outputNumber - 1 + step))
        return next->getInput();
    offset = context->renderOffset;
    return services->getBus(0, gain);
}

void EffectCrossover::sendBand(Bus* destination, int offset, float gain, float* const band[2], int n)
{
    // Host outputs do not know their length; the engine's own busses do.
    if (destination == nullptr || destination->numChannels < 2 || offset < 0 ||
        (destination->ownsMemory() && offset + n > destination->capacity()))
        return;
    // An inactive channel is copied into, which overwrites whatever it held, and is then marked
    // active; later senders mix into it instead.
    for (int c = 0; c < 2; ++c)
    {
        const uint32_t bit = 1u << c;
        float* out = destination->channels[c] + offset;
        if ((destination->activeMask & bit) != 0)
            VectorMath::mix(out, band[c], n, gain, 0.0f);
        else
        {
            VectorMath::copy(out, band[c], n, gain, 0.0f);
            destination->activeMask |= bit;
        }
    }
}

// The tail listens to the three bands before they were sent away, not to the bus alone.
bool EffectCrossover::audibleTail(const Bus*, int) const
{
    return peak > dsp::TailCounter::kAudible;
}

// Audio thread.
void EffectCrossover::renderAudio(Bus* bus, int n)
{
    bool recompute = false;
    // Consumes the flag once. A slope change clears the filter states because they belong to the
    // other filter shape.
    if (dirty.exchange(false, std::memory_order_relaxed))
    {
        const int newSlope = StereoPair::choice(this, kSlope, dsp::CrossoverCoefficients::k24dB);
        if (newSlope != slope)
        {
            slope = newSlope;
            for (dsp::CrossoverChannel& ch : channel)
                ch.reset();
        }
        lowHz.target = lowCornerHz(StereoPair::row(this, kLowFreq));
        highHz.target = highCornerHz(StereoPair::row(this, kHighFreq));
        recompute = true;
    }
    // The first render starts at the targets with cleared filters, so nothing glides in from stale
    // corners.
    if (isFirstRender())
    {
        lowHz.jump(lowHz.target);
        highHz.jump(highHz.target);
        for (dsp::CrossoverChannel& ch : channel)
            ch.reset();
        recompute = true;
    }
    if (!lowHz.settled() || !highHz.settled())
    {
        // Each block moves n × glideRate of the way. A corner snaps once within 0.01 % of its
        // target, e.g. 0.08 Hz at 800 Hz.
        const double fraction = n * static_cast<double>(glideRate);
        lowHz.advance(fraction, lowHz.target * kRelativeSnap);
        highHz.advance(fraction, highHz.target * kRelativeSnap);
        recompute = true;
    }
    if (recompute)
        coefficients = dsp::CrossoverCoefficients::make(lowHz.current, highHz.current, sampleRate);
    StereoPair::claim(bus, n);

    float midL[Bus::kBlockSamples], midR[Bus::kBlockSamples], highL[Bus::kBlockSamples], highR[Bus::kBlockSamples];
    float* const mid[2] = {midL, midR};
    float* const high[2] = {highL, highR};
    peak = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        float* x = bus->channels[c];
        // Filter state is copied into a local for the loop and written back after flush.
        dsp::CrossoverChannel ch = channel[c];
        for (int i = 0; i < n; ++i)
        {
            const dsp::CrossoverChannel::Bands b = ch.tick(x[i], slope, coefficients);
            x[i] = b.low;
            mid[c][i] = b.mid;
            high[c][i] = b.high;
            peak = std::max(peak, std::max(std::fabs(b.low), std::max(std::fabs(b.mid), std::fabs(b.high))));
        }
        ch.flush();
        channel[c] = ch;
    }

    int offset = 0;
    float gain = 1.0f;
    // Each call refills offset and gain for its band.
    Bus* destination = bandDestination(1, offset, gain);
    sendBand(destination, offset, gain, mid, n);
    destination = bandDestination(2, offset, gain);
    sendBand(destination, offset, gain, high, n);
}
