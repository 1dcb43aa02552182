// Fuzz target for the script compiler and machine. Input: a script text, optionally followed by a zero
// byte and the instrument's "Script Defines". The script is compiled as the only script of a default
// instrument and its "on init" runs (the machine's jump limit ends runaway loops).

#include "scripting/Script.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"

#include <cstdint>
#include <memory>
#include <string>

namespace
{
void quiet(void*, const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool silenced = [] {
        setDebugTextSink(&quiet, nullptr);
        return true;
    }();
    (void)silenced;

    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string source = input.substr(0, split);
    std::string defines = split == std::string::npos ? std::string() : input.substr(split + 1);

    std::unique_ptr<Module> made(deserialize(
        "{ 'Module':'Instrument', 'Scripts':[{'Module':'Script'}], 'Voice Groups':[{'Module':'VoiceGroup'}] }", nullptr));
    auto* instrument = static_cast<Instrument*>(made.get());
    instrument->setString(Instrument::kScriptDefines, defines.c_str());
    Script* script = instrument->getScript(0);
    script->setString(Script::kScript, source.c_str());
    // A second compile over the first exercises dropping a program.
    if (script->isCompiled() && (size & 1) != 0)
        script->setString(Script::kScript, source.c_str());
    return 0;
}
