#include "EffectMod.h"

#include "Effect.h"

namespace
{
const Param kEffectModTable[] = {
    paramModuleName("EffectMod"),
    paramSwitch("Active", 1),
    paramEnum("Source", "Constant|Pitch Bend|Aftertouch|MIDI CC|Env Follower|Prev Mod", 0, 0, 5),
    paramRow("CC", Param::Integer, 1, 1, 127, Param::kDisplayLinear0),
    paramRow("Smooth", Param::Normalized, 0.01, 0, 10, Param::kDisplayTime, "s"),
    paramSwitch("LFO", 0),
    paramRow("Steps", Param::Real, -1, 0, 1, Param::kDisplayLinear2, nullptr, nullptr, 0, 0),
    paramRow("Start", Param::Integer, 0, 0, 128, Param::kDisplayLinear0),
    paramRow("Length", Param::Integer, 1, 16, 128, Param::kDisplayLinear0),
    paramRow("Rate", Param::Normalized, 0.01, 0.5, 100, Param::kDisplayFrequency),
    paramEnum("Sync", "per sec|per beat", 0, 0, 1),
    paramSwitch("Retrig", 1),
    paramRow("Randomize", Param::Normalized, 0, 0, 100, Param::kDisplayLinear1, "%"),
    paramRow("Ramp", Param::Normalized, 0, 1.0, 100, Param::kDisplayLinear1, "%"),
    paramRow("Rate Mod", Param::Normalized, 0.01, 0.5, 100, Param::kDisplayFrequency, "x"),
    paramRow("Depth Mod", Param::Normalized, -100, 0.5, 100, Param::kDisplayLinear1, "%"),
    paramSwitch("Invert", 0),
    paramRow("Depth", Param::Normalized, 0, 0.5, 100, Param::kDisplaySquared, "%"),
    paramEnum("Dest", nullptr, 0, 0, 0),
    paramEnd(),
};
} // namespace

EffectMod::EffectMod(Module* parent) : Module(parent)
{
    table.assign(std::begin(kEffectModTable), std::end(kEffectModTable));
    if (auto* effect = dynamic_cast<Effect*>(parent))
    {
        const Param* rows = effect->getParameterList();
        for (int row = 0; row < effect->getNumParameters(); ++row)
        {
            if (rows[row].type != Param::Normalized)
                continue;
            if (!destOptions.empty())
                destOptions += '|';
            destOptions += rows[row].name;
            destRows.push_back(row);
        }
    }
    Param& dest = table[kDest];
    dest.options = destOptions.empty() ? nullptr : destOptions.c_str();
    dest.max = destRows.empty() ? 0 : static_cast<double>(destRows.size() - 1);
    initParams(table.data(), nullptr, true);
}

int EffectMod::destinationRow(int option) const
{
    return option >= 0 && option < static_cast<int>(destRows.size()) ? destRows[static_cast<size_t>(option)] : -1;
}

int EffectMod::listLimit(int row) const
{
    return row == kSteps ? kMaxSteps : Module::listLimit(row);
}
