#pragma once

// What a host hears of a processor: the last value reported per parameter index, and how often it was
// told that the parameters' descriptions (names, ranges, step names) changed.

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

struct HostEar : juce::AudioProcessorListener
{
    std::map<int, float> values;
    int descriptionChanges = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override { values[index] = value; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        descriptionChanges += details.parameterInfoChanged ? 1 : 0;
    }
};
