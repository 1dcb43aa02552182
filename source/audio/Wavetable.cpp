/*
 * Keeps a wavetable as packed spectra in the integer list row "Waves" (H and W first, then W
 * spectra of H elements) and turns it into band-limited single-cycle tables for oscillators.
 * Writes to that row go through setParameter, which keeps the list at 2 + H × W elements. update
 * builds a new WavetableWaves pyramid, using an inverse FFT for power-of-two lengths and a direct
 * sum otherwise, then publishes it with an atomic swap. Oscillators pair acquireWaves with
 * releaseWaves, and replaced tables are freed only once nobody holds them. The editing calls
 * rewrite the spectra and then rebuild through update.
 */
#include "audio/Wavetable.h"

#include "state/DebugText.h"

#include <algorithm>
#include <cmath>

namespace
{
// Row order matters: kName and kWaves below must equal these positions, with the module name at
// row 0.
constexpr Param kTable[] = {
    paramModuleName("Wavetable"),
    paramString("Name"),
    paramIntegerList("Waves", INT32_MIN, INT32_MAX, Param::kDisplayWaveList),
    paramEnd()};

static_assert(rowsMatch(kTable, 1, {{Wavetable::kName, "Name"},
                                    {Wavetable::kWaves, "Waves"}}),
              "the row constants must name the rows in table order");

// Saturates to the signed 16-bit range, e.g. 40000 becomes 32767 and -40000 becomes -32768.
int16_t clamp16(long value)
{
    return static_cast<int16_t>(std::clamp(value, -32768L, 32767L));
}
} // namespace

Wavetable::Wavetable(Module* parent) : Module(parent)
{
    initParams(kTable, nullptr, true);
}

// Casting through uint16_t keeps a negative part as its two's-complement low bits, e.g. cosine -1
// and sine 1 give 0x0001ffff.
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
    // Testing harmonics against the limit first means the product is only formed with a bounded
    // factor. Example with a limit of 1000: 32 harmonics × 31 spectra needs 994 elements and
    // passes, while 32 spectra needs 1026 and is refused.
    if (harmonics < 0 || spectra < 0 || harmonics > limit || kHeaderElements + harmonics * spectra > limit)
    {
        debugPrintf("Wavetable: refused %lld spectra of %lld harmonics\n", static_cast<long long>(spectra),
                    static_cast<long long>(harmonics));
        return false;
    }
    list->resize(static_cast<int>(kHeaderElements + harmonics * spectra));
    // Success means the list really reached the new length, not just that resize was called.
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
    // A write with no payload or a negative element index is dropped without a message.
    if (list == nullptr || value.data == nullptr || value.index() < 0)
        return;
    const int element = value.index();
    const int32_t n = *static_cast<const int32_t*>(value.data);

    if (element == kHarmonicsElement)
    {
        // Before W is known H is only remembered; afterwards the spectra are re-cut to the new size.
        if (list->size() >= kHeaderElements)
        {
            // The list is re-cut with the new H and the current W. If that is refused, H itself is
            // not stored either.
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
        // If W arrives before H, H reads as 0 and the list becomes just the header [0, W]; a later
        // H write then resizes it to 2 + H × W.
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

// Returns nullptr also when the list is exactly the header, i.e. when H or W is zero.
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
    // H is written before W so that the W write can size the list to 2 + 32 × 4 = 130 elements.
    // The check below stops if that shape was not reached.
    setInt(kWaves, kDefaultHarmonics, kHarmonicsElement);
    setInt(kWaves, kDefaultSpectra, kSpectraElement);
    int32_t* data = getRawData();
    if (data == nullptr || getNumSpectra() != kDefaultSpectra)
        return;

    // The four default waves lie one after another, H elements apart.
    const int H = kDefaultHarmonics;
    int32_t* saw = data;
    int32_t* square = data + H;
    int32_t* triangle = data + 2 * H;
    int32_t* sine = data + 3 * H;
    // Harmonic h sits in element h - 1; harmonic H is the Nyquist slot's low half (with no DC above
    // it), so every harmonic, including the last, is written the same way.
    for (int h = 1; h <= H; ++h)
    {
        // Even harmonics of the square and triangle are never written and keep the zero that
        // resizing gave them.
        const bool odd = (h % 2) == 1;
        // Example: h = 3 gives lround(3485.67) = 3486 in the cosine half.
        saw[h - 1] = packComponent(static_cast<int>(std::lround(10457.0 / h)), 0);
        if (odd)
        {
            square[h - 1] = packComponent(static_cast<int>(std::lround(20865.0 / h)), 0);
            const long level = std::lround(13317.0 / (static_cast<double>(h) * h));
            // (h / 2) % 2 flips the sign on every second odd harmonic: h = 1 is positive, h = 3 is
            // negative (13317 / 9 rounds to 1480), and h = 5 is positive again.
            triangle[h - 1] = packComponent(static_cast<int>(((h / 2) % 2) == 0 ? level : -level), 0);
        }
    }
    sine[0] = packComponent(13317, 0);
}

// ---- Playable tables ---------------------------------------------------------------------------

#include "audio/FFT.h"

#include <cstdlib>
#include <memory>

namespace
{
// n & (n - 1) clears the lowest set bit, so 8 & 7 = 0 passes and 12 & 11 = 8 fails; zero and
// negative n fail too.
bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// One level of one wave: n samples from the stored spectrum (H elements). Harmonic k (1 <= k < n/2)
// enters as (S + iC) / 65536, its upper harmonics lifted by 1 + (1.48 k / n)^2 (the oscillator's
// smoothing of each table step softens them by about that much) and shifted by half a table sample
// (the oscillator's smoothing delays the wave by as much). The Nyquist slot of a lower level takes
// -1.55 x the cosine part of its harmonic.
void buildLevel(const int32_t* spectrum, int H, int n, bool top, FFT* fft, std::vector<double>& re,
                std::vector<double>& im, float* out)
{
    const int half = n / 2;
    // Example: n = 64 gives bins 32, so harmonics 1..31 are complex pairs; n = 3 gives bins 2, so
    // only harmonic 1 is.
    const int bins = (n % 2 == 0) ? half : (n - 1) / 2 + 1; // bins 1 .. bins-1 are complex pairs
    re.assign(static_cast<size_t>(bins + 1), 0.0);
    im.assign(static_cast<size_t>(bins + 1), 0.0);
    // DC comes from the high half of the spectrum's last element.
    const double dc = Wavetable::sinePart(spectrum[H - 1]) / 65536.0;
    double nyquist = 0.0;
    for (int k = 1; k < bins; ++k)
    {
        // Element H - 1 holds the Nyquist and DC values, so complex harmonics stop at H - 1.
        if (k > H - 1)
            break;
        const int32_t element = spectrum[k - 1];
        const double C = Wavetable::cosinePart(element), S = Wavetable::sinePart(element);
        const double lift = 1.0 + (1.48 * k / n) * (1.48 * k / n);
        const double a = S / 65536.0 * lift, b = C / 65536.0 * lift;
        // Multiplying (a + ib) by e^(iπk/n) is the half-sample delay, since harmonic k advances
        // 2πk/n per sample.
        const double angle = M_PI * k / n;
        re[static_cast<size_t>(k)] = a * std::cos(angle) - b * std::sin(angle);
        im[static_cast<size_t>(k)] = a * std::sin(angle) + b * std::cos(angle);
    }
    if (n % 2 == 0)
    {
        // On the top level (n = 2H) bin n/2 is harmonic H, so the stored real value is used.
        // Example with H = 32: n = 32 has half = 16 and takes -1.55 × the cosine of harmonic 16
        // (element 15).
        if (top)
            nyquist = Wavetable::cosinePart(spectrum[H - 1]) / 65536.0;
        else if (half >= 1 && half <= H - 1)
            nyquist = -1.55 * Wavetable::cosinePart(spectrum[half - 1]) / 65536.0;
    }

    // The FFT path needs a transform built for exactly this length. Its input packs DC in slot 0,
    // Nyquist in slot 1, then re/im pairs for bins 1 .. n/2 - 1.
    if (fft != nullptr && fft->size() == n && isPowerOfTwo(n))
    {
        std::vector<float> packed(static_cast<size_t>(n), 0.0f);
        packed[0] = static_cast<float>(dc);
        packed[1] = static_cast<float>(nyquist);
        for (int k = 1; k < half; ++k)
        {
            packed[static_cast<size_t>(2 * k)] = static_cast<float>(re[static_cast<size_t>(k)]);
            packed[static_cast<size_t>(2 * k + 1)] = static_cast<float>(im[static_cast<size_t>(k)]);
        }
        fft->realInverseUnscaled(packed.data());
        std::copy(packed.begin(), packed.end(), out);
        return;
    }
    // Lengths that are not powers of two: the same sum, directly (small tables only reach here).
    for (int j = 0; j < n; ++j)
    {
        // The Nyquist term alternates sign, as cos(πj) does. For odd n it stays zero because it
        // was only set for even n.
        double x = dc + ((j % 2 == 0) ? nyquist : -nyquist);
        for (int k = 1; k < bins; ++k)
        {
            const double w = 2.0 * M_PI * k * j / n;
            // This is twice the real part of (re + i·im)·e^(iw), i.e. each bin together with its
            // conjugate.
            x += 2.0 * (re[static_cast<size_t>(k)] * std::cos(w) - im[static_cast<size_t>(k)] * std::sin(w));
        }
        out[j] = static_cast<float>(x);
    }
}
} // namespace

WavetableWaves::WavetableWaves(int harmonics, int waves)
{
    // Clamping H to at least 1 makes the top level at least 2 samples long.
    const int H = std::max(harmonics, 1);
    topLength = 2 * H;
    numWaves = std::max(waves, 0);
    // Each level halves the length until it reaches 3 or less. Example: H = 32 gives 64, 32, 16,
    // 8, 4, 2; H = 5 gives 10, 5, 2.
    for (int n = topLength; numLevels < kMaxLevels; n /= 2)
    {
        levels[numLevels++] = n;
        if (n <= 3)
            break;
    }
    // Level n fills [nW, 2nW), so 2 × L × W floats cover every level. W = 0 still allocates 2L
    // floats.
    numFloats = 2 * static_cast<size_t>(topLength) * static_cast<size_t>(std::max(numWaves, 1));
    // aligned_alloc needs a size that is a multiple of the alignment, so 400 bytes are rounded up
    // to 448.
    const size_t bytes = ((numFloats * sizeof(float) + 63) / 64) * 64;
    data = static_cast<float*>(std::aligned_alloc(64, bytes));
    // On failed allocation data stays null, and update then keeps the previous table.
    if (data != nullptr)
        std::fill(data, data + numFloats, 0.0f);
}

WavetableWaves::~WavetableWaves()
{
    // Pairs with the aligned_alloc in the constructor.
    std::free(data);
}

Wavetable::~Wavetable()
{
    delete current.exchange(nullptr);
    for (WavetableWaves* w : retired)
        delete w;
}

void Wavetable::update(int)
{
    // The default table is loaded only when H and W are both zero.
    if (getNumHarmonics() <= 0 && getNumSpectra() <= 0)
        setDefaultSpectra();
    const int H = getNumHarmonics();
    // With no spectrum data W counts as 0, which yields silent waves.
    const int W = getRawData() != nullptr ? getNumSpectra() : 0;
    // Zero harmonic slots make a table of silent waves rather than none, so an oscillator never reads
    // an empty level.
    auto waves = std::make_unique<WavetableWaves>(H, W);
    // Without memory the previously published table stays in place.
    if (waves->data == nullptr)
        return;
    if (H > 0 && W > 0)
    {
        const int32_t* raw = getRawData();
        std::vector<double> re, im;
        for (int l = 0; l < waves->numLevels; ++l)
        {
            const int n = waves->levels[l];
            // One FFT per level is shared by every wave. Lengths that are not powers of two get
            // none and use the direct sum; with H = 5, for example, only the level of 2 uses an
            // FFT.
            std::unique_ptr<FFT> fft = isPowerOfTwo(n) ? std::make_unique<FFT>(n) : nullptr;
            for (int w = 0; w < W; ++w)
                buildLevel(raw + static_cast<size_t>(w) * static_cast<size_t>(H), H, n, l == 0, fft.get(), re, im,
                           waves->wave(n, w));
        }
    }
    // A new table always takes the place of the old one: a table that an oscillator may be reading is
    // never rewritten.
    WavetableWaves* old = current.exchange(waves.release(), std::memory_order_seq_cst);
    if (old != nullptr)
    {
        // Sets the flag after the swap, so an oscillator holding the old table can tell that a
        // newer one exists.
        old->obsolete.store(true, std::memory_order_seq_cst);
        retired.push_back(old);
    }
    bumpChangeCount();
    collectRetired();
}

void Wavetable::collectRetired()
{
    // An oscillator counts itself in `acquiring` before it reads `current` and leaves only after it
    // counted itself as a user of what it read. With nobody acquiring after the swap, every later reader
    // sees the new table, so a retired table without users can go.
    if (acquiring.load(std::memory_order_seq_cst) != 0)
        return;
    // Compacts in place: tables still in use move to the front and the rest is erased after the
    // loop.
    auto keep = retired.begin();
    for (WavetableWaves* w : retired)
    {
        if (w->users.load(std::memory_order_seq_cst) == 0)
            delete w;
        else
            *keep++ = w;
    }
    retired.erase(keep, retired.end());
}

WavetableWaves* Wavetable::acquireWaves()
{
    acquiring.fetch_add(1, std::memory_order_seq_cst);
    WavetableWaves* w = current.load(std::memory_order_seq_cst);
    // Before the first update current is null and no user is counted.
    if (w != nullptr)
        w->users.fetch_add(1, std::memory_order_seq_cst);
    acquiring.fetch_sub(1, std::memory_order_seq_cst);
    return w;
}

void Wavetable::releaseWaves(WavetableWaves* waves)
{
    if (waves != nullptr)
        waves->users.fetch_sub(1, std::memory_order_seq_cst);
}

// ---- Editing ------------------------------------------------------------------------------------

bool Wavetable::getMagPhase(float* magnitude, float* phase, int wave) const
{
    const int H = getNumHarmonics(), W = getNumSpectra();
    const int32_t* raw = getRawData();
    // Both output arrays must hold H + 1 entries, indices 0 .. H.
    if (raw == nullptr || wave < 0 || wave >= W || H <= 0)
        return false;
    const int32_t* spectrum = raw + static_cast<size_t>(wave) * static_cast<size_t>(H);
    for (int k = 0; k < H - 1; ++k)
    {
        const double C = cosinePart(spectrum[k]), S = sinePart(spectrum[k]);
        // Example: cosine 0 and sine 32767 give magnitude 1 and phase atan2(32767, 0) / 2π = 0.25.
        magnitude[k] = static_cast<float>(std::sqrt(C * C + S * S) / kFullScale);
        double p = std::atan2(S, C) / (2.0 * M_PI);
        // atan2 returns values in (-π, π], so negative results are wrapped into [0, 1).
        phase[k] = static_cast<float>(p < 0.0 ? p + 1.0 : p);
    }
    // The Nyquist and DC values are real, so only their sign becomes a phase of 0 or 0.5.
    const int nyquist = cosinePart(spectrum[H - 1]), dc = sinePart(spectrum[H - 1]);
    magnitude[H - 1] = static_cast<float>(std::abs(nyquist)) / kFullScale;
    phase[H - 1] = nyquist < 0 ? 0.5f : 0.0f;
    magnitude[H] = static_cast<float>(std::abs(dc)) / kFullScale;
    phase[H] = dc < 0 ? 0.5f : 0.0f;
    return true;
}

void Wavetable::setMagPhase(int wave, int harmonic, float magnitude, float phase)
{
    const int H = getNumHarmonics(), W = getNumSpectra();
    int32_t* raw = getRawData();
    if (raw == nullptr || wave < 0 || wave >= W || harmonic < 1 || harmonic > H + 1)
        return;
    if (!std::isfinite(magnitude) || !std::isfinite(phase))
        return;
    // Rounds to the nearest level and caps at full scale, e.g. 0.5 gives 16384 and 1.2 gives
    // 32767. The sign of magnitude is dropped.
    const int level = static_cast<int>(std::min(std::fabs(magnitude) * kFullScale + 0.5f, static_cast<float>(kFullScale)));
    // Keeps only the fractional cycle, e.g. -0.25 becomes 0.75.
    const float cycles = phase - std::floor(phase);
    // Harmonics H and H + 1 share the last element through std::min.
    int32_t& element = raw[static_cast<size_t>(wave) * static_cast<size_t>(H) + static_cast<size_t>(std::min(harmonic, H) - 1)];
    if (harmonic >= H)
    {
        const int real = (cycles >= 0.25f && cycles <= 0.75f) ? -level : level;
        // Harmonic H replaces the low (Nyquist) half and keeps DC; H + 1 replaces the high (DC)
        // half and keeps Nyquist.
        element = harmonic == H ? packComponent(real, sinePart(element)) : packComponent(cosinePart(element), real);
    }
    else
    {
        const double angle = 2.0 * M_PI * cycles;
        // Example: phase 0.25 stores cosine 0 and sine equal to level.
        element = packComponent(static_cast<int>(std::lround(level * std::cos(angle))),
                                static_cast<int>(std::lround(level * std::sin(angle))));
    }
    update(wave);
}

void Wavetable::insertSpectra(int wave, int count)
{
    const int H = getNumHarmonics(), W = getNumSpectra();
    // wave may equal W, which appends after the last wave.
    if (count <= 0 || H <= 0 || wave < 0 || wave > W)
        return;
    // The old spectra are copied out first because resizing the list can move its storage.
    std::vector<int32_t> old(getRawData(), getRawData() + static_cast<size_t>(H) * static_cast<size_t>(W));
    if (!reshape(H, static_cast<int64_t>(W) + count))
        return;
    // reshape only resizes, so the new W is written into the header separately.
    setInt(kWaves, W + count, kSpectraElement);
    int32_t* raw = getRawData();
    const size_t at = static_cast<size_t>(wave) * static_cast<size_t>(H);
    // Example with H = 32, W = 4, wave = 1 and count = 2: wave 0 stays, old waves 1..3 move to
    // 4..6 (old offset + count × H), and waves 1 and 2 stay zero.
    std::fill(raw, raw + static_cast<size_t>(H) * static_cast<size_t>(W + count), 0);
    std::copy(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(at), raw);
    std::copy(old.begin() + static_cast<std::ptrdiff_t>(at), old.end(), raw + at + static_cast<size_t>(count) * static_cast<size_t>(H));
    update(-1);
}

void Wavetable::deleteSpectra(int wave, int count)
{
    const int H = getNumHarmonics(), W = getNumSpectra();
    if (H <= 0 || wave < 0 || wave >= W || count <= 0)
        return;
    // Deletion stops at the end, e.g. W = 4, wave = 3 and count = 5 remove one wave.
    count = std::min(count, W - wave);
    std::vector<int32_t> old(getRawData(), getRawData() + static_cast<size_t>(H) * static_cast<size_t>(W));
    const size_t from = static_cast<size_t>(wave) * static_cast<size_t>(H);
    old.erase(old.begin() + static_cast<std::ptrdiff_t>(from),
              old.begin() + static_cast<std::ptrdiff_t>(from + static_cast<size_t>(count) * static_cast<size_t>(H)));
    // Writing the smaller W re-cuts the list before the kept spectra are copied back.
    setInt(kWaves, W - count, kSpectraElement);
    // getRawData is null once no spectra remain, and the copy is then skipped.
    if (int32_t* raw = getRawData())
        std::copy(old.begin(), old.end(), raw);
    update(-1);
}

void Wavetable::resizeSpectra(int harmonics)
{
    const int H = getNumHarmonics(), W = getNumSpectra();
    if (harmonics <= 0 || harmonics == H || W <= 0)
        return;
    std::vector<int32_t> old(getRawData(), getRawData() + static_cast<size_t>(H) * static_cast<size_t>(W));
    // Writing H re-cuts the list to the new size for the current W.
    setInt(kWaves, harmonics, kHarmonicsElement);
    int32_t* raw = getRawData();
    if (raw == nullptr || getNumHarmonics() != harmonics)
        return;
    std::fill(raw, raw + static_cast<size_t>(harmonics) * static_cast<size_t>(W), 0);
    // Only complex harmonics below both Nyquist slots carry over. For 32 to 16 that is harmonics
    // 1..15; for 16 to 32 it is also 1..15, and the old Nyquist value is dropped.
    const int keep = std::min(H, harmonics) - 1;
    for (int w = 0; w < W; ++w)
    {
        for (int k = 0; k < keep; ++k)
            raw[static_cast<size_t>(w) * harmonics + k] = old[static_cast<size_t>(w) * H + k];
        // The DC value stays in the last element's high half.
        const int dc = sinePart(old[static_cast<size_t>(w) * H + H - 1]);
        // The new Nyquist half starts at zero.
        raw[static_cast<size_t>(w) * harmonics + harmonics - 1] = packComponent(0, dc);
    }
    update(-1);
}
