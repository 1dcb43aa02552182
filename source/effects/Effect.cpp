#include "effects/Effect.h"

#include "state/Context.h"
#include "effects/EffectBus.h"
#include "effects/EffectMod.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <limits>

Effect::Effect(Module* parent, Silence silence_) : Module(parent), silence(silence_) {}

Effect::~Effect()
{
    // The modulators die with the module list below; they must find their rows already restored and
    // must not call back into an effect that is half gone.
    releaseRows(false);
    for (int i = 0; i < getNumModulators(); ++i)
        if (EffectMod* mod = getModulator(i))
            mod->connected = nullptr;
}

void Effect::initAudio(Context* newContext)
{
    if (newContext != nullptr)
        context = newContext;
    firstRender = true;
    tail.stop();
    if (context != nullptr)
        glideRate = 60.0f / context->sampleRate;
    ownerBus = dynamic_cast<EffectBus*>(getParent());
    services = ownerBus != nullptr && context != nullptr ? context->services : nullptr;
}

void Effect::setParameter(int index, ParamValue& value)
{
    Module::setParameter(index, value);
    dirty.store(true, std::memory_order_relaxed);
}

void Effect::renderAudio(Bus*, int) {}

bool Effect::hasInput(const Bus* bus) const
{
    return StereoPair::inputActive(bus);
}

bool Effect::renderSilence(Bus*, int)
{
    return false;
}

bool Effect::audibleTail(const Bus* bus, int n) const
{
    return StereoPair::audible(bus, n);
}

void Effect::process(Bus* bus, int n)
{
    n = std::min(n, Bus::kBlockSamples);
    if (bus == nullptr || n <= 0 || !canRender())
        return;
    beginBlock();
    const bool input = silence == Silence::Renders || hasInput(bus);
    if (!input && (silence == Silence::Stops || !tail.running()))
    {
        if (renderSilence(bus, n))
            return;
        // Asleep: clear what the effect keeps, and start the next audio afresh.
        if (!firstRender)
            rest();
        firstRender = true;
        return;
    }
    skipped = false;
    renderAudio(bus, n);
    if (skipped)
        return;
    firstRender = false;
    if (silence == Silence::Renders || silence == Silence::Stops)
        return;
    // The tail restarts while input arrives, while the effect still rings and while its output is
    // audible; otherwise it runs down by the block.
    const bool sounding = input || ringing() || audibleTail(bus, n);
    if (!tail.update(sounding, false, n) && silence == Silence::Rings)
        firstRender = true;
}

bool Effect::acceptsChild(int index, const Module* child) const
{
    return index == kEffectMods && dynamic_cast<const EffectMod*>(child) != nullptr;
}

EffectMod* Effect::getModulator(int index) const
{
    return static_cast<EffectMod*>(getChild(kEffectMods, index));
}

double Effect::modulatedReal(int row) const
{
    if (row >= 0 && static_cast<size_t>(row) < drivenStorage.size() && drivenStorage[static_cast<size_t>(row)])
        return *drivenStorage[static_cast<size_t>(row)];
    return getReal(row);
}

void Effect::releaseRows(bool notify)
{
    ParamValue* values = getParameterValues();
    for (size_t row = 0; row < drivenStorage.size(); ++row)
    {
        double* own = drivenStorage[row];
        if (own == nullptr)
            continue;
        // The value view points at the chain's base: that is the value the user set.
        double base = *static_cast<const double*>(values[row].data);
        *own = base;
        values[row].data = own;
        drivenStorage[row] = nullptr;
        if (notify)
            setReal(static_cast<int>(row), base);
    }
}

void Effect::connectModulators(EffectMod* leaving)
{
    releaseRows(true);
    hasModulators = false;
    const int rows = getNumParameters();
    if (static_cast<int>(drivenStorage.size()) < rows)
        drivenStorage.assign(static_cast<size_t>(rows), nullptr);

    ParamValue* values = getParameterValues();
    const Param* table = getParameterList();
    // The modulator at the end of each row's chain so far.
    std::vector<EffectMod*> chainEnd(static_cast<size_t>(rows), nullptr);
    for (int i = 0; i < getNumModulators(); ++i)
    {
        EffectMod* mod = getModulator(i);
        if (mod == nullptr || mod == leaving)
            continue;
        mod->connected = this;
        mod->previous = nullptr;
        mod->storage = nullptr;
        mod->row = -1;
        mod->last = false;
        mod->lastWritten = std::numeric_limits<double>::quiet_NaN();

        const int row = mod->destinationRow(mod->getInt(EffectMod::kDest));
        if (row < 0 || row >= rows || table[row].type != Param::Normalized || table[row].count != 1 ||
            values[row].data == nullptr)
            continue;
        const size_t r = static_cast<size_t>(row);
        if (chainEnd[r] == nullptr)
        {
            // First on this row: keep the row's value as the base and take the value view over.
            drivenStorage[r] = static_cast<double*>(values[row].data);
            mod->base = *drivenStorage[r];
            values[row].data = &mod->base;
        }
        else
        {
            mod->previous = chainEnd[r];
            chainEnd[r]->last = false;
        }
        mod->row = row;
        mod->storage = drivenStorage[r];
        mod->output = mod->previous != nullptr ? mod->previous->output : mod->base;
        mod->last = true;
        chainEnd[r] = mod;
        hasModulators = true;
    }
    if (leaving != nullptr)
        leaving->connected = nullptr;
}

void Effect::writeModulatedValue(int row, double value)
{
    if (row < 0 || static_cast<size_t>(row) >= drivenStorage.size())
        return;
    double* own = drivenStorage[static_cast<size_t>(row)];
    if (own == nullptr)
        return;
    // Point the value view at the row's own storage for the duration of the call, so that whatever
    // the effect stores or reads back lands there and the chain's base keeps the user's value.
    ParamValue* values = getParameterValues();
    void* front = values[row].data;
    values[row].data = own;
    *own = value;
    ParamValue pv = ParamValue::element(&value, 0);
    setParameter(row, pv);
    values[row].data = front;
}
