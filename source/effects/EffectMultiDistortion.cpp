#include "effects/EffectMultiDistortion.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <array>
#include <cmath>

// Row formulas (band n; p its "n Pan", 0 hard left .. 1 hard right):
//   input          L + (R - L) p
//   "n Cutoff"     c = 31.25 e^(5.545 v) / fs; filter frequency nu = (2 pi - 1.5 c) c, held below the
//                  filter's stability limit so that low sample rates cannot make it ring up
//   "n Resonance"  rho; damping zeta = min((0.5 beta + 1)(1.01 - rho), 1), beta = 1 - |2 tau - 1|
//   "n Tilt"       tau: the weights of the low, band and high outputs (see setBand)
//   "n Drive"      G = 6.4 e^(6.90776 v): table entries per unit of filter output
//   "n Curve"      |c| div 10 selects the curve, |c| mod 10 the operating point; negative folds
//   "n Level"      A = (1 + p - p^2) v^3 while "Band n" is on
//   "Low Bypass"   2 e^(6.2146 a') Hz, a' = a, or a + 3 (a - 0.1) below 0.1
//   "High Bypass"  1000 e^(3.218 v) Hz
//   "Mix"          y = x + mix (band-limited difference)
//
// Curves: row 0 is a hard clip (0.125 per entry up to 1 at entry 8), row 9 a triangle, row 10 a sine.
// Rows 1 to 8 are soft clips between them, tanh(alpha sin(pi i / 64)) / tanh(alpha) with alpha falling
// geometrically from 2.5 (the hard clip's slope at 0) to 0.3 (almost the sine): smooth, bounded by 1,
// every one peaking at exactly 1 at entry 32, so that switching rows keeps the level.

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectMultiDistortion"),
    paramSwitch("Band 1", 1),
    paramInteger("1 Curve", -100, 0, 100),
    paramFrequency("1 Cutoff", "Hz", 31.25, 0.5, 8000),
    paramNormalized("1 Resonance", "%", -12.4, 0.1104, 100),
    paramNormalized("1 Tilt", "%", -100, 0.5, 100),
    paramNormalized("1 Drive", "dB", -20, 0.25, 60),
    paramVolume("1 Level", 0.629961),
    paramPan("1 Pan", 0),
    paramSwitch("Band 2", 1),
    paramInteger("2 Curve", -100, 0, 100),
    paramFrequency("2 Cutoff", "Hz", 31.25, 0.5, 8000),
    paramNormalized("2 Resonance", "%", -12.4, 0.1104, 100),
    paramNormalized("2 Tilt", "%", -100, 0.5, 100),
    paramNormalized("2 Drive", "dB", -20, 0.25, 60),
    paramVolume("2 Level", 0.629961),
    paramPan("2 Pan", 1),
    paramSwitch("Band 3"),
    paramInteger("3 Curve", -100, 0, 100),
    paramFrequency("3 Cutoff", "Hz", 31.25, 0.5, 8000),
    paramNormalized("3 Resonance", "%", -12.4, 0.1104, 100),
    paramNormalized("3 Tilt", "%", -100, 0.5, 100),
    paramNormalized("3 Drive", "dB", -20, 0.25, 60),
    paramVolume("3 Level", 0.629961),
    paramPan("3 Pan", 0),
    paramSwitch("Band 4"),
    paramInteger("4 Curve", -100, 0, 100),
    paramFrequency("4 Cutoff", "Hz", 31.25, 0.5, 8000),
    paramNormalized("4 Resonance", "%", -12.4, 0.1104, 100),
    paramNormalized("4 Tilt", "%", -100, 0.5, 100),
    paramNormalized("4 Drive", "dB", -20, 0.25, 60),
    paramVolume("4 Level", 0.629961),
    paramPan("4 Pan", 1),
    paramFrequency("Low Bypass", "Hz", 10, 0, 1000),
    paramFrequency("High Bypass", "kHz", 1, 1, 25),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectMultiDistortion::kBand1, "Band 1"},
                                 {EffectMultiDistortion::kCurve1, "1 Curve"},
                                 {EffectMultiDistortion::kCutoff1, "1 Cutoff"},
                                 {EffectMultiDistortion::kResonance1, "1 Resonance"},
                                 {EffectMultiDistortion::kTilt1, "1 Tilt"},
                                 {EffectMultiDistortion::kDrive1, "1 Drive"},
                                 {EffectMultiDistortion::kLevel1, "1 Level"},
                                 {EffectMultiDistortion::kPan1, "1 Pan"},
                                 {EffectMultiDistortion::kBand2, "Band 2"},
                                 {EffectMultiDistortion::kCurve2, "2 Curve"},
                                 {EffectMultiDistortion::kCutoff2, "2 Cutoff"},
                                 {EffectMultiDistortion::kResonance2, "2 Resonance"},
                                 {EffectMultiDistortion::kTilt2, "2 Tilt"},
                                 {EffectMultiDistortion::kDrive2, "2 Drive"},
                                 {EffectMultiDistortion::kLevel2, "2 Level"},
                                 {EffectMultiDistortion::kPan2, "2 Pan"},
                                 {EffectMultiDistortion::kBand3, "Band 3"},
                                 {EffectMultiDistortion::kCurve3, "3 Curve"},
                                 {EffectMultiDistortion::kCutoff3, "3 Cutoff"},
                                 {EffectMultiDistortion::kResonance3, "3 Resonance"},
                                 {EffectMultiDistortion::kTilt3, "3 Tilt"},
                                 {EffectMultiDistortion::kDrive3, "3 Drive"},
                                 {EffectMultiDistortion::kLevel3, "3 Level"},
                                 {EffectMultiDistortion::kPan3, "3 Pan"},
                                 {EffectMultiDistortion::kBand4, "Band 4"},
                                 {EffectMultiDistortion::kCurve4, "4 Curve"},
                                 {EffectMultiDistortion::kCutoff4, "4 Cutoff"},
                                 {EffectMultiDistortion::kResonance4, "4 Resonance"},
                                 {EffectMultiDistortion::kTilt4, "4 Tilt"},
                                 {EffectMultiDistortion::kDrive4, "4 Drive"},
                                 {EffectMultiDistortion::kLevel4, "4 Level"},
                                 {EffectMultiDistortion::kPan4, "4 Pan"},
                                 {EffectMultiDistortion::kLowBypass, "Low Bypass"},
                                 {EffectMultiDistortion::kHighBypass, "High Bypass"},
                                 {EffectMultiDistortion::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectMultiDistortion::EffectMultiDistortion(Module* parent) : Effect(parent, Silence::RingsThenSleeps)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectMultiDistortion::parameterTable()
{
    return kTable;
}

namespace
{
constexpr int kLength = EffectMultiDistortion::kCurveLength;
constexpr int kQuarter = kLength / 4;

// The operating points along the curve, in entries.
constexpr float kOffsets[10] = {0, 1, 3, 5, 8, 12, 16, 21, 26, 31};

// One guard entry after each period repeats entry 0, for the interpolation across the wrap.
using CurveTable = std::array<std::array<float, kLength + 1>, EffectMultiDistortion::kCurves>;

CurveTable buildCurves()
{
    CurveTable t{};
    for (int row = 0; row < EffectMultiDistortion::kCurves; ++row)
    {
        for (int i = 0; i <= kLength; ++i)
        {
            // The positive half from its first quarter, mirrored around the peak; the negative half
            // mirrors the positive one.
            const int k = i % kLength;
            const int inHalf = k % (kLength / 2);
            const int q = inHalf <= kQuarter ? inHalf : kLength / 2 - inHalf;
            const double u = q / static_cast<double>(kQuarter); // 0 .. 1 up to the peak
            double v;
            if (row == 0)
                v = std::min(q / 8.0, 1.0);
            else if (row == 9)
                v = u;
            else if (row == 10)
                v = std::sin(dsp::kPi * 0.5 * u);
            else
            {
                const double alpha = 2.5 * std::pow(0.3 / 2.5, (row - 1) / 7.0);
                v = std::tanh(alpha * std::sin(dsp::kPi * 0.5 * u)) / std::tanh(alpha);
            }
            t[static_cast<size_t>(row)][static_cast<size_t>(i)] = static_cast<float>(k < kLength / 2 ? v : -v);
        }
    }
    return t;
}

const CurveTable& curves()
{
    static const CurveTable table = buildCurves();
    return table;
}

// The Chamberlin filter (h = zeta (x - b) - l; b += nu h; l += nu b) is stable while
// nu < sqrt(zeta^2 + 4) - zeta; a little margin keeps it from ringing without end.
float stableFrequency(float nu, float zeta)
{
    const float limit = 0.98f * (std::sqrt(zeta * zeta + 4.0f) - zeta);
    return std::clamp(nu, 0.0f, limit);
}
} // namespace

float EffectMultiDistortion::curveEntry(int curve, int index)
{
    return curves()[static_cast<size_t>(std::clamp(curve, 0, kCurves - 1))]
                   [static_cast<size_t>(((index % kLength) + kLength) % kLength)];
}

float EffectMultiDistortion::readCurve(int curve, bool fold, float position)
{
    const auto& table = curves()[static_cast<size_t>(curve)];
    if (!(position == position)) // NaN
        position = 0.0f;
    if (fold)
        position -= static_cast<float>(kLength) * std::floor(position / static_cast<float>(kLength));
    else
        position = std::clamp(position, -static_cast<float>(kQuarter), static_cast<float>(kQuarter));
    if (position < 0.0f)
        position += static_cast<float>(kLength);
    // Rounding can land exactly on the period's end.
    if (!(position < static_cast<float>(kLength)))
        position = 0.0f;
    const int i = static_cast<int>(position);
    const float f = position - static_cast<float>(i);
    const float a = table[static_cast<size_t>(i)];
    return a + f * (table[static_cast<size_t>(i) + 1] - a);
}

void EffectMultiDistortion::selectCurve(int curveRow, int& curve, float& offset, bool& fold)
{
    curveRow = std::clamp(curveRow, -100, 100);
    const int magnitude = curveRow < 0 ? -curveRow : curveRow;
    curve = magnitude / 10;
    const int units = magnitude % 10;
    const int j = curve % 2 == 0 ? units : 9 - units;
    offset = kOffsets[j];
    fold = curveRow < 0;
}

float EffectMultiDistortion::sampleRate() const
{
    return context != nullptr ? context->sampleRate : 44100.0f;
}

void EffectMultiDistortion::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    if (index >= kBand1 && index < kBand1 + kBands * kRowsPerBand)
        setBand((index - kBand1) / kRowsPerBand);
    else if (index == kLowBypass || index == kHighBypass)
        setBypassFilters();
    else if (index == kMix)
        mix.target = static_cast<float>(dsp::unit(modulatedReal(kMix)));
}

void EffectMultiDistortion::setBand(int index)
{
    Band& band = bands[index];
    const int row = kBand1 + index * kRowsPerBand;
    const double p = dsp::unit(modulatedReal(row + 7));
    const double tau = dsp::unit(modulatedReal(row + 4));
    const double rho = dsp::unit(modulatedReal(row + 3));
    const double beta = 1.0 - std::fabs(2.0 * tau - 1.0);
    const double c = 31.25 * std::exp(5.545 * dsp::unit(modulatedReal(row + 2))) / sampleRate();
    const double zeta = std::min((0.5 * beta + 1.0) * (1.01 - rho), 1.0);
    band.damping = static_cast<float>(zeta);
    band.frequency = stableFrequency(static_cast<float>((dsp::kTwoPi - 1.5 * c) * c), band.damping);
    band.pan = static_cast<float>(p);

    // Tilt weights times the drive gain.
    const double drive = 6.4 * std::exp(6.90776 * dsp::unit(modulatedReal(row + 5)));
    double low, mid, high;
    if (rho <= 0.3333)
    {
        const double kappa = 3.0 * rho * beta;
        low = (1.0 - tau) * (1.0 - kappa);
        mid = kappa;
        high = (1.0 - kappa) * tau;
    }
    else
    {
        const double lambda = tau < 0.5 ? 2.0 * (1.0 - tau) - 1.0 : 0.0;
        const double eta = tau > 0.5 ? 2.0 * tau - 1.0 : 0.0;
        low = lambda;
        mid = 1.0 - eta - lambda;
        high = eta;
    }
    band.weightTargets[0] = static_cast<float>(low * drive);
    band.weightTargets[1] = static_cast<float>(mid * drive);
    band.weightTargets[2] = static_cast<float>(high * drive);

    selectCurve(getInt(row + 1), band.curve, band.offset, band.fold);
    band.rest = readCurve(band.curve, band.fold, band.offset);

    const bool on = getInt(row) != 0;
    const double level = dsp::unit(modulatedReal(row + 6));
    const double amount = on ? (1.0 + p - p * p) * level * level * level : 0.0;
    band.leftTarget = static_cast<float>(amount * (1.0 - p));
    band.rightTarget = static_cast<float>(amount * p);
}

void EffectMultiDistortion::setBypassFilters()
{
    const double rate = sampleRate();
    highCoefficient = dsp::onePoleCoefficient(1000.0 * std::exp(3.218 * dsp::unit(modulatedReal(kHighBypass))), rate);
    double a = dsp::unit(modulatedReal(kLowBypass));
    if (a < 0.1)
        a += 3.0 * (a - 0.1);
    lowCoefficient = dsp::onePoleCoefficient(2.0 * std::exp(6.2146 * a), rate);
}

void EffectMultiDistortion::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    for (int b = 0; b < kBands; ++b)
    {
        setBand(b);
        bands[b].b = bands[b].l = 0.0f;
    }
    setBypassFilters();
    mix.target = static_cast<float>(dsp::unit(modulatedReal(kMix)));
    q[0] = q[1] = u[0] = u[1] = 0.0f;
    setTailLength(static_cast<int>(kTailSeconds * sampleRate()));
}

// Falling asleep, the band filters and the output stages come to rest.
void EffectMultiDistortion::rest()
{
    for (Band& band : bands)
        band.b = band.l = 0.0f;
    q[0] = q[1] = u[0] = u[1] = 0.0f;
}

void EffectMultiDistortion::renderAudio(Bus* bus, int n)
{
    const bool jump = isFirstRender();
    // Weights and levels glide n / 1280 of the way per block (snapping at the end, so that a band
    // switched off really stops costing anything).
    const float glide = jump ? 1.0f : std::min(static_cast<float>(n) / 1280.0f, 1.0f);
    auto move = [glide](float& value, float target) {
        value += (target - value) * glide;
        if (std::fabs(target - value) <= 0.000001f)
            value = target;
    };
    for (Band& band : bands)
    {
        for (int w = 0; w < 3; ++w)
            move(band.weights[w], band.weightTargets[w]);
        move(band.left, band.leftTarget);
        move(band.right, band.rightTarget);
    }
    if (jump)
        mix.jump(mix.target);
    const dsp::SampleGlide::Ramp mixRamp = mix.block(glideRate, n);

    StereoPair::claim(bus, n);
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float cH = highCoefficient;
    const float cL = lowCoefficient;
    float m = mixRamp.start;
    for (int i = 0; i < n; ++i)
    {
        m += mixRamp.step;
        const float xl = left[i];
        const float xr = right[i];
        float sumL = 0.0f, sumR = 0.0f;
        for (Band& band : bands)
        {
            if (band.left == 0.0f && band.right == 0.0f)
                continue;
            const float x = xl + (xr - xl) * band.pan;
            const float h = band.damping * (x - band.b) - band.l;
            const float position = band.weights[0] * band.l + band.weights[1] * band.b + band.weights[2] * h + band.offset;
            band.b += band.frequency * h;
            band.l += band.frequency * band.b;
            const float v = readCurve(band.curve, band.fold, position) - band.rest;
            sumL += band.left * v;
            sumR += band.right * v;
        }
        q[0] += cH * ((sumL - xl) - q[0]);
        u[0] += cL * (q[0] - u[0]);
        q[1] += cH * ((sumR - xr) - q[1]);
        u[1] += cL * (q[1] - u[1]);
        left[i] = xl + m * (q[0] - u[0]);
        right[i] = xr + m * (q[1] - u[1]);
    }
    for (Band& band : bands)
    {
        band.b = dsp::flushTiny(band.b);
        band.l = dsp::flushTiny(band.l);
    }
    for (int c = 0; c < 2; ++c)
    {
        q[c] = dsp::flushTiny(q[c]);
        u[c] = dsp::flushTiny(u[c]);
    }
}
