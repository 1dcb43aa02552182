/*
 * Zone rows and the behaviour behind them. setParameter first stores a value through Module, then
 * turns some rows into the float values the voices read, attaches the named sample through the
 * sample pool at the root of the module tree, or copies metadata from the sample. Sample status
 * and length reach their display rows through refreshSampleRows, which both the sample path and
 * the preload thread call. Writes that move the sample region, or that take key or velocity ranges
 * from the sample, mark the owning Mapping's lookup dirty and ask the Instrument to recalculate
 * it.
 */
#include "state/Zone.h"

#include "scripting/UIControl.h"

#include <cmath>

#include "state/Instrument.h"
#include "audio/SamplePool.h"
#include "state/Mapping.h"

namespace
{
// Short names for the flags that mark sample-region rows and key/velocity range rows in the table.
constexpr uint32_t kRegion = Param::kSampleRegion;
constexpr uint32_t kRange = Param::kKeyVelRange;

// Row indices follow this order and must agree with the constants in Zone; the check below
// enforces this at compile time.
constexpr Param kZoneTable[] = {
    paramModuleName("Zone"),
    paramString("Sample", 0, Param::kStructural | Param::kSampleRegion),
    paramInteger("Status", 0, 0, 2, "Not Found|Not Loaded|Loaded", Param::kDisplayInfo),
    paramReal("Volume", "dB", -36, 0, 36, Param::kDisplayLinear1),
    paramPan("Pan", 0.5),
    paramReal("Tune", "semi", -36, 0, 36, Param::kDisplayLinear2),
    paramInteger("Root Key", 0, 60, 127, nullptr, Param::kDisplayNote),
    paramInteger("Low Key", 0, 0, 127, nullptr, Param::kDisplayNote, nullptr, kRange),
    paramInteger("High Key", 0, 127, 127, nullptr, Param::kDisplayNote, nullptr, kRange),
    paramInteger("Low Vel", 1, 1, 127, nullptr, Param::kDisplayLinear0, nullptr, kRange),
    paramInteger("High Vel", 1, 127, 127, nullptr, Param::kDisplayLinear0, nullptr, kRange),
    paramInteger("Low Key Fade", 0, 0, 127, "-"),
    paramInteger("High Key Fade", 0, 0, 127, "-"),
    paramInteger("Low Vel Fade", 0, 0, 127, "-"),
    paramInteger("High Vel Fade", 0, 0, 127, "-"),
    paramReal("Fade Curve", "%", -100, 0, 100),
    paramInteger("Start", 0, 0, 1e9, nullptr, Param::kDisplayLinear0, nullptr, kRegion),
    paramInteger("Start Mod Range", 0, 0, 1e9, nullptr, Param::kDisplayLinear0, nullptr, kRegion),
    paramInteger("End", 0, 0, 1e9, nullptr, Param::kDisplayLinear0, nullptr, kRegion),
    paramInteger("Length", 0, 0, 1e9, nullptr, Param::kDisplayInfo),
    paramInteger("Reverse", 0, 0, 1, "Off|On", Param::kDisplaySwitch, nullptr, kRegion),
    paramInteger("Loop", 0, 0, 1, "Off|On", Param::kDisplaySwitch, nullptr, kRegion),
    paramInteger("Loop Start", 0, 0, 1e9, nullptr, Param::kDisplayLinear0, nullptr, kRegion),
    paramInteger("Loop End", 0, 0, 1e9, nullptr, Param::kDisplayLinear0, nullptr, kRegion),
    paramReal("Slice Length", "beats", 0, 0, 99, Param::kDisplayLinear2),
    paramNormalized("Zone Param 1", nullptr, -1, 0.5, 1, Param::kDisplayLinear2),
    paramNormalized("Zone Param 2", nullptr, -1, 0.5, 1, Param::kDisplayLinear2),
    paramReal("Orig Tempo", "bpm", 0, 0, 999, Param::kDisplayLinear2),
    paramIntegerList("Slices", 0, 1e9),
    paramInteger("Set From Sample", 0, 0, 9999, nullptr, Param::kDisplayEditorData),
    paramEnd(),
};

static_assert(rowsMatch(kZoneTable, 1, {{Zone::kSample, "Sample"},
                                        {Zone::kStatus, "Status"},
                                        {Zone::kVolume, "Volume"},
                                        {Zone::kPan, "Pan"},
                                        {Zone::kTune, "Tune"},
                                        {Zone::kRootKey, "Root Key"},
                                        {Zone::kLowKey, "Low Key"},
                                        {Zone::kHighKey, "High Key"},
                                        {Zone::kLowVel, "Low Vel"},
                                        {Zone::kHighVel, "High Vel"},
                                        {Zone::kLowKeyFade, "Low Key Fade"},
                                        {Zone::kHighKeyFade, "High Key Fade"},
                                        {Zone::kLowVelFade, "Low Vel Fade"},
                                        {Zone::kHighVelFade, "High Vel Fade"},
                                        {Zone::kFadeCurve, "Fade Curve"},
                                        {Zone::kStart, "Start"},
                                        {Zone::kStartModRange, "Start Mod Range"},
                                        {Zone::kEnd, "End"},
                                        {Zone::kLength, "Length"},
                                        {Zone::kReverse, "Reverse"},
                                        {Zone::kLoop, "Loop"},
                                        {Zone::kLoopStart, "Loop Start"},
                                        {Zone::kLoopEnd, "Loop End"},
                                        {Zone::kSliceLength, "Slice Length"},
                                        {Zone::kZoneParam1, "Zone Param 1"},
                                        {Zone::kZoneParam2, "Zone Param 2"},
                                        {Zone::kOrigTempo, "Orig Tempo"},
                                        {Zone::kSlices, "Slices"},
                                        {Zone::kSetFromSample, "Set From Sample"}}),
              "the row constants must name the rows in table order");
} // namespace

Zone::Zone(Module* parent) : Module(parent)
{
    initParams(kZoneTable, nullptr, true);
}

Zone::~Zone()
{
    // The loop ends only once showZone(nullptr) has taken the control out of firstControl, so each
    // call must unlink the control it is made on.
    while (firstControl != nullptr)
        firstControl->showZone(nullptr);
    sampleRef.release();
}

// Returns null when the root of the tree is not a SamplePool, for instance while the zone is not
// yet attached.
SamplePool* Zone::findPool() const
{
    const Module* m = this;
    while (m->getParent() != nullptr)
        m = m->getParent();
    return dynamic_cast<SamplePool*>(const_cast<Module*>(m));
}

void Zone::assignSample(const char* name)
{
    SamplePool* pool = findPool();
    Sample* current = sampleRef.sample;
    // Names are compared in the pool's stored form, so rewriting the same sample name keeps the
    // existing reference and skips the reload.
    if (current != nullptr && name != nullptr && SamplePool::sameName(current->name.c_str(), SamplePool::storedName(name).c_str()))
        return;
    // The old reference is released before a new one is requested, including when the new name is
    // empty and no sample will be attached.
    sampleRef.release();
    sampleRef.zone = this;
    if (pool != nullptr && name != nullptr && name[0] != 0)
    {
        Sample* sample = pool->get(name, &sampleRef);
        // "End" takes the sample's length only while it is 0, so an end point already set is kept.
        if (sample != nullptr && sample->status.load() != Sample::NotFound && getInt(kEnd) == 0)
            setInt(kEnd, sample->length);
    }
    refreshSampleRows();
    // Preload is asked to update even when only a release happened.
    if (pool != nullptr)
        pool->requestUpdatePreload();
}

void Zone::sampleRegistered()
{
    Sample* sample = sampleRef.sample;
    if (sample != nullptr && sample->status.load() != Sample::NotFound && getInt(kEnd) == 0)
        setInt(kEnd, sample->length);
    refreshSampleRows();
}

void Zone::refreshSampleRows()
{
    // Display rows only: stored as they are, without what a write of the zone's rows sets off (a
    // "Length" write would mark the owner's lookup stale), since the preload thread calls this too.
    Sample* sample = sampleRef.sample;
    int32_t status = sample != nullptr ? sample->status.load() : Sample::NotFound;
    int32_t length = sample != nullptr && status != Sample::NotFound ? sample->length : 0;
    ParamValue statusValue{&status, 0}, lengthValue{&length, 0};
    storeElement(kStatus, statusValue);
    storeElement(kLength, lengthValue);
}

// The base store runs first, so the getters below already read the new value.
void Zone::setParameter(int index, ParamValue& value)
{
    Module::setParameter(index, value);
    switch (index)
    {
    case kSample:
        assignSample(getString(kSample));
        return;
    case kVolume:
        // Example: -6 dB gives 10^(-0.3), about 0.501.
        gain = static_cast<float>(std::pow(10.0, getReal(kVolume) / 20.0));
        return;
    case kPan:
        // Example: Pan 0.5 gives 0 and Pan 1 gives 0.5.
        panOffset = static_cast<float>(getReal(kPan) - 0.5);
        return;
    case kTune:
        tuneOctaves = static_cast<float>(getReal(kTune) / 12.0);
        return;
    case kFadeCurve:
        // Example: a curve of 50 % is stored as -0.5.
        fadeCurve = static_cast<float>(-getReal(kFadeCurve) / 100.0);
        return;
    case kZoneParam1:
    case kZoneParam2:
        // Example: a stored 0.75 becomes 0.5; the switch only reaches here for rows 25 and 26, so
        // the index is 0 or 1.
        zoneParams[index - kZoneParam1] = static_cast<float>(2.0 * getReal(index) - 1.0);
        return;
    case kSetFromSample:
        setParametersFromSample(getInt(kSetFromSample));
        // break rather than return, so a range command falls through to the lookup check below.
        break;
    default:
        break;
    }
    // A new sample region, or key and velocity ranges taken from the sample, make the owner's lookup
    // stale; once audio runs it is rebuilt at the end of the write. A plain key range write waits
    // for the next rebuild.
    bool regionRow = index >= kStart && index <= kLoopEnd;
    // 0x04 and 0x08 take the key and velocity ranges from the sample, and 0x80 collapses the key
    // range onto the root key.
    bool rangeCommand = index == kSetFromSample && (getInt(kSetFromSample) & (0x04 | 0x08 | 0x80)) != 0;
    if (!regionRow && !rangeCommand)
        return;
    auto* owner = dynamic_cast<Mapping*>(getParent());
    // Without an audio context no lookup exists yet, so nothing is marked.
    if (owner == nullptr || owner->getContext() == nullptr)
        return;
    owner->markLookupDirty();
    if (auto* instrument = dynamic_cast<Instrument*>(owner->getParent()))
        instrument->requestLookupRecalc();
}

// Applies the bits in a fixed order: root key and tune first, then ranges, loop and end, and
// finally 0x80 and 0x100, which read the root key and key range set by the earlier steps.
void Zone::setParametersFromSample(int bits)
{
    Sample* sample = sampleRef.sample;
    if (sample == nullptr || sample->status.load() == Sample::NotFound || bits == 0)
        return;
    const int length = sample->length;
    if ((bits & 0x01) != 0 && sample->rootKey != Sample::kUnknown)
        setInt(kRootKey, sample->rootKey);
    // A fine tune below -999 is skipped, so such values leave "Tune" as it is.
    if ((bits & 0x02) != 0 && sample->fineTune >= -999.0f)
        setReal(kTune, sample->fineTune);
    if ((bits & 0x04) != 0 && sample->lowKey != Sample::kUnknown && sample->highKey != Sample::kUnknown)
    {
        setInt(kLowKey, sample->lowKey);
        setInt(kHighKey, sample->highKey);
    }
    if ((bits & 0x08) != 0 && sample->lowVelocity != Sample::kUnknown && sample->highVelocity != Sample::kUnknown)
    {
        setInt(kLowVel, sample->lowVelocity);
        setInt(kHighVel, sample->highVelocity);
    }
    if ((bits & 0x10) != 0)
    {
        if (sample->loopEnd >= 0 && sample->loopStart >= 0 && sample->loopStart < sample->loopEnd)
        {
            setInt(kLoop, 1);
            setInt(kLoopStart, sample->loopStart);
            setInt(kLoopEnd, sample->loopEnd);
        }
        else if (getInt(kLoopEnd) == 0)
        {
            setInt(kLoopEnd, getInt(kEnd));
        }
        if (sample->beats > 0 && length > 0)
        {
            setInt(kLoop, 1);
            setReal(kSliceLength, sample->beats);
            // Example: 8 beats in 176400 frames at 44100 Hz gives 44100 * 60 * 8 / 176400 = 120
            // bpm.
            setReal(kOrigTempo, sample->sampleRate * 60.0 * sample->beats / length);
            setInt(kStartModRange, length);
        }
    }
    if ((bits & 0x20) != 0)
        setInt(kEnd, length);
    if ((bits & 0x40) != 0)
    {
        setInt(kStartModRange, length);
        if (sample->musicalKey != Sample::kUnknown)
        {
            // Only the stored value changes: modulation keeps the old -1..1 value until the row is set.
            double* stored = static_cast<double*>(getParameterValues()[kZoneParam1].data);
            if (stored != nullptr)
                *stored = sample->musicalKey * 0.000001;
        }
    }
    if ((bits & 0x80) != 0)
    {
        setInt(kLowKey, getInt(kRootKey));
        setInt(kHighKey, getInt(kRootKey));
    }
    if ((bits & 0x100) != 0)
        setInt(kRootKey, (getInt(kLowKey) + getInt(kHighKey)) / 2);
    // Every path leaves "Start Mod Range" no larger than the sample's length.
    if (getInt(kStartModRange) > length)
        setInt(kStartModRange, length);
    // Runs whichever bits were set, but copySampleSlices leaves a non-empty slice list alone.
    copySampleSlices();
    if (SamplePool* pool = findPool())
        pool->requestUpdatePreload();
}

void Zone::copySampleSlices()
{
    Sample* sample = sampleRef.sample;
    ValueList* list = getValueList(kSlices);
    // Stops when there is no sample or list, when the zone already has slices, or when the sample
    // has none.
    if (sample == nullptr || list == nullptr || list->size() > 0 || sample->slices.empty())
        return;
    for (size_t i = 0; i < sample->slices.size(); ++i)
        list->write(static_cast<int>(i), &sample->slices[i]);
}

ValueList::Growth Zone::listGrowth(int row) const
{
    // Only the "Slices" list grows in the Slices manner; every other list row grows to the written
    // index.
    return row == kSlices ? ValueList::Growth::Slices : ValueList::Growth::ToIndex;
}
