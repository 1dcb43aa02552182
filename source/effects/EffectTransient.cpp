#include "effects/EffectTransient.h"

#include "effects/StereoPair.h"

#include "state/Context.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized, T = 1 / sample rate): "Attack": the onset gain e^((1 - S / F) A) with
// A = (v - 0.5) x 3.4539 (+-15 dB at most); "Hold": the slow envelope S rises with 1 - e^(-e^(5.5 - 4 v) T).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectTransient"),
    paramNormalized("Attack", "dB", -15, 0.5, 15),
    paramPercent("Hold", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectTransient::kAttack, "Attack"},
                                 {EffectTransient::kHold, "Hold"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectTransient::EffectTransient(Module* parent) : Effect(parent, Silence::Stops)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectTransient::parameterTable()
{
    return kTable;
}

void EffectTransient::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        sampleRate = context->sampleRate;
    const double T = 1.0 / sampleRate;
    detectorCoefficient = dsp::onePoleCoefficient(500.0, sampleRate);
    fastAttack = static_cast<float>(1.0 - std::exp(-403.4288 * T));
    fastRelease = static_cast<float>(1.0 - std::exp(-8.499437 * T));
    lowPass = 0.0f;
    fast = slow = kEnvelopeStart;
    dirty.store(false, std::memory_order_relaxed);
    retarget();
    amount.jump(amount.target);
}

void EffectTransient::retarget()
{
    hold = static_cast<float>(1.0 - std::exp(-std::exp(5.5 - 4.0 * StereoPair::row(this, kHold)) / sampleRate));
    amount.setTarget(static_cast<float>((StereoPair::row(this, kAttack) - 0.5) * 3.4539), glideRate);
}

// Audio thread: a silent block only takes row changes over.
bool EffectTransient::renderSilence(Bus*, int)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    return false;
}

// Audio thread.
void EffectTransient::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();
    if (isFirstRender())
    {
        amount.jump(amount.target);
        fast = slow = kEnvelopeStart;
    }
    StereoPair::claim(bus, n);
    float* left = bus->channels[0];
    float* right = bus->channels[1];

    // Detector: the block's peak of the mono sum above about 500 Hz.
    float m = lowPass, peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = left[i] + right[i] + dsp::kDenormalOffset - m;
        m += x * detectorCoefficient;
        peak = std::max(peak, std::fabs(x));
    }
    lowPass = dsp::flushTiny(m);
    const float d = peak + 0.001f;

    // The envelopes first, then the gains' exponentials side by side (no sample's recursion waits for
    // them), then the gains applied; where the fast envelope is not above the slow one the gain is
    // e^0 = 1.
    float F = fast, S = slow;
    dsp::LinearGlide amountNow = amount;
    const float up = fastAttack, down = fastRelease, slowRise = hold;
    float gain[Bus::kBlockSamples];
    for (int i = 0; i < n; ++i)
    {
        F += (d - F) * (d > F ? up : down);
        if (F > S)
            S += (F - S) * slowRise;
        else
            S = F;
        const float a = amountNow.next();
        gain[i] = F > S && a != 0.0f ? (1.0f - S / F) * a : 0.0f;
    }
    for (int i = 0; i < n; ++i)
        gain[i] = std::exp(gain[i]);
    for (int i = 0; i < n; ++i)
    {
        left[i] *= gain[i];
        right[i] *= gain[i];
    }
    amount = amountNow;
    fast = F;
    slow = S;
}
