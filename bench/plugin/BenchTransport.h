#pragma once

// The host transport of the plug-in benchmarks: playing at 120 bpm in 4/4 from sample 0; the bench
// moves `sample` on after each block.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

class BenchTransport : public juce::AudioPlayHead
{
public:
    static constexpr double kBeatsPerMinute = 120.0;

    explicit BenchTransport(double sampleRate_) : sampleRate(sampleRate_) {}

    long long sample = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double quarters = static_cast<double>(sample) / sampleRate * kBeatsPerMinute / 60.0;
        info.setBpm(kBeatsPerMinute);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(sample);
        info.setPpqPosition(quarters);
        info.setPpqPositionOfLastBarStart(std::floor(quarters / 4.0) * 4.0);
        info.setIsPlaying(true);
        return info;
    }

private:
    double sampleRate;
};
