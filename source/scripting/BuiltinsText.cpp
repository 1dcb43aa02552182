#include "scripting/BuiltinFunctions.h"
#include "scripting/BuiltinsSupport.h"
#include "scripting/Script.h"

#include <cstdio>

using namespace BuiltinArgs;

namespace BuiltinFunctions
{
void outputChannelName(VM& vm, int& sp)
{
    // Channels are named by their number counted from 1.
    int32_t channel = static_cast<int32_t>(static_cast<uint32_t>(intAt(vm, sp)) + 1u);
    char name[16];
    std::snprintf(name, sizeof(name), "%d", channel);
    returnText(vm, sp, 1, name);
}

void message(VM& vm, int& sp)
{
    // Entries: the text, then the line of the call on top.
    const char* text = textAt(vm, sp - 1);
    int32_t line = intAt(vm, sp);
    if (Script* script = vm.getScript())
        script->reportMessage(text, line);
    else
        vm.setMessage(text);
    dropArguments(sp, 2);
}
} // namespace BuiltinFunctions
