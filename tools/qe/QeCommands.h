#pragma once

#include <ostream>
#include <string>
#include <vector>

// The engine's command-line tool. Every command reads its input, writes its result to `out` and
// returns the process exit code; engine messages go through the engine's debug text channel.
namespace qe
{
int run(const std::vector<std::string>& args, std::ostream& out);
int commandPlay(const std::vector<std::string>& args, std::ostream& out);
int commandRender(const std::vector<std::string>& args, std::ostream& out);
int commandMidi2Data(const std::vector<std::string>& args, std::ostream& out);
// qe pack and qe info.
int commandContent(const std::vector<std::string>& args, std::ostream& out);
void printUsage(std::ostream& err);
// Reads "COMMAND FILE [OPTION VALUE]" in any order: false when the arguments do not fit (a usage error).
// `given` tells whether the option was there.
bool fileAndOption(const std::vector<std::string>& args, const char* option, std::string& file, std::string& value,
                   bool& given);
} // namespace qe
