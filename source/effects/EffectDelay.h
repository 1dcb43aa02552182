#pragma once

#include "effects/Effect.h"

#include "audio/DspHelpers.h"

#include <atomic>

// Stereo echo with damping and five feedback routings. "Time" reaches 4 s (or one bar of four beats
// with "Sync" "beats") on a squared scale; "Ratio" shortens the delay of one side.
class EffectDelay : public Effect
{
public:
    static constexpr int kTime = 3;
    static constexpr int kSync = 4;
    static constexpr int kFeedback = 5;
    static constexpr int kFeedbackMode = 6;
    static constexpr int kRatio = 7;
    static constexpr int kDry = 8;
    static constexpr int kWet = 9;
    static constexpr int kDamping = 10;
    static constexpr int kMix = 11;

    enum FeedbackMode
    {
        Stereo = 0,
        Cross = 1,
        Left = 2,
        Right = 3,
        PingPong = 4
    };

    // Seconds of memory per channel; also the tail after the input stops.
    static constexpr double kMemorySeconds = 4.0;
    // Shortest delay in samples.
    static constexpr double kMinDelay = 10.0;
    // A new delay time crossfades from the old read positions over this time.
    static constexpr double kCrossfadeSeconds = 1.0 / 20.0;
    // The feedback gain never reaches unity: a loop that loses nothing (the damping low-pass passes
    // DC unchanged) would ring forever and keep its bus awake.
    static constexpr float kMaxFeedback = 0.99f;

    explicit EffectDelay(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // The delays of the two sides in samples for the current rows, tempo and sample rate.
    struct Times
    {
        int left;
        int right;
    };
    Times delayTimes() const;

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;

private:
    void design(bool jump);

    dsp::DelayLine lines[2];
    dsp::TapCrossfade taps[2];
    dsp::OnePole dampers[2];
    float dampingCoefficient = 1.0f;
    int mode = Stereo;
    double designedTempo = 0;
    dsp::SampleGlide feedback, dry, wet;
};
