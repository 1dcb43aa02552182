#include "effects/EffectPan.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

// Row formulas:
//   "Width"          g = 0.75 v: the left input sits at 0.5 - g and the right at 0.5 + g (0 hard left,
//                    1 hard right; beyond them above 100 %, where the far side turns negative)
//   "Pan"            p <= 0.5: each position x > 0 becomes 2p x; above: x < 1 becomes x + (1 - x)(2p - 1)
//   "Swap Channels"  exchanges the two positions
//   "Invert Phase"   "On" negates the whole matrix, "Left Only" the left input's column, "Right Only"
//                    the right input's
//   "Gain"           4 v^3 (exactly 1 at its default)
// Pan law for a position x: left share 1 - x + 0.8284 (x - x^2), right share x + 0.8284 (x - x^2).
// The matrix glides 1/60 s to new settings and jumps on the first audio after silence; there is no tail.

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectPan"),
    paramNormalized("Width", "%", 0, 0.666667, 150),
    paramPan("Pan", 0.5),
    paramSwitch("Swap Channels"),
    paramChoice("Invert Phase", "Off|On|Left Only|Right Only", 0),
    paramVolume("Gain", 0.629961, 12.04),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectPan::kWidth, "Width"},
                                 {EffectPan::kPan, "Pan"},
                                 {EffectPan::kSwapChannels, "Swap Channels"},
                                 {EffectPan::kInvertPhase, "Invert Phase"},
                                 {EffectPan::kGain, "Gain"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectPan::EffectPan(Module* parent) : Effect(parent, Silence::Stops)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectPan::parameterTable()
{
    return kTable;
}

namespace
{
double leftShare(double x)
{
    return 1.0 - x + 0.8284 * (x - x * x);
}

double rightShare(double x)
{
    return x + 0.8284 * (x - x * x);
}

double panPosition(double x, double p)
{
    if (p <= 0.5)
        return x > 0.0 ? 2.0 * p * x : x;
    return x < 1.0 ? x + (1.0 - x) * (2.0 * p - 1.0) : x;
}
} // namespace

EffectPan::Matrix EffectPan::targetMatrix() const
{
    double g = 0.75 * dsp::unit(modulatedReal(kWidth));
    // The default width (0.666667, 100 %) is the plain stereo image, exactly.
    if (std::fabs(g - 0.5) < 0.00001)
        g = 0.5;
    double xl = 0.5 - g;
    double xr = 0.5 + g;
    if (getInt(kSwapChannels) != 0)
        std::swap(xl, xr);
    const double p = dsp::unit(modulatedReal(kPan));
    xl = panPosition(xl, p);
    xr = panPosition(xr, p);
    const double gain = dsp::volumeGain(dsp::unit(modulatedReal(kGain)));
    double a = leftShare(xl) * gain, c = rightShare(xl) * gain;
    double b = leftShare(xr) * gain, d = rightShare(xr) * gain;
    switch (getInt(kInvertPhase))
    {
    case 1:
        a = -a, b = -b, c = -c, d = -d;
        break;
    case 2:
        a = -a, c = -c;
        break;
    case 3:
        b = -b, d = -d;
        break;
    default:
        break;
    }
    return {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c), static_cast<float>(d)};
}

void EffectPan::setMatrix()
{
    const Matrix m = targetMatrix();
    coefficients[0].target = m.a;
    coefficients[1].target = m.b;
    coefficients[2].target = m.c;
    coefficients[3].target = m.d;
}

void EffectPan::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    if (index >= kWidth && index <= kGain)
        setMatrix();
}

void EffectPan::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setMatrix();
}

void EffectPan::renderAudio(Bus* bus, int n)
{
    if (isFirstRender())
    {
        for (dsp::SampleGlide& c : coefficients)
            c.jump(c.target);
    }
    dsp::SampleGlide::Ramp r[4];
    for (int k = 0; k < 4; ++k)
        r[k] = coefficients[k].block(glideRate, n);
    StereoPair::claim(bus, n);
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    float a = r[0].start, b = r[1].start, c = r[2].start, d = r[3].start;
    for (int i = 0; i < n; ++i)
    {
        a += r[0].step;
        b += r[1].step;
        c += r[2].step;
        d += r[3].step;
        const float l = left[i];
        const float rr = right[i];
        left[i] = a * l + b * rr;
        right[i] = c * l + d * rr;
    }
}
