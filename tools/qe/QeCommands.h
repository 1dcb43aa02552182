#pragma once

#include "state/Module.h"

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

// Calls visit for the module and every module below it.
template <typename Visit>
void forEachModule(Module* module, Visit&& visit)
{
    visit(module);
    for (int row = 0; row < module->getNumParameters(); ++row)
        if (ModuleList* list = module->getModuleList(row))
            for (Module* child : *list)
                if (child != nullptr)
                    forEachModule(child, visit);
}

// An instrument description played before it is packed: its zones' plain sample names (content
// samples once packed) are turned into the files qe pack would take, relative to the folder that holds
// instruments/ (or the description's own folder). Every name found nowhere is added to `missing` once,
// in order. Returns the rewritten text, or the text as it is when it is no instrument.
std::string resolvePlainSamples(const std::string& text, const std::string& descriptionPath,
                                std::vector<std::string>& missing);
} // namespace qe
