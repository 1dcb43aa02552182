#pragma once

#include "state/Module.h"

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
    // The first row of a member's own, after the common rows.
    static constexpr int kFirstRow = 3;

    explicit Filter(Module* parent);

    // Called when the instrument initialises audio; numStates is the number of per-voice states the
    // filter may be asked to serve.
    virtual void initAudio(Context* context, int numStates);
    // Per-voice start, render and end. render may change channelCount.
    virtual void init(FilterState* state, VoiceInfo* voice, float samplePeriod);
    virtual void render(FilterState* state, float** channels, int n, int& channelCount);
    virtual void free(FilterState* state);
    // Whether render reads and writes nothing but the state, its parameter block, the voice's values and
    // the channels it is given: no bus, controller, event or other voice sees what it does, so the
    // voices of a group may run it side by side. Members say so themselves.
    virtual bool rendersAlone() const { return false; }
    // render for `count` voices of the same chain at once: the state, channels and channel count of
    // voice v at index v. Only for members that render alone; the default renders one voice after the
    // other.
    virtual void renderVoices(FilterState* const* states, float** const* channels, int count, int n, int* channelCounts);
    // Bytes of per-voice scratch memory the filter needs (0 for none).
    virtual int getRequiredMemoryBufferBytes() const { return 0; }

    bool acceptsChild(int index, const Module* child) const override;
    bool isBypassed() const { return getInt(kBypass) != 0; }

    // The parameter block of a FilterState holds one slot per modulatable row (a normalized row, or
    // one flagged as a modulation destination), in row order. Routings add to a slot, except on rows
    // flagged as multiplying destinations, whose slots multiply and rest at 1.
    int getNumParamSlots() const { return numParamSlots; }
    // The slot of a row, or -1 when the row takes no modulation.
    int paramSlotOfRow(int row) const;
    bool isMultiplyingSlot(int slot) const { return slot >= 0 && slot < 32 && (multiplyingSlots >> slot & 1u) != 0; }
    // Puts every slot back to rest: 0, or 1 for multiplying slots. Audio thread.
    void resetParamBlock(FilterState* state) const;

protected:
    // Binds the rows of the type's table and learns its parameter block layout.
    void initFilterParams(const Param* table);
    // The common start of init: the state belongs to this filter, its running state is cleared and its
    // parameter block is at rest.
    void beginInit(FilterState* state) const;

private:
    int numParamSlots = 0;
    uint32_t multiplyingSlots = 0;
};

// The rows every filter table starts with.
#define QE_FILTER_COMMON_ROWS(typeName) paramModuleName(typeName), paramSwitch("Bypass"), paramModuleList("ModRoutings")

// Creates the member of the filter family named by the text after "Filter" ("LP12", "Comb", ...), or
// nullptr when there is no such member.
Module* createFilter(const char* member, Module* parent);
