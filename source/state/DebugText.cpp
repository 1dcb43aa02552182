/*
 * Sends all engine text through one replaceable sink held in atomics, which defaults to standard
 * output. The line and printf helpers format into a 1024-byte stack buffer before handing the text
 * to the sink, and a trace flag, read once from the environment, gates tracePrintf.
 */
#include "state/DebugText.h"

#include <cstring>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
    // The context is stored before the sink. A reader that acquires the new sink therefore also
    // sees its context.
    slot().context.store(context, std::memory_order_release);
    // A null sink restores the default writer to standard output.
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
    // A line that fits together with its line feed goes out in one call. Longer text goes out as
    // the text and then a separate line feed, so nothing is cut.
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
    // vsnprintf cuts the output to 1023 characters plus the terminator.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    debugText(line);
}

void errorText(const char* text)
{
    debugText(text);
}

namespace
{
std::atomic<bool>& traceFlag()
{
    // The environment is read once, on first use; after that only setTraceEnabled changes the
    // flag.
    static std::atomic<bool> flag{[] {
        const char* value = std::getenv("QE_TRACE");
        return value != nullptr && value[0] != 0 && std::strcmp(value, "0") != 0;
    }()};
    return flag;
}
} // namespace

void setTraceEnabled(bool enabled)
{
    traceFlag().store(enabled, std::memory_order_relaxed);
}

bool traceEnabled()
{
    return traceFlag().load(std::memory_order_relaxed);
}

void tracePrintf(const char* format, ...)
{
    if (!traceEnabled())
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    debugText(line);
}

void debugTextToStandardError(void*, const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}
