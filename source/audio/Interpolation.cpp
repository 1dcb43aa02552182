#include "Interpolation.h"

const QualitySettings kQualitySettings[7] = {
    {1.0f, 1.22f}, {0.5f, 1.30f}, {0.25f, 1.26f}, {1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f},
};

void Interpolator::prepare(int, DecodeBuffer&, bool) {}

int Interpolator::render(int, DecodeBuffer&, SliceSource&, float**, int, float)
{
    return 0;
}
