#include "QeCommands.h"

#include "state/DebugText.h"

#include <cstdio>
#include <iostream>

namespace
{
// In the tool, engine messages go to standard error so that standard output holds only results; the
// disk streaming trace is left out.
void toStandardError(void*, const char* text)
{
    if (isStreamingTrace(text))
        return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}
} // namespace

int main(int argc, char** argv)
{
    setDebugTextSink(&toStandardError, nullptr);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::ios::sync_with_stdio(true);
    int code = qe::run(args, std::cout);
    std::cout.flush();
    return code;
}
