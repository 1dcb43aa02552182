#include "modulation/ModRouting.h"

#include "filters/Filter.h"
#include "modulation/ModSource.h"

#include <cstring>
#include <iterator>

namespace
{
constexpr const char* kGroupDestinations = "Volume|Pan|Tune|Sample Start|Custom";

// "Source" lists two more "Mod n" names than its range allows; a voice uses at most 16 sources.
constexpr const char* kSourceNames =
    "Constant|Random|Random +|Pitch Bend|Aftertouch|MIDI CC|Key|Velocity|Release Timer|Glide|"
    "Event Param 0|Event Param 1|Event Param 2|Event Param 3|Release Vel|Vel In Zone|Zone Param 1|"
    "Zone Param 2|Mod 1|Mod 2|Mod 3|Mod 4|Mod 5|Mod 6|Mod 7|Mod 8|Mod 9|Mod 10|Mod 11|Mod 12|Mod 13|"
    "Mod 14|Mod 15|Mod 16|Mod 17|Mod 18";

// The template every routing copies. "Dest" options, its maximum and the "Depth" unit and maximum
// are rewritten in the copy.
constexpr Param kTable[] = {
    paramModuleName("ModRouting"),
    paramSwitch("Active", 1),
    paramInteger("Source", 0, ModRouting::kSourceMod1, 34, kSourceNames, Param::kDisplayModSource),
    paramInteger("CC", 1, 1, 127),
    paramSwitch("Invert"),
    paramSquared("Depth", "%", 0, 0.5, 100),
    paramTime("Smooth", "s", 0.01, 0, 10),
    paramInteger("Dest", 0, 0, 4, kGroupDestinations),
    paramSwitch("Curve Active"),
    paramRealArray("Curve", nullptr, -1, 0, 1, ModRouting::kCurvePoints, Param::kDisplayCurve),
    paramSwitch("Use MIDI Channel"),
    paramInteger("Custom Dest", 0, 0, 999999),
    paramEnd()};

static_assert(rowsMatch(kTable, 1, {{ModRouting::kActive, "Active"},
                                    {ModRouting::kSource, "Source"},
                                    {ModRouting::kCC, "CC"},
                                    {ModRouting::kInvert, "Invert"},
                                    {ModRouting::kDepth, "Depth"},
                                    {ModRouting::kSmooth, "Smooth"},
                                    {ModRouting::kDest, "Dest"},
                                    {ModRouting::kCurveActive, "Curve Active"},
                                    {ModRouting::kCurve, "Curve"},
                                    {ModRouting::kUseMidiChannel, "Use MIDI Channel"},
                                    {ModRouting::kCustomDest, "Custom Dest"}}),
              "the row constants must name the rows in table order");

// Rows of an owner that a routing may aim at: normalized rows and rows flagged as destinations.
bool isModulatable(const Param& p)
{
    return p.type == Param::Normalized || (p.flags & Param::kModDest) != 0;
}

} // namespace

ModRouting::ModRouting(Module* parent) : Module(parent), rows(std::begin(kTable), std::end(kTable))
{
    // The owner exists with its full table before its children, so the destinations can be named
    // before the values are bound.
    buildDestinations();
    initParams(rows.data(), nullptr, true);
}

void ModRouting::refreshDestinations()
{
    buildDestinations();
    updateDepthDisplay();
    updateAmount();
}

void ModRouting::buildDestinations()
{
    Module* owner = getParent();
    destRows.clear();
    numSourceInputs = 0;
    ownerKind = Owner::Group;
    if (owner != nullptr && dynamic_cast<ModSource*>(owner) != nullptr)
        ownerKind = Owner::Source;
    else if (owner != nullptr && dynamic_cast<Filter*>(owner) != nullptr)
        ownerKind = Owner::Filter;

    Param& dest = rows[static_cast<size_t>(kDest)];
    if (ownerKind == Owner::Group)
    {
        destOptions = kGroupDestinations;
        destRows.assign(static_cast<size_t>(countOptions(kGroupDestinations)), -1);
        dest.options = destOptions.c_str();
        dest.max = kTable[kDest].max;
        return;
    }

    destOptions.clear();
    bool full = false;
    // Names are only ever dropped from the end: the option position is the destination, so a name
    // that does not fit ends the list rather than shifting the ones after it.
    auto append = [&](const char* name, size_t length, int row) {
        if (full)
            return;
        size_t needed = length + (destOptions.empty() ? 0 : 1);
        if (destOptions.size() + needed > kMaxDestText)
        {
            full = true;
            return;
        }
        if (!destOptions.empty())
            destOptions += '|';
        destOptions.append(name, length);
        destRows.push_back(row);
    };

    if (ownerKind == Owner::Source)
    {
        const char* inputs = static_cast<const ModSource*>(owner)->getInputNames();
        const char* start = inputs;
        for (const char* c = inputs;; ++c)
        {
            if (*c == '|' || *c == 0)
            {
                append(start, static_cast<size_t>(c - start), -1);
                if (!full)
                    ++numSourceInputs;
                if (*c == 0)
                    break;
                start = c + 1;
            }
        }
    }

    const Param* table = owner->getParameterList();
    int ownerRows = owner->getNumParameters();
    for (int row = 0; row < ownerRows; ++row)
        if (isModulatable(table[row]))
            append(table[row].name, std::strlen(table[row].name), row);

    dest.options = destOptions.c_str();
    dest.max = destRows.empty() ? 0 : static_cast<double>(destRows.size() - 1);
}

int ModRouting::destinationRowOf(int dest) const
{
    if (dest < 0 || static_cast<size_t>(dest) >= destRows.size())
        return -1;
    int row = destRows[static_cast<size_t>(dest)];
    Module* owner = getParent();
    if (row < 0 || owner == nullptr || row >= owner->getNumParameters())
        return -1;
    return row;
}

int ModRouting::getDestinationRow() const
{
    return destinationRowOf(getInt(kDest));
}

void ModRouting::updateDepthDisplay()
{
    // Pitch destinations show the depth in their own musical unit: the whole cutoff range spans
    // 10.29 octaves (20 Hz .. 25 kHz), a tune row 12 semitones at full depth.
    const char* unit = "%";
    double max = 100;
    bool pitch = false;
    int dest = getInt(kDest);
    if (ownerKind == Owner::Group)
    {
        if (dest == DestTune)
        {
            unit = "semi";
            max = 12;
            pitch = true;
        }
    }
    else
    {
        int row = getDestinationRow();
        if (row >= 0)
        {
            const Param& p = getParent()->getParameterList()[row];
            if (std::strcmp(p.name, "Cutoff") == 0 && p.max == 25000)
            {
                unit = "oct";
                max = 10.29;
                pitch = true;
            }
            else if (std::strcmp(p.name, "Tune") == 0 && p.max == 36)
            {
                unit = "semi";
                max = 12;
                pitch = true;
            }
        }
    }
    Param& depth = rows[static_cast<size_t>(kDepth)];
    depth.unit = unit;
    depth.max = max;
    pitchDestination.store(pitch, std::memory_order_relaxed);
}

void ModRouting::updateAmount()
{
    double depth = getReal(kDepth);
    double a = 0;
    if (getInt(kActive) != 0)
        a = getInt(kInvert) != 0 ? -depth * depth : depth * depth;

    bool multiply = false;
    int dest = getInt(kDest);
    if (ownerKind == Owner::Group)
    {
        if (dest == DestVolume)
            multiply = true;
        else if (dest == DestCustom)
            multiply = (getInt(kCustomDest) & kCustomDestMultiply) != 0;
    }
    else
    {
        int row = getDestinationRow();
        multiply = row >= 0 && (getParent()->getParameterList()[row].flags & Param::kModDestSpecial) != 0;
    }

    amount.store(a, std::memory_order_relaxed);
    // A falling factor (a > 0) runs from 1 - a up to 1; a rising one starts at 1.
    multiplyOffset.store(a > 0 ? 1 - a : 1, std::memory_order_relaxed);
    multiplicative.store(multiply, std::memory_order_relaxed);
}

void ModRouting::setParameter(int index, ParamValue& value)
{
    Module::setParameter(index, value);
    switch (index)
    {
    case kCustomDest:
        // Naming a source input makes a group's routing a "Custom" one whatever "Dest" said before;
        // the other owners have no custom destination.
        if (ownerKind == Owner::Group && getInt(kCustomDest) != 0 && getInt(kDest) != DestCustom)
            setInt(kDest, DestCustom);
        updateAmount();
        break;
    case kDest:
        updateDepthDisplay();
        updateAmount();
        break;
    case kActive:
    case kSource:
    case kInvert:
    case kDepth:
        updateAmount();
        break;
    default:
        break;
    }
}
