#pragma once

#include "Builtin.h"

#include <cstdint>

// The functions behind the built-in table. Each follows the calling convention of BuiltinFunction:
// it takes its arguments from the top stack entries, removes them and leaves its result, if any, in
// the entry of its first argument. All of them run on the audio thread: none allocates or locks.
namespace BuiltinFunctions
{
// Arithmetic (BuiltinsMath.cpp)
void absolute(VM& vm, int& sp);
void increment(VM& vm, int& sp);
void decrement(VM& vm, int& sp);
void shiftLeft(VM& vm, int& sp);
void shiftRight(VM& vm, int& sp);
void inRange(VM& vm, int& sp);
void randomInRange(VM& vm, int& sp);
void lsb(VM& vm, int& sp);
void msb(VM& vm, int& sp);

// Arrays (BuiltinsArrays.cpp)
void arrayCopy(VM& vm, int& sp);
void arrayEqual(VM& vm, int& sp);
void arrayFind(VM& vm, int& sp);
void arrayLength(VM& vm, int& sp);
void arraySort(VM& vm, int& sp);

// Chord recognition (BuiltinsChords.cpp)
void identifyChord(VM& vm, int& sp);
void identifyChordAndBass(VM& vm, int& sp);
void identifyInterval(VM& vm, int& sp);

// Texts and names (BuiltinsText.cpp)
void outputChannelName(VM& vm, int& sp);
// message and print. Besides the text, the compiler passes the line of the call on top of it.
void message(VM& vm, int& sp);

// Keys shared between scripts exist from their first use, so asking for one always succeeds.
void keyExists(VM& vm, int& sp);

// Names accepted so that scripts written for a larger host compile: the arguments are removed and a
// result, if there is one, is 0 (an empty text for a text result).
void noEffect(VM& vm, int& sp);
// Built-ins whose engine side is not connected to the machine yet. They behave like noEffect.
void unconnected(VM& vm, int& sp);
} // namespace BuiltinFunctions

namespace ChordRecognition
{
// Pitch classes per octave and the elements a chord array must have.
static constexpr int kPitchClasses = 12;

struct Chord
{
    int32_t type; // 0 other, 1 major ... 14 suspended fourth; -1 when no class is present
    int32_t root; // -1 when no class is present
};

// The core recognition over the classes present in `pattern` (bit p and bit p + 12 for each present
// class p), preferring `preferredRoot` on otherwise equal evidence.
Chord recognize(uint32_t pattern, int preferredRoot);

// The three built-ins on 12 octave sets (element 0 = C, bit k = octave k held).
Chord identifyChord(const int32_t* octaves);
Chord identifyChordAndBass(const int32_t* octaves, int32_t& bass);
// Returns the interval code and sets `topClass` to the class with the largest octave set.
int32_t identifyInterval(const int32_t* octaves, int32_t& topClass);
} // namespace ChordRecognition
