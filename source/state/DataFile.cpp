#include "state/DataFile.h"

namespace
{
const Param kDataFileTable[] = {
    paramModuleName("DataFile"),
    paramString("Name"),
    paramRow("Data", Param::Integer, -1e9, 0, 1e9, Param::kDisplayLinear0, nullptr, nullptr, 0, 0),
    paramEnd(),
};
} // namespace

DataFile::DataFile(Module* parent) : Module(parent)
{
    initParams(kDataFileTable, nullptr, true);
}
