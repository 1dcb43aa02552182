#include "ScriptInterface.h"

#include "../state/DebugText.h"
#include "Script.h"

ScriptInterface::ScriptInterface() = default;

void ScriptInterface::initScript(Script* script)
{
    if (script == nullptr || !script->isCompiled())
        return;
    int entry = script->getProgram().entries[CB_INIT];
    if (entry <= 0)
        return;
    *variables[BuiltinVariables::kCallbackType].intSlot(0) = CB_INIT;
    *variables[BuiltinVariables::kPolyId].intSlot(0) = ScriptConfig::kPolyIdInInit;
    VM& vm = script->getVM();
    vm.setScriptInterface(this);
    vm.setMayAllocate(true);
    int wait = 0;
    if (vm.run(entry, wait) < 0)
    {
        // The machine left its message in the status text.
        errorText(script->getStatus());
        errorText("\n");
    }
}
