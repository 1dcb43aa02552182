#pragma once

#include "scripting/Script.h"
#include "scripting/Variable.h"
#include "state/Instrument.h"

#include <memory>
#include <string>
#include <vector>

// A script compiled as the only script of a default instrument, its "on init" run, with the
// message/print texts it produced and the engine output captured.
struct CompiledScript
{
    bool ok = false;
    std::string status;
    std::vector<std::string> messages;
    std::string printed; // everything the engine printed while compiling and running "on init"
    std::unique_ptr<Instrument> instrument;
    Script* script = nullptr;

    // A declared variable by its name as written (control variables without their sigil), or nullptr.
    Variable* variable(const std::string& name) const;
    int value(const std::string& name, int element = 0) const;
    std::string text(const std::string& name, int element = 0) const;
};

CompiledScript compileScript(const std::string& source, const char* defines = "");
