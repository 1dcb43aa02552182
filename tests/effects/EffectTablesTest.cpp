// Every member of the effect family is created through createEffect without a parent, the way the
// module factory does it for "Effect" + member; the tests read the type's parameter table and the
// values the new module starts with.

#include "effects/Effect.h"
#include "effects/EffectDistortion.h"
#include "effects/EffectFilter.h"
#include "effects/EffectGrunge.h"
#include "effects/EffectMultiDistortion.h"
#include "effects/EffectVocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

namespace
{
// The three common rows are Module, Bypass and EffectMods. RowsAreWellFormed skips its per-row
// checks for rows below this index, and every row looked up by name must lie at or past it.
constexpr int kCommonRows = 3;

// Member name and the number of rows of its table, the three common rows included.
struct MemberCase
{
    // The member name without its "Effect" prefix. It is passed unchanged to createEffect and also
    // appended to "Effect" to give the expected type name, e.g. "Reverb" gives "EffectReverb".
    const char* member;
    // Compared with both the module's getNumParameters and Param::countRows on its table, so the
    // two counts must agree with each other as well as with this number.
    int rows;
};

// Only the first two tests loop over this list, so a member left out of it escapes the common-row
// and well-formedness checks.
const MemberCase kMembers[] = {
    {"BeatCutter", 18}, {"BusCompressor", 16}, {"Chorus", 12}, {"Compressor", 10}, {"Convolution", 13},
    {"Crossover", 6}, {"Delay", 12}, {"Distortion", 12}, {"EnvelopeFollower", 8}, {"EQ", 17}, {"Filter", 6},
    {"Flanger", 9}, {"FreqShifter", 8}, {"GrainPitch", 24}, {"Grunge", 11}, {"GuitarAmps", 10},
    {"IsolatorEQ", 8}, {"Limiter", 7}, {"LoFi", 9}, {"MasterFilter", 12}, {"Multiband", 20},
    {"MultiDistortion", 38}, {"MultiTapDelay", 16}, {"NonLinearReverb", 9}, {"Pan", 8}, {"Phaser", 11},
    {"Reverb", 12}, {"Rotary", 16}, {"Saturation", 9}, {"Send", 8}, {"SubBass", 8}, {"Transient", 5},
    {"TremoloPan", 13}, {"Width", 5}, {"Vocoder", 6},
};

// Wraps the raw pointer from createEffect, called with no parent, so each test owns and frees the
// module. A null result from an unknown name becomes an empty pointer, which
// UnknownMembersGiveNothing reads through get().
std::unique_ptr<Module> create(const char* member)
{
    return std::unique_ptr<Module>(createEffect(member, nullptr));
}

std::string text(const char* s)
{
    return s != nullptr ? std::string(s) : std::string("<none>");
}

// Time and frequency displays are treated as logarithmic. That is why RowsAreWellFormed requires a
// positive minimum for rows with these displays.
bool isLogarithmic(const Param& p)
{
    return p.display == Param::kDisplayTime || p.display == Param::kDisplayFrequency;
}
} // namespace

// For each member, the factory must give an Effect whose type name is "Effect" plus the member.
// Its two row counts must match kMembers. A new module must also start with row 0 holding that
// type name as a string, bypass at 0 and an empty EffectMods list.
TEST(EffectTables, EveryMemberStartsWithTheCommonRows)
{
    for (const MemberCase& c : kMembers)
    {
        // Tags every failure in this pass with the member name, since all members share one test
        // body.
        SCOPED_TRACE(c.member);
        std::unique_ptr<Module> effect = create(c.member);
        // ASSERT ends the whole test at the first name the factory rejects, because every later
        // line dereferences the module.
        ASSERT_NE(effect.get(), nullptr);
        const std::string typeName = std::string("Effect") + c.member;
        EXPECT_EQ(typeName, effect->getTypeName());
        EXPECT_NE(dynamic_cast<Effect*>(effect.get()), nullptr);

        const Param* table = effect->getParameterList();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(c.rows, effect->getNumParameters());
        EXPECT_EQ(c.rows, Param::countRows(table));

        EXPECT_EQ("Module", text(table[0].name));
        EXPECT_EQ(Param::String, table[0].type);
        EXPECT_EQ(typeName, text(effect->getString(0)));
        EXPECT_EQ("Bypass", text(table[Effect::kBypass].name));
        EXPECT_EQ(Param::Integer, table[Effect::kBypass].type);
        EXPECT_EQ(0, effect->getInt(Effect::kBypass));
        EXPECT_EQ("EffectMods", text(table[Effect::kEffectMods].name));
        EXPECT_TRUE(table[Effect::kEffectMods].isModuleList());
        // EffectMods is a module list, so the value read here is its entry count, not a number
        // setting.
        EXPECT_EQ(0, effect->getCount(Effect::kEffectMods));
    }
}

// Row names must be unique across each whole table, the common rows included. Every other row must
// keep the flag, range, option, switch and default rules below.
TEST(EffectTables, RowsAreWellFormed)
{
    for (const MemberCase& c : kMembers)
    {
        std::unique_ptr<Module> effect = create(c.member);
        ASSERT_NE(effect.get(), nullptr) << c.member;
        const Param* table = effect->getParameterList();
        std::set<std::string> names;
        for (int row = 0; row < effect->getNumParameters(); ++row)
        {
            const Param& p = table[row];
            SCOPED_TRACE(std::string(c.member) + " row " + std::to_string(row) + " " + text(p.name));
            EXPECT_TRUE(names.insert(text(p.name)).second) << "duplicate row name";
            if (row < kCommonRows)
                continue;

            // Only the convolution's impulse choice restarts the audio state.
            if (text(p.name) == "Impulse")
            {
                EXPECT_TRUE(p.isStructural());
            }
            else
            {
                // Any row other than Impulse must carry no flags at all, so a flag added to
                // another row fails here.
                EXPECT_EQ(0u, p.flags);
            }

            switch (p.type)
            {
            // Normalized rows keep their default as a position from 0 to 1, while min and max give
            // the shown range. For example, Reverb "Wet" has min -100, max 0 and def 0.629961.
            // Such rows must be single values.
            case Param::Normalized:
                EXPECT_GE(p.def, 0.0);
                EXPECT_LE(p.def, 1.0);
                EXPECT_LT(p.min, p.max);
                EXPECT_EQ(1, p.count);
                break;
            // Real and integer defaults are in the row's own units and must lie within min..max. A
            // count above 1 is allowed for arrays such as Distortion's 101-point Curve.
            case Param::Real:
            case Param::Integer:
                EXPECT_LE(p.min, p.def);
                EXPECT_LE(p.def, p.max);
                EXPECT_GE(p.count, 1);
                break;
            // String, module-list and any other row types have no numeric range to check.
            default:
                break;
            }

            // A logarithmic display needs a positive range.
            if (isLogarithmic(p))
            {
                // Compressor "Release" (0.01..10 s) passes this check. NonLinearReverb "Time"
                // starts at 0 but escapes it because it uses kDisplayLinear1.
                EXPECT_GT(p.min, 0.0);
                EXPECT_LT(p.min, p.max);
            }

            // An option list of more than one name names every value of the range.
            if (p.optionCount() > 1)
            {
                // Example: Limiter "Mode" runs 0..2, so 2 - 0 + 1 = 3 names, matching
                // "Soft|Hard|Clip". The cast truncates, so the range ends are taken as whole
                // numbers. Lists of a single name are exempt.
                EXPECT_EQ(p.optionCount(), static_cast<int>(p.max - p.min) + 1);
            }

            // Switches are exactly the "Off|On" rows.
            const bool offOn = p.type == Param::Integer && text(p.options) == "Off|On";
            // The check runs both ways: every integer "Off|On" row must use kDisplaySwitch, and no
            // other row may. MultiDistortion "Band 3" is a switch, while BusCompressor "Sidechain"
            // with "Off|Next Bus" must not be.
            EXPECT_EQ(offOn, p.display == Param::kDisplaySwitch);

            // A new effect holds its defaults (arrays with a shaped default are checked below).
            if (p.count == 1 && p.type <= Param::Integer)
            {
                double expected = p.type == Param::Integer ? std::trunc(p.def) : p.def;
                // For a normalized row, getNumber must return the 0..1 position itself. An integer
                // default is truncated first, so a def of 2.7 would be expected as 2.
                EXPECT_EQ(expected, effect->getNumber(row));
            }
        }
    }
}

// Pins every field of chosen rows. Rows are found by name, so added rows that shift indices do not
// break these cases.
TEST(EffectTables, SpotChecks)
{
    struct Case
    {
        const char* member;
        const char* row;
        Param::Type type;
        double min;
        double def;
        double max;
        int display;
        const char* unit;
        const char* options;
    };
    // Short aliases keep each case on one line.
    const Param::Type N = Param::Normalized;
    const Param::Type R = Param::Real;
    const Param::Type I = Param::Integer;
    // EXPECT_DOUBLE_EQ allows only a few ULPs of difference, so each default here must match the
    // stored value to full precision. 0.629961 and 0.629960525 are therefore distinct
    // expectations.
    const Case cases[] = {
        {"Reverb", "Pre Delay", N, 0, 0.283, 200, Param::kDisplaySquared, "ms", nullptr},
        {"Reverb", "High Cut", N, 2, 0.7, 20, Param::kDisplayFrequency, "kHz", nullptr},
        {"Reverb", "Wet", N, -100, 0.629961, 0, Param::kDisplayVolume, "dB", nullptr},
        {"Reverb", "Low Damping", N, 20, 0, 2000, Param::kDisplayFrequency, "Hz", nullptr},
        {"BusCompressor", "Detector Mode", I, 0, 1, 2, Param::kDisplayLinear0, nullptr, "Punch|Fast|Smooth"},
        {"BusCompressor", "Ratio", N, 1, 1, 20, Param::kDisplaySquared, ": 1", nullptr},
        {"BusCompressor", "Sidechain", I, 0, 0, 1, Param::kDisplayLinear0, nullptr, "Off|Next Bus"},
        {"Compressor", "Ratio", N, 1, 0.4, 20, Param::kDisplaySquared, ": 1", nullptr},
        {"Compressor", "Release", N, 0.01, 0.5, 10, Param::kDisplayTime, "s", nullptr},
        {"Limiter", "Mode", I, 0, 0, 2, Param::kDisplayLinear0, nullptr, "Soft|Hard|Clip"},
        {"EnvelopeFollower", "Output CC", I, 0, 0, 127, Param::kDisplayLinear0, nullptr, "-"},
        {"Multiband", "High Out", N, -100, 0.79, 0, Param::kDisplayVolume, "dB", nullptr},
        {"Multiband", "Mid Attack", N, 0.001, 0.5, 250, Param::kDisplayTime, "ms", nullptr},
        {"Send", "Output", I, -999, 0, 999, Param::kDisplayOutput, nullptr, nullptr},
        {"Send", "Send Level", N, -100, 0.629960525, 12.04, Param::kDisplayVolume, "dB", nullptr},
        {"Send", "Source Chan R", I, 1, 2, 8, Param::kDisplayLinear0, nullptr, nullptr},
        {"Delay", "Feedback Mode", I, 0, 0, 4, Param::kDisplayLinear0, nullptr, "Stereo|Cross|Left|Right|Ping Pong"},
        {"Delay", "Damping", N, 1, 1, 20, Param::kDisplayFrequency, "kHz", nullptr},
        {"MultiTapDelay", "Ratio", N, 0.5, 0.6331, 1, Param::kDisplayLinear1, "%", nullptr},
        {"NonLinearReverb", "Time", N, 0, 0.4, 500, Param::kDisplayLinear1, "ms", nullptr},
        {"Saturation", "High Bypass", N, 40, 0.5, 16000, Param::kDisplayFrequency, "Hz", nullptr},
        {"Distortion", "Mode", I, 0, 0, 2, Param::kDisplayLinear0, nullptr, "Transistor|Tube|Curve..."},
        {"MultiDistortion", "2 Resonance", N, -12.4, 0.1104, 100, Param::kDisplayLinear1, "%", nullptr},
        {"MultiDistortion", "Band 3", I, 0, 0, 1, Param::kDisplaySwitch, nullptr, "Off|On"},
        {"MultiDistortion", "4 Pan", N, -100, 1, 100, Param::kDisplayPan, nullptr, nullptr},
        {"GuitarAmps", "Output", N, -100, 0.629961, 12, Param::kDisplayVolume, "dB", nullptr},
        {"Grunge", "Frequency", R, 50, 60, 400, Param::kDisplayLinear1, "Hz", nullptr},
        {"Pan", "Pan", N, -100, 0.5, 100, Param::kDisplayPan, nullptr, nullptr},
        {"Pan", "Invert Phase", I, 0, 0, 3, Param::kDisplayLinear0, nullptr, "Off|On|Left Only|Right Only"},
        {"Rotary", "Horn Accel", R, 0, 60, 100, Param::kDisplayLinear1, "%", nullptr},
        {"Rotary", "Bass Fast", N, 0.1, 0.9117, 10, Param::kDisplayFrequency, "Hz", nullptr},
        {"TremoloPan", "Sync", I, 0, 1, 1, Param::kDisplayLinear0, nullptr, "Hz|per beat"},
        {"GrainPitch", "Snap To Grid", I, 0, 0, 7, Param::kDisplayLinear0, nullptr, "Off|4|4T|8|8T|16|16T|32"},
        {"GrainPitch", "Wet", N, -100, 0.629961, 12.04, Param::kDisplayVolume, "dB", nullptr},
        {"EQ", "Mid 2 Freq", N, 40, 0.6902, 16000, Param::kDisplayFrequency, "Hz", nullptr},
        {"EQ", "Type", I, 0, 0, 1, Param::kDisplayLinear0, nullptr, "I|II"},
        {"MasterFilter", "Low Freq", N, 40, 0.333, 160, Param::kDisplayLinear1, "Hz", nullptr},
        {"SubBass", "Wet", N, -100, 0.7937, 0, Param::kDisplayVolume, "dB", nullptr},
        {"BeatCutter", "Grid", I, 0, 6, 8, Param::kDisplayLinear0, nullptr, "2|2T|4|4T|8|8T|16|16T|32"},
        {"BeatCutter", "Beat Mask", I, 0, 77777777, 77777777, Param::kDisplayLinear0, nullptr, nullptr},
        {"Convolution", "Mode", I, 0, 0, 4, Param::kDisplayLinear0, nullptr, "|Mono|Stereo|True Stereo|Calculating..."},
        {"Convolution", "Decay", N, -100, 0.5, 18, Param::kDisplayVolume, "dB/sec", nullptr},
        {"Convolution", "Select Impulse", I, 1, 1, 999, Param::kDisplayLinear0, nullptr, nullptr},
        {"Phaser", "Poles", I, 0, 1, 3, Param::kDisplayLinear0, nullptr, "2|4|6|8"},
        {"Chorus", "Voices", I, 1, 2, 4, Param::kDisplayLinear0, nullptr, nullptr},
        {"LoFi", "Bit Depth", N, 2, 1, 16, Param::kDisplayLinear1, nullptr, nullptr},
        {"FreqShifter", "Range", N, 0.05, 0.6, 5000, Param::kDisplayFrequency, "Hz", nullptr},
        {"Transient", "Attack", N, -15, 0.5, 15, Param::kDisplayLinear1, "dB", nullptr},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " / " + c.row);
        std::unique_ptr<Module> effect = create(c.member);
        ASSERT_NE(effect.get(), nullptr);
        const Param* table = effect->getParameterList();
        const int row = Param::find(table, c.row);
        // A name that find does not locate, or that lands among the common rows, stops here before
        // table[row] is read. Being an ASSERT, it also skips all remaining cases.
        ASSERT_GE(row, kCommonRows);
        const Param& p = table[row];
        EXPECT_EQ(c.type, p.type);
        EXPECT_DOUBLE_EQ(c.min, p.min);
        EXPECT_DOUBLE_EQ(c.def, p.def);
        EXPECT_DOUBLE_EQ(c.max, p.max);
        EXPECT_EQ(c.display, p.display);
        EXPECT_EQ(text(c.unit), text(p.unit));
        EXPECT_EQ(text(c.options), text(p.options));
        // Every spot-checked row is a single value, never an array.
        EXPECT_EQ(1, p.count);
    }
}

// Impulse is the one row allowed a flag. Its flags must be exactly kStructural, and a new
// Convolution must hold a null string there, not an empty one.
TEST(EffectTables, ConvolutionImpulseIsAStructuralString)
{
    std::unique_ptr<Module> effect = create("Convolution");
    ASSERT_NE(effect.get(), nullptr);
    const Param* table = effect->getParameterList();
    const int row = Param::find(table, "Impulse");
    ASSERT_GE(row, kCommonRows);
    EXPECT_EQ(Param::String, table[row].type);
    EXPECT_EQ(Param::kStructural, table[row].flags);
    EXPECT_EQ(nullptr, effect->getString(row));
}

// Covers the array rows that the default check in RowsAreWellFormed skips, reading them point by
// point.
TEST(EffectTables, FixedArraysStartWithTheirDefaults)
{
    std::unique_ptr<Module> distortion = create("Distortion");
    ASSERT_NE(distortion.get(), nullptr);
    const Param& curve = distortion->getParameterList()[EffectDistortion::kCurve];
    EXPECT_EQ("Curve", text(curve.name));
    EXPECT_EQ(Param::Real, curve.type);
    EXPECT_EQ(101, curve.count);
    // Asserted before the loop so no read goes past the array's actual length.
    ASSERT_EQ(101, distortion->getCount(EffectDistortion::kCurve));
    // The straight line from -1 to 1.
    for (int k = 0; k < 101; ++k)
        EXPECT_NEAR((k - 50) / 50.0, distortion->getReal(EffectDistortion::kCurve, k), 1e-12) << "point " << k;

    std::unique_ptr<Module> grunge = create("Grunge");
    ASSERT_NE(grunge.get(), nullptr);
    const Param& noise = grunge->getParameterList()[EffectGrunge::kNoise];
    EXPECT_EQ("Noise", text(noise.name));
    EXPECT_EQ(Param::Real, noise.type);
    EXPECT_EQ(8, noise.count);
    ASSERT_EQ(8, grunge->getCount(EffectGrunge::kNoise));
    // Grunge starts its first noise level at 50 and all later levels at exactly 0.
    EXPECT_EQ(50.0, grunge->getReal(EffectGrunge::kNoise, 0));
    for (int k = 1; k < 8; ++k)
        EXPECT_EQ(0.0, grunge->getReal(EffectGrunge::kNoise, k)) << "level " << k;
}

// Reads the static table without creating a module. Band b's row k sits at kBand1 + b *
// kRowsPerBand + k and must equal band 1's row k in everything but name and default.
TEST(EffectTables, MultiDistortionBandsRepeatTheFirstBandsRows)
{
    const Param* table = EffectMultiDistortion::parameterTable();
    // Row 0 of a band is named "Band n" and every other row "n Suffix". For example, band 2 with k
    // = 3 gives "2 Resonance", the row SpotChecks also pins.
    const char* const suffixes[EffectMultiDistortion::kRowsPerBand] = {"", "Curve", "Cutoff", "Resonance",
                                                                        "Tilt", "Drive", "Level", "Pan"};
    // Bands 1 and 2 start on and bands 3 and 4 start off.
    const double bandOn[EffectMultiDistortion::kBands] = {1, 1, 0, 0};
    // Pan defaults alternate by band: 0 for odd bands and 1 for even ones, which matches the "4
    // Pan" spot check.
    const double panDefault[EffectMultiDistortion::kBands] = {0, 1, 0, 1};
    for (int band = 0; band < EffectMultiDistortion::kBands; ++band)
    {
        const std::string number = std::to_string(band + 1);
        for (int k = 0; k < EffectMultiDistortion::kRowsPerBand; ++k)
        {
            const Param& first = table[EffectMultiDistortion::kBand1 + k];
            const Param& p = table[EffectMultiDistortion::kBand1 + band * EffectMultiDistortion::kRowsPerBand + k];
            const std::string expectedName = k == 0 ? "Band " + number : number + " " + suffixes[k];
            SCOPED_TRACE(expectedName);
            EXPECT_EQ(expectedName, text(p.name));
            EXPECT_EQ(first.type, p.type);
            // Exact comparisons, since each band's rows must carry identical ranges.
            EXPECT_EQ(first.min, p.min);
            EXPECT_EQ(first.max, p.max);
            EXPECT_EQ(first.display, p.display);
            EXPECT_EQ(text(first.unit), text(p.unit));
            // Only the on switch and the pan row may differ from band 1's default. The pan row's
            // offset within a band is kPan1 - kBand1.
            double expectedDefault = first.def;
            if (k == 0)
                expectedDefault = bandOn[band];
            else if (k == EffectMultiDistortion::kPan1 - EffectMultiDistortion::kBand1)
                expectedDefault = panDefault[band];
            EXPECT_EQ(expectedDefault, p.def);
        }
    }
}

// The Vocoder table must have as many rows as the Filter table, with rows 1 onward identical in
// every compared field. Row 0 is left out of the comparison.
TEST(EffectTables, VocoderHasTheFilterRows)
{
    const Param* vocoder = EffectVocoder::parameterTable();
    const Param* filter = EffectFilter::parameterTable();
    // Asserted first so the loop, bounded by the filter's count, cannot index past the vocoder
    // table.
    ASSERT_EQ(Param::countRows(filter), Param::countRows(vocoder));
    for (int row = 1; row < Param::countRows(filter); ++row)
    {
        SCOPED_TRACE(text(filter[row].name));
        EXPECT_EQ(text(filter[row].name), text(vocoder[row].name));
        EXPECT_EQ(filter[row].type, vocoder[row].type);
        EXPECT_EQ(filter[row].min, vocoder[row].min);
        EXPECT_EQ(filter[row].def, vocoder[row].def);
        EXPECT_EQ(filter[row].max, vocoder[row].max);
        EXPECT_EQ(filter[row].display, vocoder[row].display);
        EXPECT_EQ(text(filter[row].unit), text(vocoder[row].unit));
        EXPECT_EQ(text(filter[row].options), text(vocoder[row].options));
    }
}

TEST(EffectTables, UnknownMembersGiveNothing)
{
    // Names must match a member exactly: no prefixes, no case folding, no family types.
    const char* const names[] = {"Nope", "", "reverb", "Reverb ", "Rev", "EffectReverb", "Bus", "Mod", "Eq"};
    // Each of these names must make createEffect return null: the empty name, a wrong case,
    // trailing space, a prefix, the full type name and short fragments.
    for (const char* name : names)
        EXPECT_EQ(create(name).get(), nullptr) << '"' << name << '"';
    // A null name must also give null rather than a module.
    EXPECT_EQ(create(nullptr).get(), nullptr);
}
