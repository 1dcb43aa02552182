#include "MidiFile.h"

namespace
{
const Param kMidiFileTable[] = {
    paramModuleName("MidiFile"),
    paramString("Name"),
    paramRow("Tracks", Param::Integer, 0, 0, 255, Param::kDisplayInfo),
    paramRow("Data", Param::Integer, -2147483648.0, 0, 2147483647.0, Param::kDisplayMidiData, nullptr, nullptr, 0, 0),
    paramEnd(),
};
} // namespace

MidiFile::MidiFile(Module* parent) : Module(parent)
{
    initParams(kMidiFileTable, nullptr, true);
}

void MidiFile::prepare() {}
