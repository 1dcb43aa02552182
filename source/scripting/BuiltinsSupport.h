#pragma once

#include "scripting/VM.h"

#include <cstdint>

namespace Builtins
{
// Seeds the generator behind random(). The generator is shared by every script and gives values
// 0..2^31-1; it needs no lock, so random() is safe on the audio thread.
void seedRandom(uint32_t seed);
// The next value of that generator, 0..2^31-1.
int32_t nextRandom();
} // namespace Builtins

// Argument access for the built-in functions, on top of the machine's stack entries. `index` is the
// entry number: with n arguments and stack pointer sp, argument k (from 0) is entry sp - n + 1 + k.
// Nothing here allocates.
namespace BuiltinArgs
{
inline int32_t intAt(VM& vm, int index)
{
    return vm.entry(index).value;
}

// Text of the argument (an integer is written in decimal into its scratch element first).
inline const char* textAt(VM& vm, int index)
{
    return vm.textOf(index);
}

// The variable a `v` or `a` argument names; nullptr for a plain value, for an element outside its
// array and for a text that only lives in the machine's scratch storage.
Variable* variableAt(VM& vm, int index);

// The element of that variable the argument names (0 for a whole variable).
inline int32_t elementAt(VM& vm, int index)
{
    return vm.entry(index).element;
}

// The integer array an argument names, or nullptr when it names anything else.
Variable* integerArrayAt(VM& vm, int index);

// Writes into the variable element a `v` argument names. An integer goes into an integer variable
// as it is and into a string variable as decimal text; a text goes into a string variable (cut to
// 126 characters) and into an integer variable as the code of its first character, the way an
// assignment stores them. False when the argument names no variable or the element is outside it.
bool writeInt(VM& vm, int index, int32_t value);
bool writeText(VM& vm, int index, const char* text);

// Removes `arguments` entries and leaves the result in the entry of the first argument.
void returnInt(VM& vm, int& sp, int arguments, int32_t value);
void returnText(VM& vm, int& sp, int arguments, const char* text);
inline void dropArguments(int& sp, int arguments)
{
    sp -= arguments;
}
} // namespace BuiltinArgs
