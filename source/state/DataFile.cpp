/*
 * Declares DataFile's parameter table, a name row and an integer list row with values within ±1e9,
 * and checks at compile time that kName and kData name those rows.
 */
#include "state/DataFile.h"

namespace
{
constexpr Param kDataFileTable[] = {
    paramModuleName("DataFile"),
    paramString("Name"),
    paramIntegerList("Data", -1e9, 1e9),
    paramEnd(),
};

static_assert(rowsMatch(kDataFileTable, 1, {{DataFile::kName, "Name"},
                                            {DataFile::kData, "Data"}}),
              "the row constants must name the rows in table order");
} // namespace

DataFile::DataFile(Module* parent) : Module(parent)
{
    initParams(kDataFileTable, nullptr, true);
}
