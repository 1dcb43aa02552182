#include "scripting/BuiltinFunctions.h"
#include "scripting/BuiltinsSupport.h"

#include <atomic>

using namespace BuiltinArgs;

namespace
{
// The generator state is one 64-bit counter advanced by a fixed odd step; each value is the counter
// run through a 64-bit mixer (splitmix64). Advancing is a single atomic add, so scripts on different
// audio threads never lock and never see a torn state.
constexpr uint64_t kStep = 0x9E3779B97F4A7C15ull;
std::atomic<uint64_t> randomState{0x2545F4914F6CDD1Dull};

uint64_t mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Adds `by` (+1 or -1) to the integer element a `v` argument names; strings and elements outside
// the array are left alone.
void step(VM& vm, int& sp, int32_t by)
{
    Variable* variable = variableAt(vm, sp);
    if (variable != nullptr && !variable->isString())
    {
        if (int32_t* slot = variable->intSlot(elementAt(vm, sp)))
            *slot = wrapAdd(*slot, by);
    }
    dropArguments(sp, 1);
}
} // namespace

namespace Builtins
{
void seedRandom(uint32_t seed)
{
    randomState.store(seed, std::memory_order_relaxed);
}

int32_t nextRandom()
{
    uint64_t state = randomState.fetch_add(kStep, std::memory_order_relaxed) + kStep;
    return static_cast<int32_t>(mix(state) >> 33);
}
} // namespace Builtins

namespace BuiltinFunctions
{
void absolute(VM& vm, int& sp)
{
    int32_t value = intAt(vm, sp);
    // The most negative value has no positive counterpart and stays as it is.
    returnInt(vm, sp, 1, value < 0 ? wrapAdd(~value, 1) : value);
}

void increment(VM& vm, int& sp)
{
    step(vm, sp, 1);
}

void decrement(VM& vm, int& sp)
{
    step(vm, sp, -1);
}

void shiftLeft(VM& vm, int& sp)
{
    returnInt(vm, sp, 2, ScriptMath::shiftLeft(intAt(vm, sp - 1), intAt(vm, sp)));
}

void shiftRight(VM& vm, int& sp)
{
    returnInt(vm, sp, 2, ScriptMath::shiftRight(intAt(vm, sp - 1), intAt(vm, sp)));
}

void inRange(VM& vm, int& sp)
{
    int32_t x = intAt(vm, sp - 2);
    int32_t low = intAt(vm, sp - 1);
    int32_t high = intAt(vm, sp);
    returnInt(vm, sp, 3, low <= x && x <= high ? 1 : 0);
}

void randomInRange(VM& vm, int& sp)
{
    int32_t low = intAt(vm, sp - 1);
    int32_t high = intAt(vm, sp);
    if (low >= high)
    {
        returnInt(vm, sp, 2, low);
        return;
    }
    // The span can reach 2^32, so it is worked out in 64 bits; low + offset never passes high.
    int64_t span = static_cast<int64_t>(high) - low + 1;
    int64_t offset = static_cast<int64_t>(Builtins::nextRandom()) % span;
    returnInt(vm, sp, 2, static_cast<int32_t>(low + offset));
}

void lsb(VM& vm, int& sp)
{
    returnInt(vm, sp, 1, intAt(vm, sp) & 127);
}

void msb(VM& vm, int& sp)
{
    returnInt(vm, sp, 1, intAt(vm, sp) >> 7);
}
} // namespace BuiltinFunctions
