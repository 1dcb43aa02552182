/*
 * Helpers that let built-ins read their argument slots and write results back. variableAt treats
 * the VM's scratch variable as no variable, so writeInt and writeText only store into elements of
 * named variables, converting between number and text as needed. returnInt and returnText pop a
 * built-in's arguments and leave the result in the slot of the first one.
 */
#include "scripting/BuiltinsSupport.h"

#include "scripting/BuiltinFunctions.h"

#include <cstdio>

namespace BuiltinArgs
{
Variable* variableAt(VM& vm, int index)
{
    Variable* variable = vm.entry(index).variable;
    // Literals and results of text built-ins refer to the scratch storage: they name no variable.
    if (variable == vm.scratchVariable())
        return nullptr;
    return variable;
}

Variable* integerArrayAt(VM& vm, int index)
{
    Variable* variable = variableAt(vm, index);
    return variable != nullptr && variable->kind == Variable::IntegerArray ? variable : nullptr;
}

// Returns false when the argument names no variable or its element lies outside it; a string
// element gets the decimal text, so -42 becomes "-42".
bool writeInt(VM& vm, int index, int32_t value)
{
    Variable* variable = variableAt(vm, index);
    if (variable == nullptr)
        return false;
    int32_t element = elementAt(vm, index);
    if (variable->isString())
    {
        if (variable->textSlot(element) == nullptr)
            return false;
        char text[16];
        std::snprintf(text, sizeof(text), "%d", value);
        variable->setText(element, text);
        return true;
    }
    int32_t* slot = variable->intSlot(element);
    if (slot == nullptr)
        return false;
    *slot = value;
    return true;
}

// A null text is written as an empty one; an integer element gets the first byte as an unsigned
// code, so "A" stores 65 and empty text stores 0.
bool writeText(VM& vm, int index, const char* text)
{
    Variable* variable = variableAt(vm, index);
    if (variable == nullptr)
        return false;
    if (text == nullptr)
        text = "";
    int32_t element = elementAt(vm, index);
    if (variable->isString())
    {
        if (variable->textSlot(element) == nullptr)
            return false;
        variable->setText(element, text);
        return true;
    }
    int32_t* slot = variable->intSlot(element);
    if (slot == nullptr)
        return false;
    *slot = static_cast<unsigned char>(text[0]);
    return true;
}

// With three arguments and sp at 10, sp becomes 8, the first argument's slot, which takes the
// result; with no arguments sp rises by one, pushing a new slot.
void returnInt(VM& vm, int& sp, int arguments, int32_t value)
{
    sp -= arguments - 1;
    vm.setResult(sp, value);
}

void returnText(VM& vm, int& sp, int arguments, const char* text)
{
    sp -= arguments - 1;
    vm.setTextResult(sp, text);
}
} // namespace BuiltinArgs

namespace BuiltinFunctions
{
// A 's' as the signature's first character marks a text result, which gets empty text; other
// value-returning built-ins get 0.
void noEffect(VM& vm, int& sp)
{
    const Builtin* builtin = vm.currentBuiltin();
    if (builtin == nullptr)
        return;
    int arguments = builtin->argumentCount();
    if (!builtin->returnsValue())
        BuiltinArgs::dropArguments(sp, arguments);
    else if (builtin->signature[0] == 's')
        BuiltinArgs::returnText(vm, sp, arguments, "");
    else
        BuiltinArgs::returnInt(vm, sp, arguments, 0);
}

void unconnected(VM& vm, int& sp)
{
    noEffect(vm, sp);
}
} // namespace BuiltinFunctions
