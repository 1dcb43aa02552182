#include "effects/amps/TubeTables.h"

#include <array>
#include <cmath>
#include <vector>

// Each curve is a shape-preserving (monotone) cubic through measured points of the stage at
// v = -10, -2, -1, 0, 1, 2, 10 and 100, extended linearly with its end slopes over the table's slight
// overhang beyond -10 and 100. Monotone interpolation keeps the curves falling everywhere, so a stage
// never folds back on itself between the points.

namespace amps
{
namespace
{
constexpr int kPoints = 8;
constexpr double kInputs[kPoints] = {-10.0, -2.0, -1.0, 0.0, 1.0, 2.0, 10.0, 100.0};

struct Curve
{
    double outputs[kPoints];
};

constexpr Curve kCurves[] = {
    {{2.8743, 1.8702, 0.9747, 0.0, -1.0163, -2.0581, -10.7653, -27.9417}}, // MarshallAX7_2
    {{2.1973, 1.7168, 0.9430, 0.0, -1.2069, -2.5126, -3.1102, -5.0095}},   // MarshallAX7_3
    {{1.9099, 1.6561, 0.9411, 0.0, -1.0298, -1.7763, -2.2070, -3.7231}},   // FenderAX7_2
    {{2.3196, 1.7590, 0.9535, 0.0, -1.0341, -2.3245, -5.1428, -7.9162}},   // VoxAX7_2
};

// Fritsch-Carlson slopes of the monotone cubic through the points.
std::array<double, kPoints> slopes(const Curve& c)
{
    std::array<double, kPoints - 1> h{}, delta{};
    for (int k = 0; k < kPoints - 1; ++k)
    {
        h[k] = kInputs[k + 1] - kInputs[k];
        delta[k] = (c.outputs[k + 1] - c.outputs[k]) / h[k];
    }
    std::array<double, kPoints> d{};
    for (int k = 1; k < kPoints - 1; ++k)
    {
        if (delta[k - 1] * delta[k] <= 0.0)
            d[k] = 0.0;
        else
        {
            const double w1 = 2.0 * h[k] + h[k - 1];
            const double w2 = h[k] + 2.0 * h[k - 1];
            d[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k]);
        }
    }
    // Ends: the three-point estimate, kept on the side of the secant; where it turns against the
    // secant, half the secant, so that the curve still falls (gently) at its ends.
    auto end = [](double h0, double h1, double d0, double d1) {
        double s = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
        if (s * d0 <= 0.0)
            return 0.5 * d0;
        if (d0 * d1 <= 0.0 && std::fabs(s) > std::fabs(3.0 * d0))
            return 3.0 * d0;
        return s;
    };
    d[0] = end(h[0], h[1], delta[0], delta[1]);
    d[kPoints - 1] = end(h[kPoints - 2], h[kPoints - 3], delta[kPoints - 2], delta[kPoints - 3]);
    return d;
}

double evaluate(const Curve& c, const std::array<double, kPoints>& d, double v)
{
    if (v <= kInputs[0])
        return c.outputs[0] + d[0] * (v - kInputs[0]);
    if (v >= kInputs[kPoints - 1])
        return c.outputs[kPoints - 1] + d[kPoints - 1] * (v - kInputs[kPoints - 1]);
    int k = 0;
    while (v > kInputs[k + 1])
        ++k;
    const double h = kInputs[k + 1] - kInputs[k];
    const double t = (v - kInputs[k]) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * c.outputs[k] + (t3 - 2 * t2 + t) * h * d[k] + (-2 * t3 + 3 * t2) * c.outputs[k + 1] +
           (t3 - t2) * h * d[k + 1];
}

std::vector<float> build(const Curve& c)
{
    const auto d = slopes(c);
    std::vector<float> table(kTubeTableSize);
    for (int i = 0; i < kTubeTableSize; ++i)
        table[static_cast<size_t>(i)] = static_cast<float>(evaluate(c, d, (i - 333.333) / 33.3));
    return table;
}

struct Tables
{
    std::vector<float> curves[4];
    Tables()
    {
        for (int t = 0; t < 4; ++t)
            curves[t] = build(kCurves[t]);
    }
};
} // namespace

const float* tubeTable(Tube tube)
{
    static const Tables tables;
    return tables.curves[static_cast<int>(tube)].data();
}
} // namespace amps
