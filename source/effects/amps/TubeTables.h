#pragma once

// The triode transfer curves of the amp models: each is a table of kTubeTableSize floats over the
// stage input v from -10 to 100 (entry 33.3 v + 333.333). The curves fall monotonically, pass through
// 0 at v = 0 with a slope near -1, saturate gently for negative v and compress strongly for positive v.
namespace amps
{
constexpr int kTubeTableSize = 3668;
constexpr int kTubeLastIndex = 3666; // the last entry a read may start from (it blends with the next)

enum class Tube
{
    MarshallAX7_2,
    MarshallAX7_3,
    FenderAX7_2,
    VoxAX7_2,
};

// The table of a tube (built once, on first use; call it from the message thread before audio runs).
const float* tubeTable(Tube tube);

// Reads a table at a fractional index, limited to 0..kTubeLastIndex, linear between neighbours.
inline double readTubeIndex(const float* table, double index)
{
    if (!(index > 0.0)) // also catches NaN
        index = 0.0;
    if (index > kTubeLastIndex)
        index = kTubeLastIndex;
    const int i = static_cast<int>(index);
    const double f = index - i;
    const double a = table[i];
    return a + f * (table[i + 1] - a);
}

// The stage's output for input v.
inline double readTube(const float* table, double v)
{
    return readTubeIndex(table, 33.3 * v + 333.333);
}
} // namespace amps
