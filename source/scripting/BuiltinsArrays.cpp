#include "scripting/BuiltinFunctions.h"
#include "scripting/BuiltinsSupport.h"

#include <algorithm>
#include <functional>

using namespace BuiltinArgs;

namespace
{
// The contiguous storage of an integer array (nullptr when it has no elements).
int32_t* elementsOf(Variable* array)
{
    return array->intSlot(0);
}
} // namespace

namespace BuiltinFunctions
{
void arrayCopy(VM& vm, int& sp)
{
    Variable* destination = integerArrayAt(vm, sp);
    int32_t* to = destination != nullptr ? elementsOf(destination) : nullptr;
    if (to != nullptr)
    {
        if (Variable* source = integerArrayAt(vm, sp - 1))
        {
            if (const int32_t* from = elementsOf(source))
                std::copy_n(from, std::min(source->count, destination->count), to);
        }
        else
        {
            // Anything else stands for one value that fills the whole destination.
            std::fill_n(to, destination->count, intAt(vm, sp - 1));
        }
    }
    dropArguments(sp, 2);
}

void arrayEqual(VM& vm, int& sp)
{
    Variable* a = integerArrayAt(vm, sp - 1);
    Variable* b = integerArrayAt(vm, sp);
    bool equal = false;
    if (a != nullptr && b != nullptr && a->count == b->count)
    {
        const int32_t* x = elementsOf(a);
        const int32_t* y = elementsOf(b);
        equal = a->count == 0 || (x != nullptr && y != nullptr && std::equal(x, x + a->count, y));
    }
    returnInt(vm, sp, 2, equal ? 1 : 0);
}

void arrayFind(VM& vm, int& sp)
{
    Variable* array = variableAt(vm, sp - 1);
    int32_t wanted = intAt(vm, sp);
    int32_t found = -1;
    if (array != nullptr && array->isArray())
    {
        if (const int32_t* values = array->kind == Variable::IntegerArray ? elementsOf(array) : nullptr)
        {
            const int32_t* hit = std::find(values, values + array->count, wanted);
            if (hit != values + array->count)
                found = static_cast<int32_t>(hit - values);
        }
        else
        {
            // A string array compares the code of each element's first character.
            for (int i = 0; i < array->count && found < 0; ++i)
                if (array->intAt(i) == wanted)
                    found = i;
        }
    }
    returnInt(vm, sp, 2, found);
}

void arrayLength(VM& vm, int& sp)
{
    Variable* variable = variableAt(vm, sp);
    returnInt(vm, sp, 1, variable != nullptr && variable->isArray() ? variable->count : 0);
}

void arraySort(VM& vm, int& sp)
{
    Variable* array = integerArrayAt(vm, sp - 1);
    bool descending = intAt(vm, sp) != 0;
    // std::sort is an introsort: O(n log n) in the worst case, bounded recursion, no allocation.
    if (int32_t* values = array != nullptr ? elementsOf(array) : nullptr)
    {
        if (descending)
            std::sort(values, values + array->count, std::greater<int32_t>());
        else
            std::sort(values, values + array->count);
    }
    dropArguments(sp, 2);
}
} // namespace BuiltinFunctions
