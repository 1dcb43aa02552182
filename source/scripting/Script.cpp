#include "Script.h"

#include "../state/DebugText.h"
#include "../state/Instrument.h"
#include "Parser.h"
#include "ScriptInterface.h"

#include <cstdio>
#include <cstring>

namespace
{
const Param kScriptTable[] = {
    paramModuleName("Script"),
    paramString("Script Path"),
    paramString("Script", Param::kDisplayTextBlock, Param::kStructural),
    paramString("Status", Param::kDisplayInfo),
    paramEnd(),
};
} // namespace

Script::Script(Module* parent) : Module(parent)
{
    initParams(kScriptTable, nullptr, true);
    // The status row owns a buffer of fixed size from the start; writes copy into it.
    char* buffer = new char[kStatusBytes];
    buffer[0] = 0;
    char** slot = static_cast<char**>(getParameterValues()[kStatus].data);
    delete[] *slot;
    *slot = buffer;
    program = std::make_unique<Program>();
    vm.setScript(this);
    vm.setTextBuffer(buffer);
}

Script::~Script() = default;

ScriptInterface* Script::engine()
{
    if (auto* instrument = dynamic_cast<Instrument*>(getParent()))
        return &instrument->getScriptInterface();
    if (ownEngine == nullptr)
        ownEngine = std::make_unique<ScriptInterface>();
    return ownEngine.get();
}

bool Script::compile(const char* text)
{
    auto* instrument = dynamic_cast<Instrument*>(getParent());
    if (instrument != nullptr)
        instrument->setMidiCCAssignment(-1, this, -1);
    compiled = false;
    vm.setProgram(nullptr);
    program = std::make_unique<Program>();

    ScriptInterface* scripts = engine();
    Parser::Environment environment;
    environment.builtinVariables = &scripts->builtinVariables();
    environment.pgsKeys = &scripts->pgsKeys();
    environment.defines = instrument != nullptr ? instrument->getString(Instrument::kScriptDefines) : nullptr;
    Parser parser(environment);
    bool ok = parser.compile(text, *program);
    errorPosition = parser.errorPosition;
    setStatus(ok ? "" : parser.status.c_str());
    if (!ok)
    {
        program = std::make_unique<Program>();
        if (text != nullptr && text[0] != 0)
            errorText("Script failed to load!\n");
    }
    const char* status = getStatus();
    if (status != nullptr && status[0] != 0)
    {
        debugText(status);
        debugText("\n");
    }
    if (!ok)
        return false;
    compiled = true;
    vm.setProgram(program.get());
    vm.setScriptInterface(scripts);
    scripts->initScript(this);
    return true;
}

void Script::setStatus(const char* text)
{
    char* buffer = *static_cast<char**>(getParameterValues()[kStatus].data);
    if (text == nullptr)
        text = "";
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kStatusBytes - 1))
        length = static_cast<size_t>(kStatusBytes - 1);
    std::memmove(buffer, text, length);
    buffer[length] = 0;
}

char* Script::statusBuffer()
{
    return *static_cast<char**>(getParameterValues()[kStatus].data);
}

void Script::reportMessage(const char* text, int line)
{
    setStatus(text);
    const char* status = statusBuffer();
    if (status[0] != 0)
    {
        char printed[kStatusBytes + 32];
        std::snprintf(printed, sizeof(printed), "line %d: %s", line, status);
        if (ScriptInterface* scripts = vm.getScriptInterface())
            scripts->postText(printed);
        else
            debugLine(printed);
    }
    if (messageListener != nullptr)
        messageListener(messageListenerContext, status);
    if (auto* instrument = dynamic_cast<Instrument*>(getParent()))
        instrument->notifyScriptMessage(status);
}

void Script::setMessageListener(MessageListener listener, void* context)
{
    messageListener = listener;
    messageListenerContext = context;
}

void Script::setParameter(int index, ParamValue& value)
{
    if (index == kStatus)
    {
        setStatus(value.data != nullptr ? *static_cast<const char**>(value.data) : nullptr);
        return;
    }
    Module::setParameter(index, value);
    if (index == kScript)
        compile(getString(kScript));
}
