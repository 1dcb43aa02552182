#include "Filter.h"

#include "../modulation/ModRouting.h"

Filter::Filter(Module* parent) : Module(parent) {}

void Filter::initAudio(Context*, int) {}

void Filter::init(FilterState*, VoiceInfo*, float) {}

void Filter::render(FilterState*, float**, int, int&) {}

void Filter::free(FilterState*) {}

bool Filter::acceptsChild(int index, const Module* child) const
{
    return index == kModRoutings && dynamic_cast<const ModRouting*>(child) != nullptr;
}
