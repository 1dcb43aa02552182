#pragma once

#include "state/Module.h"

#include "audio/Sample.h"

// Ties one sample (by name, through the sample pool) to a key and velocity range with tuning, level,
// sample region and loop settings.
class Zone : public Module
{
public:
    static constexpr int kSample = 1;
    static constexpr int kStatus = 2;
    static constexpr int kVolume = 3;
    static constexpr int kPan = 4;
    static constexpr int kTune = 5;
    static constexpr int kRootKey = 6;
    static constexpr int kLowKey = 7;
    static constexpr int kHighKey = 8;
    static constexpr int kLowVel = 9;
    static constexpr int kHighVel = 10;
    static constexpr int kLowKeyFade = 11;
    static constexpr int kHighKeyFade = 12;
    static constexpr int kLowVelFade = 13;
    static constexpr int kHighVelFade = 14;
    static constexpr int kFadeCurve = 15;
    static constexpr int kStart = 16;
    static constexpr int kStartModRange = 17;
    static constexpr int kEnd = 18;
    static constexpr int kLength = 19;
    static constexpr int kReverse = 20;
    static constexpr int kLoop = 21;
    static constexpr int kLoopStart = 22;
    static constexpr int kLoopEnd = 23;
    static constexpr int kSliceLength = 24;
    static constexpr int kZoneParam1 = 25;
    static constexpr int kZoneParam2 = 26;
    static constexpr int kOrigTempo = 27;
    static constexpr int kSlices = 28;
    static constexpr int kSetFromSample = 29;

    explicit Zone(Module* parent);
    ~Zone() override;

    void setParameter(int index, ParamValue& value) override;

    int lowKey() const { return getInt(kLowKey); }
    int highKey() const { return getInt(kHighKey); }
    int lowVel() const { return getInt(kLowVel); }
    int highVel() const { return getInt(kHighVel); }

    Sample* getSample() const { return sampleRef.sample; }

    // Values the voices use, kept in the form they need: gain 10^(dB/20), pan -0.5..0.5, tune in
    // octaves, the fade curve as -value/100, the two zone parameters as 2v - 1 (-1..1, what the
    // routings of "Zone Param 1" and "Zone Param 2" read).
    float gain = 1.0f;
    float panOffset = 0.0f;
    float tuneOctaves = 0.0f;
    float fadeCurve = 0.0f;
    float zoneParams[2] = {};
    // Shows the sample's status and length in the "Status" and "Length" rows.
    void refreshSampleRows();
    // The zone's sample became known after it was assigned (a content sample registered from the
    // content's sample index): "End" takes its length when 0, "Status" and "Length" show it.
    void sampleRegistered();
    // Takes rows from the sample's own metadata ("Set From Sample"; bits say which).
    void setParametersFromSample(int bits);
    // Copies the sample's slice list into "Slices" when the zone has none.
    void copySampleSlices();

    // Script waveform controls showing this zone (linked through UIControl::nextOnZone); they forget the
    // zone when it goes.
    struct UIControl* firstControl = nullptr;

    // Link to the next zone in the owner's lookup chain.
    Zone* next = nullptr;
    // Low 16 bits: velocity + 256 * key of the last note that started it; high 16 bits: start count.
    uint32_t triggerWord = 0;

protected:
    ValueList::Growth listGrowth(int row) const override;

private:
    void assignSample(const char* name);
    SamplePool* findPool() const;

    SampleRef sampleRef;
};
