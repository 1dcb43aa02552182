#include "QeCommands.h"

#include "state/DebugText.h"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    // Engine messages go to standard error, so that standard output holds only results.
    setDebugTextSink(&debugTextToStandardError, nullptr);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::ios::sync_with_stdio(true);
    int code = qe::run(args, std::cout);
    std::cout.flush();
    return code;
}
