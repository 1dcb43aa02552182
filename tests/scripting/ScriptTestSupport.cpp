/*
 * Builds an instrument from a description holding one script and one voice group, sets its script
 * defines and compiles the source. The script's messages go into the result's list, and the text
 * printed from building through compiling is captured. The lookups search the compiled program's
 * variables by exact name.
 */
#include "ScriptTestSupport.h"

#include "TestSupport.h"
#include "state/DescriptionText.h"

namespace
{
void collect(void* context, const char* text)
{
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}
} // namespace

Variable* CompiledScript::variable(const std::string& name) const
{
    if (script == nullptr || !script->isCompiled())
        return nullptr;
    for (const auto& v : script->getProgram().variables)
        if (v->name == name)
            return v.get();
    return nullptr;
}

int CompiledScript::value(const std::string& name, int element) const
{
    Variable* v = variable(name);
    return v != nullptr ? v->intAt(element) : -999999;
}

std::string CompiledScript::text(const std::string& name, int element) const
{
    Variable* v = variable(name);
    return v != nullptr ? v->textAt(element) : "<none>";
}

CompiledScript compileScript(const std::string& source, const char* defines)
{
    CompiledScript result;
    CapturedText out;
    result.instrument.reset(dynamic_cast<Instrument*>(deserialize(
        "{ 'Module':'Instrument', 'Scripts':[{'Module':'Script'}], 'Voice Groups':[{'Module':'VoiceGroup'}] }", nullptr)));
    result.instrument->setString(Instrument::kScriptDefines, defines);
    result.script = result.instrument->getScript(0);
    result.script->setMessageListener(&collect, &result.messages);
    result.ok = result.script->compile(source.c_str());
    result.status = result.script->getStatus();
    result.printed = out.text();
    return result;
}
