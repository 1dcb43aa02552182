#include "SamplePool.h"

namespace
{
const Param kSamplePoolTable[] = {
    paramModuleName("SamplePool"),
    paramRow("Preload", Param::Real, 0.1, 0.5, 999, Param::kDisplayLinear2, "s"),
    paramEnum("Purge", "Load All|Unload All", 0, 0, 1),
    paramRow("Samples", Param::Integer, 0, 0, 2147483647.0, Param::kDisplayCounter),
    paramRow("MB", Param::Integer, 0, 0, 2147483647.0, Param::kDisplayCounter),
    paramEnd(),
};
} // namespace

SamplePool::SamplePool() : Module(nullptr)
{
    initParams(kSamplePoolTable, nullptr, true);
}
