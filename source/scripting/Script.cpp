#include "Script.h"

#include "../state/DebugText.h"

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
        std::snprintf(printed, sizeof(printed), "line %d: %s\n", line, status);
        debugText(printed);
    }
    if (messageListener != nullptr)
        messageListener(messageListenerContext, status);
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
}
