#pragma once

#include "BuiltinVariables.h"
#include "PgsKeys.h"

#include <string>

class Script;

// The instrument's script event engine: it owns the built-in variables and the keys shared between
// scripts, and runs the scripts' callbacks.
class ScriptInterface
{
public:
    ScriptInterface();

    BuiltinVariables& builtinVariables() { return variables; }
    PgsKeys& pgsKeys() { return pgs; }

    // Runs the "on init" callback of a freshly compiled script once, to its end or to its first wait.
    void initScript(Script* script);

private:
    BuiltinVariables variables;
    PgsKeys pgs;
};
