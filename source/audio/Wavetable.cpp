#include "Wavetable.h"

#include "../state/DebugText.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param kTable[] = {
    paramModuleName("Wavetable"),
    paramString("Name"),
    paramRow("Waves", Param::Integer, INT32_MIN, 0, INT32_MAX, Param::kDisplayWaveList, nullptr, nullptr, 0, 0),
    paramEnd()};

int16_t clamp16(long value)
{
    return static_cast<int16_t>(std::clamp(value, -32768L, 32767L));
}
} // namespace

Wavetable::Wavetable(Module* parent) : Module(parent)
{
    initParams(kTable, nullptr, true);
}

int32_t Wavetable::packComponent(int cosine, int sine)
{
    uint32_t low = static_cast<uint16_t>(clamp16(cosine));
    uint32_t high = static_cast<uint16_t>(clamp16(sine));
    return static_cast<int32_t>(low | (high << 16));
}

bool Wavetable::reshape(int64_t harmonics, int64_t spectra)
{
    ValueList* list = getValueList(kWaves);
    if (list == nullptr)
        return false;
    // Both factors are at most 2^31, so the product cannot overflow 64 bits.
    const int64_t limit = list->maxElements();
    if (harmonics < 0 || spectra < 0 || harmonics > limit || kHeaderElements + harmonics * spectra > limit)
    {
        debugPrintf("Wavetable: refused %lld spectra of %lld harmonics\n", static_cast<long long>(spectra),
                    static_cast<long long>(harmonics));
        return false;
    }
    list->resize(static_cast<int>(kHeaderElements + harmonics * spectra));
    return list->size() == static_cast<int>(kHeaderElements + harmonics * spectra);
}

void Wavetable::setParameter(int index, ParamValue& value)
{
    if (index != kWaves)
    {
        Module::setParameter(index, value);
        return;
    }
    ValueList* list = getValueList(kWaves);
    if (list == nullptr || value.data == nullptr || value.index() < 0)
        return;
    const int element = value.index();
    const int32_t n = *static_cast<const int32_t*>(value.data);

    if (element == kHarmonicsElement)
    {
        // Before W is known H is only remembered; afterwards the spectra are re-cut to the new size.
        if (list->size() >= kHeaderElements)
        {
            if (!reshape(n, getNumSpectra()))
                return;
        }
        else if (n < 0 || n > list->maxElements())
        {
            debugPrintf("Wavetable: refused %d harmonics\n", n);
            return;
        }
        storeElement(index, value);
        return;
    }
    if (element == kSpectraElement)
    {
        if (!reshape(getNumHarmonics(), n))
            return;
        storeElement(index, value);
        return;
    }
    // Spectrum data only lands inside the shape that H and W describe.
    if (list->size() < kHeaderElements || element >= list->size())
        return;
    storeElement(index, value);
}

int Wavetable::getNumHarmonics() const
{
    const ValueList* list = getValueList(kWaves);
    return list != nullptr && list->size() > kHarmonicsElement ? list->ints()[kHarmonicsElement] : 0;
}

int Wavetable::getNumSpectra() const
{
    const ValueList* list = getValueList(kWaves);
    return list != nullptr && list->size() > kSpectraElement ? list->ints()[kSpectraElement] : 0;
}

const int32_t* Wavetable::getRawData() const
{
    const ValueList* list = getValueList(kWaves);
    return list != nullptr && list->size() > kHeaderElements ? list->ints() + kHeaderElements : nullptr;
}

int32_t* Wavetable::getRawData()
{
    ValueList* list = getValueList(kWaves);
    return list != nullptr && list->size() > kHeaderElements ? list->ints() + kHeaderElements : nullptr;
}

void Wavetable::setDefaultSpectra()
{
    ValueList* list = getValueList(kWaves);
    if (list == nullptr)
        return;
    list->clear();
    setInt(kWaves, kDefaultHarmonics, kHarmonicsElement);
    setInt(kWaves, kDefaultSpectra, kSpectraElement);
    int32_t* data = getRawData();
    if (data == nullptr || getNumSpectra() != kDefaultSpectra)
        return;

    const int H = kDefaultHarmonics;
    int32_t* saw = data;
    int32_t* square = data + H;
    int32_t* triangle = data + 2 * H;
    int32_t* sine = data + 3 * H;
    // Harmonic h sits in element h - 1; harmonic H is the Nyquist slot's low half (with no DC above
    // it), so every harmonic, including the last, is written the same way.
    for (int h = 1; h <= H; ++h)
    {
        const bool odd = (h % 2) == 1;
        saw[h - 1] = packComponent(static_cast<int>(std::lround(10457.0 / h)), 0);
        if (odd)
        {
            square[h - 1] = packComponent(static_cast<int>(std::lround(20865.0 / h)), 0);
            const long level = std::lround(13317.0 / (static_cast<double>(h) * h));
            triangle[h - 1] = packComponent(static_cast<int>(((h / 2) % 2) == 0 ? level : -level), 0);
        }
    }
    sine[0] = packComponent(13317, 0);
}
