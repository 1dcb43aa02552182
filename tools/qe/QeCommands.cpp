/*
 * Command dispatch for the qe tool, with the text, get, set and check commands. run picks a
 * command by its first argument, and any command returning kUsage makes it print the usage text.
 * text, get and set read a module description from a file or stdin and deserialise it. They print
 * either the serialised module or parameter values found by path, and set applies new values
 * before printing. check builds a minimal instrument around a script and reports its messages and
 * compile state; problems are reported through debugLine.
 */
#include "QeCommands.h"

#include "scripting/Script.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"
#include "state/StringUtils.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

namespace qe
{
namespace
{
// Process exit codes; kUsage also triggers the usage text in run.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// "-" reads standard input. A file is read in binary so its bytes arrive unchanged.
bool readInput(const std::string& file, std::string& text)
{
    if (file == "-")
    {
        std::ostringstream buffer;
        buffer << std::cin.rdbuf();
        text = buffer.str();
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        debugLine(("qe: cannot open " + file).c_str());
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading to the end sets eof and fail as a matter of course, so only bad() signals a read
    // error.
    if (in.bad())
    {
        debugLine(("qe: cannot read " + file).c_str());
        return false;
    }
    return true;
}

// Reads a module description; the engine prints why when it cannot.
std::unique_ptr<Module> readDescription(const std::string& file)
{
    std::string text;
    if (!readInput(file, text))
        return nullptr;
    // The description ends at the first zero byte, as any text does.
    std::unique_ptr<Module> module(deserialize(text.c_str(), nullptr));
    // qe adds its own line only when not even a type name can be read, that is, when the text is
    // not a description at all.
    if (module == nullptr && deserializeTypeOnly(text.c_str()).empty())
        debugLine(("qe: " + file + " holds no module description").c_str());
    return module;
}

std::unique_ptr<Instrument> readInstrument(const std::string& file)
{
    std::unique_ptr<Module> module = readDescription(file);
    if (module == nullptr)
        return nullptr;
    // When the root is not an Instrument, module still owns it and frees it on return.
    auto* instrument = dynamic_cast<Instrument*>(module.get());
    if (instrument == nullptr)
    {
        debugLine(("qe: " + file + " holds a " + module->getTypeName() + ", not an Instrument").c_str());
        return nullptr;
    }
    // Ownership passes to the new unique_ptr. Releasing first keeps the object from being deleted
    // twice.
    module.release();
    return std::unique_ptr<Instrument>(instrument);
}

int commandText(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.size() != 2)
        return kUsage;
    std::unique_ptr<Module> module = readDescription(args[1]);
    if (module == nullptr)
        return kFailed;
    out << serializeToString(module.get(), true);
    return kOk;
}

// value.data is an array whose element type follows param.type. One element is printed per line,
// and a module is printed as its full description or "null".
void printElement(std::ostream& out, const Param& param, const ParamValue& value, int index)
{
    char number[64];
    switch (param.type)
    {
    case Param::Integer:
    {
        int n = static_cast<const int32_t*>(value.data)[index];
        int length = 0;
        // Integers with a named option print the name, built from pointer and length, so it need
        // not end with a zero byte.
        const char* option = param.intToValueString(n, length);
        if (option != nullptr)
            out << std::string(option, static_cast<size_t>(length)) << '\n';
        else
            out << n << '\n';
        break;
    }
    case Param::Real:
    case Param::Normalized:
        StringUtils::printReal(number, static_cast<const double*>(value.data)[index]);
        out << number << '\n';
        break;
    case Param::String:
    {
        const char* text = static_cast<char* const*>(value.data)[index];
        out << (text != nullptr ? text : "") << '\n';
        break;
    }
    case Param::ModuleType:
    {
        Module* child = static_cast<Module* const*>(value.data)[index];
        if (child != nullptr)
            out << serializeToString(child, true);
        else
            out << "null\n";
        break;
    }
    }
}

int commandGet(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.size() != 3)
        return kUsage;
    std::unique_ptr<Instrument> instrument = readInstrument(args[1]);
    if (instrument == nullptr)
        return kFailed;
    const std::string& path = args[2];
    // An empty path or "/" prints the whole instrument.
    if (path.empty() || path == "/")
    {
        out << serializeToString(instrument.get(), true);
        return kOk;
    }
    int row = -1, elementIndex = -1, count = 0, tableCount = 0;
    Param::Type type = Param::Integer;
    // find reports the owning module, its parameter row and an element index. When the index is
    // non-negative one element is printed, otherwise all value->count elements.
    Module* owner = instrument->find(path.c_str(), row, type, elementIndex, count, tableCount);
    ParamValue* value = owner != nullptr ? instrument->get(path.c_str(), type, elementIndex) : nullptr;
    if (value == nullptr)
    {
        // When the owner is found but get yields nothing, no message is added here.
        if (owner == nullptr)
        {
            debugLine("Path not found");
            debugLine(path.c_str());
        }
        return kFailed;
    }
    const Param& param = owner->getParameterList()[row];
    std::ostringstream text;
    if (elementIndex >= 0)
    {
        printElement(text, param, *value, elementIndex);
    }
    else
    {
        for (int i = 0; i < value->count; ++i)
            printElement(text, param, *value, i);
    }
    out << text.str();
    return kOk;
}

// The whole text must be consumed, and a lone "-" is refused. "1.5" uses 3 of 3 characters and
// passes; "1.5x" uses 3 of 4 and fails.
bool parseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    int used = StringUtils::readNumber(value, text.c_str());
    return used == static_cast<int>(text.size()) && used > 0 && text != "-";
}

int commandSet(const std::vector<std::string>& args, std::ostream& out)
{
    // Needs at least one value after FILE and PATH.
    if (args.size() < 4)
        return kUsage;
    std::unique_ptr<Instrument> instrument = readInstrument(args[1]);
    if (instrument == nullptr)
        return kFailed;
    const std::string& path = args[2];
    std::vector<std::string> values(args.begin() + 3, args.end());
    const int n = static_cast<int>(values.size());

    int row = -1, elementIndex = -1, count = 0, tableCount = 0;
    Param::Type type = Param::Integer;
    Module* owner = instrument->find(path.c_str(), row, type, elementIndex, count, tableCount);
    if (owner == nullptr)
    {
        instrument->exitSet(false, "Path not found", path.c_str());
        return kFailed;
    }
    const Param& param = owner->getParameterList()[row];
    // Several values are passed with a negative count, so three values give -3. A single value is
    // passed with 0.
    const int32_t batch = n > 1 ? -n : 0;

    bool ok = false;
    switch (type)
    {
    case Param::Integer:
    {
        std::vector<int32_t> numbers;
        for (const std::string& v : values)
        {
            int option = 0;
            double number = 0;
            // A named option is tried before a number, and numbers are clamped into int32 range.
            if (param.valueStringToInt(option, v.c_str(), static_cast<int>(v.size())))
                numbers.push_back(option);
            else if (parseNumber(v, number))
                numbers.push_back(clampToInt32(number));
            else
                return instrument->exitSet(false, "Wrong data type", path.c_str()) ? kOk : kFailed;
        }
        ok = instrument->set(path.c_str(), Param::Integer, ParamValue{numbers.data(), batch}, false);
        break;
    }
    case Param::Real:
    case Param::Normalized:
    {
        std::vector<double> numbers;
        for (const std::string& v : values)
        {
            double number = 0;
            if (!parseNumber(v, number))
                return instrument->exitSet(false, "Wrong data type", path.c_str()) ? kOk : kFailed;
            numbers.push_back(number);
        }
        ok = instrument->set(path.c_str(), type, ParamValue{numbers.data(), batch}, false);
        break;
    }
    case Param::String:
    // A module parameter is set from text just like a string. The pointers point into values,
    // which outlives the set call.
    case Param::ModuleType:
    {
        std::vector<const char*> texts;
        for (const std::string& v : values)
            texts.push_back(v.c_str());
        ok = instrument->set(path.c_str(), Param::String, ParamValue{texts.data(), batch}, false);
        break;
    }
    }
    // Nothing is printed here on failure.
    if (!ok)
        return kFailed;
    out << serializeToString(instrument.get(), true);
    return kOk;
}
// Message listener: context is the vector handed to setMessageListener, and each status text is
// appended to it.
void collectMessage(void* context, const char* statusText)
{
    static_cast<std::vector<std::string>*>(context)->push_back(statusText);
}

// Builds an instrument holding one Script and one VoiceGroup. The defines are set on it before the
// script text.
int commandCheck(const std::vector<std::string>& args, std::ostream& out)
{
    std::string file;
    std::string defines;
    bool given = false;
    if (!fileAndOption(args, "--defines", file, defines, given))
        return kUsage;
    std::string source;
    if (!readInput(file, source))
        return kFailed;
    std::unique_ptr<Module> made(deserialize(
        "{ 'Module':'Instrument', 'Scripts':[{'Module':'Script'}], 'Voice Groups':[{'Module':'VoiceGroup'}] }", nullptr));
    auto* instrument = dynamic_cast<Instrument*>(made.get());
    if (instrument == nullptr)
        return kFailed;
    instrument->setString(Instrument::kScriptDefines, defines.c_str());
    Script* script = instrument->getScript(0);
    std::vector<std::string> messages;
    script->setMessageListener(&collectMessage, &messages);
    // The script text ends at its first zero byte, as any text does.
    script->setString(Script::kScript, source.c_str());
    // The messages are read right after the script text is set, so everything collected came from
    // setting it.
    for (const std::string& message : messages)
        out << message << '\n';
    out << "status: " << script->getStatus() << '\n';
    // The exit code reflects only whether the script compiled; the messages are printed either
    // way.
    return script->isCompiled() ? kOk : kFailed;
}
} // namespace

// Scans the arguments after the command word. The option takes the next argument as its value, and
// a repeated option keeps the last value. Exactly one other argument becomes file; a second one,
// or an option with no value, fails. {"check","a.txt","--defines","A, B"} gives file "a.txt",
// value "A, B" and given true. file is not cleared here, so callers pass it empty.
bool fileAndOption(const std::vector<std::string>& args, const char* option, std::string& file, std::string& value,
                   bool& given)
{
    given = false;
    for (size_t i = 1; i < args.size(); ++i)
    {
        if (args[i] == option)
        {
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            given = true;
        }
        else if (file.empty())
        {
            file = args[i];
        }
        else
        {
            return false;
        }
    }
    return !file.empty();
}

void printUsage(std::ostream& err)
{
    err << "usage: qe text FILE            write the full text of a module description (FILE or -)\n"
           "       qe get FILE PATH        print the value at PATH of an instrument description\n"
           "       qe set FILE PATH VALUE... write VALUE(s) at PATH and print the whole instrument\n"
           "       qe check SCRIPT [--defines \"A, B\"]  compile a script, run its on init and print its messages\n"
           "       qe play (INSTRUMENT | --content FILE.blob [--instrument NAME]) (--events FILE | --midi FILE.mid)\n"
           "               [--rate HZ]"
           " [--block 32|64] [--host-block N] [--tempo BPM] [--signature N/D] [--seconds S]\n"
           "               [--position BEATS] [--trace]  run an instrument offline, trace its events\n"
           "       qe render (INSTRUMENT | --content FILE.blob [--instrument NAME]) -o OUT.wav\n"
           "               (--events FILE | --midi FILE.mid) [qe play's options]  render offline into a 32-bit float stereo WAV\n"
           "       qe midi2data FILE.mid [--name NAME]  write a MidiFile module holding a Standard MIDI File\n"
           "       qe pack FOLDER -o OUT.blob [--codec] [--start-ms N] [--overview POINTS]  build a content file\n"
           "       qe pack [--kit FILE [--map FILE]]... [--grooves FOLDER]... (-o OUT.blob | --install) [--template RH-FUNX.blob]\n"
           "               [--strict] [--codec] ...  RH-FUNX with your drum kits (Hydrogen drumkit.xml or SFZ)\n"
           "               and your grooves (a folder of MIDI files per style)\n"
           "       qe info FILE.blob        list the instruments and samples of a content file\n";
}

// An empty argument list or an unknown command leaves kUsage, which prints the usage text. pack
// and info share commandContent.
int run(const std::vector<std::string>& args, std::ostream& out)
{
    int code = kUsage;
    if (!args.empty())
    {
        const std::string& command = args[0];
        if (command == "text")
            code = commandText(args, out);
        else if (command == "get")
            code = commandGet(args, out);
        else if (command == "set")
            code = commandSet(args, out);
        else if (command == "check")
            code = commandCheck(args, out);
        else if (command == "play")
            code = commandPlay(args, out);
        else if (command == "render")
            code = commandRender(args, out);
        else if (command == "midi2data")
            code = commandMidi2Data(args, out);
        else if (command == "pack" || command == "info")
            code = commandContent(args, out);
    }
    if (code == kUsage)
        printUsage(std::cerr);
    return code;
}
} // namespace qe
