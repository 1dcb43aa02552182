#include "DebugText.h"

#include <cstring>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace
{
void writeToStdout(void*, const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

struct SinkSlot
{
    std::atomic<DebugTextSink> sink{&writeToStdout};
    std::atomic<void*> context{nullptr};
};

SinkSlot& slot()
{
    static SinkSlot instance;
    return instance;
}
} // namespace

void setDebugTextSink(DebugTextSink sink, void* context)
{
    slot().context.store(context, std::memory_order_release);
    slot().sink.store(sink != nullptr ? sink : &writeToStdout, std::memory_order_release);
}

void resetDebugTextSink()
{
    setDebugTextSink(&writeToStdout, nullptr);
}

void debugText(const char* text)
{
    if (text == nullptr)
        return;
    DebugTextSink sink = slot().sink.load(std::memory_order_acquire);
    sink(slot().context.load(std::memory_order_acquire), text);
}

void debugLine(const char* text)
{
    if (text == nullptr)
        text = "";
    char line[1024];
    int written = std::snprintf(line, sizeof(line), "%s\n", text);
    if (written >= 0 && written < static_cast<int>(sizeof(line)))
    {
        debugText(line);
        return;
    }
    debugText(text);
    debugText("\n");
}

void debugPrintf(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    debugText(line);
}

void errorText(const char* text)
{
    debugText(text);
}

bool isStreamingTrace(const char* text)
{
    static const char* const prefixes[] = {"prebuffer ", "unbuffer ", "streamed ", "failed to stream ",
                                           "waiting to unbuffer ", "File size in bytes: "};
    for (const char* prefix : prefixes)
        if (std::strncmp(text, prefix, std::strlen(prefix)) == 0)
            return true;
    const size_t length = std::strlen(text);
    static const char tail[] = " KB audio data\n";
    return length >= sizeof(tail) - 1 && std::strcmp(text + length - (sizeof(tail) - 1), tail) == 0;
}

void debugTextToStandardError(void*, const char* text)
{
    if (isStreamingTrace(text))
        return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}
