#pragma once

#include <cstdint>
#include <cstring>

class VM;

// A built-in function of the script language. It finds its arguments in the top stack entries (the
// last on top), removes them by lowering the stack pointer and leaves its result, if it has one, in the
// entry where its first argument was. Setting the stack pointer to minus a time in microseconds asks
// the machine to suspend the callback for that time.
using BuiltinFunction = void (*)(VM& vm, int& sp);

struct Builtin
{
    const char* name;
    // First character: the result ('-' none, 'i' integer, 's' string); then one character per argument
    // ('i' integer, 's' text, 'v' variable, 'a' array).
    const char* signature;
    // Instruction the compiler emits instead of a call (0 for none).
    int32_t inlineCode;
    BuiltinFunction function;

    int argumentCount() const { return static_cast<int>(std::strlen(signature)) - 1; }
    bool returnsValue() const { return signature[0] != '-'; }
};

namespace Builtins
{
// The table of every built-in, sorted by name in byte order.
const Builtin* table();
int count();
// Exact lookup by name (a leading '$' before an upper-case letter, or a leading '_', is ignored);
// length -1 means up to the terminator. nullptr when there is no such built-in.
const Builtin* find(const char* name, int length = -1);
// Whether the name is a control declaration (ui_... or prop_...).
bool isControlDeclaration(const Builtin* builtin);
} // namespace Builtins
