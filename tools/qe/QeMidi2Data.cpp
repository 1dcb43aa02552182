// qe midi2data: turns a Standard MIDI File into the description of a MidiFile module, the form in
// which instruments carry drum phrases.

#include "QeCommands.h"

#include "scripting/MidiFile.h"
#include "scripting/StandardMidiFile.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qe
{
namespace
{
// Exit statuses: success, a failure already logged, and arguments that do not parse.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Opens at the end so tellg gives the size, and refuses a file of unknown size or over
// kMaxFileBytes before reading anything. It then rewinds and reads every byte; each failure logs
// its own message.
bool readFile(const std::string& file, std::vector<uint8_t>& bytes)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
    {
        debugLine(("qe: cannot open " + file).c_str());
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<unsigned long long>(size) > StandardMidiFile::kMaxFileBytes)
    {
        debugLine(("qe: " + file + ": too large for a MIDI phrase (at most " +
                   std::to_string(StandardMidiFile::kMaxFileBytes) + " bytes)")
                      .c_str());
        return false;
    }
    in.seekg(0);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        debugLine(("qe: cannot read " + file).c_str());
        return false;
    }
    return true;
}
} // namespace

// Returns kUsage when fileAndOption rejects the arguments, and kFailed after a logged message when
// the file cannot be read or parsed; on success the module's description is written to out.
int commandMidi2Data(const std::vector<std::string>& args, std::ostream& out)
{
    std::string file;
    std::string name;
    bool named = false;
    if (!fileAndOption(args, "--name", file, name, named))
        return kUsage;

    std::vector<uint8_t> bytes;
    if (!readFile(file, bytes))
        return kFailed;
    StandardMidiFile::Contents contents;
    std::string error;
    if (!StandardMidiFile::read(bytes.data(), bytes.size(), contents, error))
    {
        debugLine(("qe: " + file + ": " + error).c_str());
        return kFailed;
    }
    // Without --name the module takes the file's stem, e.g. drums/fill.mid gives fill.
    if (!named)
        name = std::filesystem::path(file).stem().string();

    // The module is built on its own, with nullptr passed to its constructor, and filled from the
    // parsed contents.
    MidiFile module(nullptr);
    module.setString(MidiFile::kName, name.c_str());
    StandardMidiFile::writeData(module, contents);
    // Fills the read-only "Tracks" row, so the text shows the count.
    module.prepare();
    out << serializeToString(&module, true);
    return kOk;
}
} // namespace qe
