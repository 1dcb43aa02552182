/*
 * Recognises chords and intervals from twelve values, one per pitch class, whose bits mark
 * octaves, and wraps the results for scripts. patternOf folds the present classes into a doubled
 * 12-bit mask, and recognize tries each present class as a root and keeps the best-scoring
 * candidate. identifyChordAndBass first compares the two classes that reach highest, to choose a
 * preferred root or a separate bass. identifyInterval measures from the top class to one other
 * class. The wrappers copy the script array through octavesOf, write roots into output arguments
 * and return the type or interval.
 */
#include "scripting/BuiltinFunctions.h"
#include "scripting/BuiltinsSupport.h"

using namespace BuiltinArgs;
using ChordRecognition::Chord;
using ChordRecognition::kPitchClasses;

namespace
{
// Intervals above a candidate root, in semitones.
constexpr int kSecond = 2;
constexpr int kMinorThird = 3;
constexpr int kMajorThird = 4;
constexpr int kFourth = 5;
constexpr int kFlatFifth = 6;
constexpr int kFifth = 7;
constexpr int kAugmentedFifth = 8;
constexpr int kSixth = 9;
constexpr int kMinorSeventh = 10;
constexpr int kMajorSeventh = 11;

// Chord types.
constexpr int32_t kOther = 0;
// These numbers are what identify_chord and identify_chord_and_bass return, so changing one
// changes what scripts receive.
constexpr int32_t kMajor = 1;
constexpr int32_t kSixthChord = 2;
constexpr int32_t kSeventh = 3;
constexpr int32_t kMajorSeventhChord = 4;
constexpr int32_t kMajorFlatFive = 5;
constexpr int32_t kAugmented = 6;
constexpr int32_t kMinor = 7;
constexpr int32_t kMinorSixth = 8;
constexpr int32_t kMinorSeventhChord = 9;
constexpr int32_t kMinorMajorSeventh = 10;
constexpr int32_t kMinorSeventhFlatFive = 11;
constexpr int32_t kDiminished = 12;
constexpr int32_t kSuspendedSecond = 13;
constexpr int32_t kSuspendedFourth = 14;

// Bit p and bit p + 12 for each present class, so that intervals above any root read as single bits.
uint32_t patternOf(const int32_t* octaves)
{
    // E.g. classes 0 and 4 set bits 0, 4, 12 and 16; from root 4, interval 8 then reads bit 12,
    // which is class 0. The highest bit ever tested, 11 + 11, stays inside the 24.
    uint32_t pattern = 0;
    for (int p = 0; p < kPitchClasses; ++p)
        if (octaves[p] != 0)
            pattern |= (1u << p) | (1u << (p + kPitchClasses));
    return pattern;
}

// Fills every bit below the highest set bit (up to 19 places down), so that comparing two spread
// values compares the highest octaves.
uint32_t spread(uint32_t v)
{
    // Only the highest set bit then matters: 0b0101 and 0b0110 both spread to 0b0111, which is
    // below 0b1000's 0b1111.
    v |= v >> 1 | v >> 2 | v >> 3;
    v |= v >> 4 | v >> 8 | v >> 12;
    return v;
}

// The class with the largest octave set (the lowest class among equals); 0 when none is above 0.
int topClassOf(const int32_t* octaves)
{
    int top = 0;
    int32_t largest = 0;
    for (int p = 0; p < kPitchClasses; ++p)
    {
        if (octaves[p] > largest)
        {
            largest = octaves[p];
            top = p;
        }
    }
    return top;
}

int presentCount(const int32_t* octaves)
{
    int n = 0;
    for (int p = 0; p < kPitchClasses; ++p)
        n += octaves[p] != 0 ? 1 : 0;
    return n;
}

// The 12 octave sets of a chord argument, or nullptr when the argument is no array of at least 12
// elements.
const int32_t* octavesOf(VM& vm, int index, int32_t (&copy)[kPitchClasses])
{
    Variable* array = variableAt(vm, index);
    if (array == nullptr || !array->isArray() || array->count < kPitchClasses)
        return nullptr;
    for (int p = 0; p < kPitchClasses; ++p)
        copy[p] = array->intAt(p);
    return copy;
}
} // namespace

namespace ChordRecognition
{
// c is 1 when r is the preferred root, plus 2 when a fifth is present, and each chord form scores
// from it. E.g. C E G with preferred root 7: root 0 is major, scoring 2 - 2 = 0; root 4 is minor,
// scoring -2; root 7 is a suspended fourth, scoring 1 - 2 = -1; so major on 0 wins.
Chord recognize(uint32_t pattern, int preferredRoot)
{
    // With no present class the loop keeps nothing and {-1, -1} comes back; otherwise the first
    // present class is always taken, whatever its score, because best.root is still -1.
    Chord best{-1, -1};
    int32_t bestScore = 0;
    for (int r = 0; r < kPitchClasses; ++r)
    {
        if ((pattern & (1u << r)) == 0)
            continue;
        auto has = [&](int interval) { return (pattern & (1u << (r + interval))) != 0; };
        const int32_t preferred = r == preferredRoot ? 1 : 0;
        const bool fifth = has(kFifth);
        const int32_t c = preferred + (fifth ? 2 : 0);
        int32_t type = kOther;
        int32_t score = 0;
        auto pick = [&](int32_t chordType, int32_t chordScore) {
            type = chordType;
            score = chordScore;
        };
        if (has(kMajorThird))
        {
            if (has(kMajorSeventh))
                pick(kMajorSeventhChord, c);
            else if (has(kMinorSeventh))
                pick(kSeventh, c);
            else if (has(kSixth) && fifth)
                pick(kSixthChord, c);
            else if (has(kAugmentedFifth))
                pick(kAugmented, preferred);
            else if (has(kFlatFifth))
                pick(kMajorFlatFive, preferred);
            else
                pick(kMajor, c - 2);
        }
        else if (has(kMinorThird))
        {
            if (has(kMajorSeventh))
                pick(kMinorMajorSeventh, c);
            else if (has(kMinorSeventh))
            {
                if (!has(kFlatFifth))
                    pick(kMinorSeventhChord, c);
                else
                    pick(kMinorSeventhFlatFive, preferred + 2);
            }
            else if (has(kSixth))
                pick(kMinorSixth, c);
            else if (has(kFlatFifth))
                pick(kDiminished, preferred);
            else
                pick(kMinor, c - 2);
        }
        else if (has(kFourth))
            pick(kSuspendedFourth, c - 2);
        else if (has(kSecond))
            pick(kSuspendedSecond, c - 2);
        else
        {
            // No third and no suspension: the fifth and the sixths and sevenths decide.
            bool colour;
            if (fifth)
            {
                type = has(kSixth) ? kSixthChord
                       : has(kMinorSeventh) ? kSeventh
                       : has(kMajorSeventh) ? kMajorSeventhChord
                                            : kOther;
                colour = has(kSixth);
            }
            else
            {
                type = has(kMajorSeventh) ? kMajorSeventhChord
                       : has(kMinorSeventh) ? kSeventh
                       : has(kFlatFifth) ? kMajorFlatFive
                                         : kOther;
                colour = has(kFlatFifth);
            }
            score = c;
            // Without a seventh or the colour note this loses 4: C and G alone give root 0 a score
            // of 2 - 4 = -2, tied with G's suspended fourth at -2, so the lower root stays unless
            // preferredRoot is 7.
            if (!has(kMajorSeventh) && !has(kMinorSeventh) && !colour)
                score -= 4;
        }
        // Candidates come in ascending order, so on equal scores the lower root stays.
        if (best.root < 0 || score > bestScore)
        {
            best = Chord{type, r};
            bestScore = score;
        }
    }
    return best;
}

Chord identifyChord(const int32_t* octaves)
{
    // The preferred root is the class with the largest octave value, as topClassOf finds it.
    return recognize(patternOf(octaves), topClassOf(octaves));
}

Chord identifyChordAndBass(const int32_t* octaves, int32_t& bass)
{
    uint32_t pattern = patternOf(octaves);
    int classes = presentCount(octaves);
    int preferred = 0;
    bool separateBass = false;

    if (classes == 1)
    {
        preferred = topClassOf(octaves);
    }
    else if (classes >= 2)
    {
        // T: the class reaching highest; S: the runner-up (earlier class on ties).
        int t = -1;
        int s = -1;
        uint32_t spreadT = 0;
        uint32_t spreadS = 0;
        for (int p = 0; p < kPitchClasses; ++p)
        {
            if (octaves[p] == 0)
                continue;
            uint32_t v = spread(static_cast<uint32_t>(octaves[p]));
            if (t < 0 || v > spreadT)
            {
                s = t;
                spreadS = spreadT;
                t = p;
                spreadT = v;
            }
            else if (s < 0 || v > spreadS)
            {
                s = p;
                spreadS = v;
            }
        }
        // d keeps the octave bits of t that lie within s's spread mask, shifted up one place when
        // t is more than 4 classes above s and down one when t is more than 7 below s. E.g. t = 0
        // with 0b0101 and s = 7 with 0b0010: no shift, and d = 0b0011 & 0b0101 = 0b0001, which
        // differs from 0b0101, so class 0 becomes a separate bass.
        uint32_t d = s + 4 < t ? spreadS * 2 : spreadS >> (t < s - 7 ? 1 : 0);
        uint32_t e = static_cast<uint32_t>(octaves[t]);
        d &= e;
        preferred = t;
        if (d != e)
        {
            separateBass = true;
            bass = t;
            if (d != 0)
            {
                // Continuing the example, spread(0b0001) is below 0b0011, so class 7 becomes the
                // preferred root.
                uint32_t spreadD = spread(d);
                if (spreadD < spreadS || (s < t && spreadD == spreadS))
                    preferred = s;
            }
            else
            {
                // When no octave of t falls within s's mask, t leaves the pattern altogether, so
                // only the other classes form the chord, while bass still reports t.
                pattern &= ~((1u << t) | (1u << (t + kPitchClasses)));
                preferred = s;
            }
        }
    }

    Chord chord = recognize(pattern, preferred);
    // With no class present, recognize yields root -1, so bass is -1 as well.
    if (!separateBass)
        bass = chord.root;
    return chord;
}

int32_t identifyInterval(const int32_t* octaves, int32_t& topClass)
{
    const int m = topClassOf(octaves);
    const uint32_t top = static_cast<uint32_t>(octaves[m]);
    topClass = m;
    switch (presentCount(octaves))
    {
    case 1:
        // One class in two neighbouring octaves is an octave.
        return (top & (top >> 1)) != 0 ? 12 : 0;
    case 2:
    {
        int o = 0;
        while (o == m || octaves[o] == 0)
            ++o;
        const uint32_t other = static_cast<uint32_t>(octaves[o]);
        int32_t d = o - m;
        if ((other & top) == 0)
        {
            const int32_t r = ((other * 2) & top) != 0 ? 12 : 24;
            // With no shared octave bit the result moves up: r = 12 gives d + 12, and r = 24 gives
            // d + 24 when d is negative and d + 12 otherwise. E.g. m = 7 with 0b0100 and o = 4
            // with 0b0001: d = -3, r = 24, and the result is 21; with o at 0b0010 instead, r = 12
            // and the result is 9.
            d = d + 12 + (r == 24 ? 12 : 0) - (r + d > 23 ? 12 : 0);
        }
        return d;
    }
    default:
        // Zero classes and three or more both give -1; topClass has still been set, to 0 when
        // nothing is present.
        return -1;
    }
}
} // namespace ChordRecognition

namespace BuiltinFunctions
{
// identify_chord(root, array)
void identifyChord(VM& vm, int& sp)
{
    int32_t copy[kPitchClasses];
    const int32_t* octaves = octavesOf(vm, sp, copy);
    // An argument that is no array of at least 12 elements gives root -1 and type -1.
    Chord chord = octaves != nullptr ? ChordRecognition::identifyChord(octaves) : Chord{-1, -1};
    // The root goes into the first argument's slot while sp still addresses the array; returnInt
    // then uses both slots for the type.
    writeInt(vm, sp - 1, chord.root);
    returnInt(vm, sp, 2, chord.type);
}

// identify_chord_and_bass(root, bass, array)
void identifyChordAndBass(VM& vm, int& sp)
{
    int32_t copy[kPitchClasses];
    const int32_t* octaves = octavesOf(vm, sp, copy);
    int32_t bass = -1;
    Chord chord = octaves != nullptr ? ChordRecognition::identifyChordAndBass(octaves, bass) : Chord{-1, -1};
    writeInt(vm, sp - 2, chord.root);
    // Root and bass go into the first two argument slots before returnInt takes all three.
    writeInt(vm, sp - 1, bass);
    returnInt(vm, sp, 3, chord.type);
}

// identify_interval(out, array)
void identifyInterval(VM& vm, int& sp)
{
    int32_t copy[kPitchClasses];
    const int32_t* octaves = octavesOf(vm, sp, copy);
    int32_t topClass = -1;
    // A missing or too-short array leaves topClass at -1 and the interval at -1.
    int32_t interval = octaves != nullptr ? ChordRecognition::identifyInterval(octaves, topClass) : -1;
    writeInt(vm, sp - 1, topClass);
    returnInt(vm, sp, 2, interval);
}
} // namespace BuiltinFunctions
