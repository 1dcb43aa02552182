#pragma once

#include "../state/Module.h"

struct Context;
struct FilterState;
class VoiceInfo;

// Base of every entry of a group's filter chain: voice filters, gain and routing stages, level and
// colour tools, and the generators (sample and synthesis oscillators, time-stretch). The module holds
// the settings shared by all voices; each voice keeps one FilterState per filter.
class Filter : public Module
{
public:
    static constexpr int kBypass = 1;
    static constexpr int kModRoutings = 2;

    explicit Filter(Module* parent);

    // Called when the instrument initialises audio; numStates is the number of per-voice states the
    // filter may be asked to serve.
    virtual void initAudio(Context* context, int numStates);
    // Per-voice start, render and end. render may change channelCount.
    virtual void init(FilterState* state, VoiceInfo* voice, float samplePeriod);
    virtual void render(FilterState* state, float** channels, int n, int& channelCount);
    virtual void free(FilterState* state);
    // Bytes of per-voice scratch memory the filter needs (0 for none).
    virtual int getRequiredMemoryBufferBytes() const { return 0; }

    bool acceptsChild(int index, const Module* child) const override;
    bool isBypassed() const { return getInt(kBypass) != 0; }
};

// The rows every filter table starts with.
#define QE_FILTER_COMMON_ROWS(typeName) paramModuleName(typeName), paramSwitch("Bypass"), paramModuleList("ModRoutings")

// Creates the member of the filter family named by the text after "Filter" ("LP12", "Comb", ...), or
// nullptr when there is no such member.
Module* createFilter(const char* member, Module* parent);
