#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>
#include <cstdint>

// Equaliser: a low and a high shelf with contour dips, two peaking bands (type "II" narrows them
// with boost) and an output gain.
class EffectEQ : public Effect
{
public:
    static constexpr int kLowGain = 3;
    static constexpr int kLowFreq = 4;
    static constexpr int kMid1Gain = 5;
    static constexpr int kMid1Freq = 6;
    static constexpr int kMid1Width = 7;
    static constexpr int kMid2Gain = 8;
    static constexpr int kMid2Freq = 9;
    static constexpr int kMid2Width = 10;
    static constexpr int kHighGain = 11;
    static constexpr int kHighFreq = 12;
    static constexpr int kOutput = 13;
    static constexpr int kLowContour = 14;
    static constexpr int kHighContour = 15;
    static constexpr int kType = 16;

    explicit EffectEQ(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // A peaking band's coefficients from its gain, frequency and width values (normalized), with the
    // equaliser's laws: no amount within 0.001 of the centre, width factor 5.38 v^2 + 0.67, and with
    // type "II" (2.8 w - 1.2) in place of w, so that the band narrows further with boost.
    static dsp::PeakingBandCoefficients setBand(double gain, double frequency, double width, bool typeII,
                                                double sampleRate);

    // Tail after the input falls silent, in seconds.
    static constexpr double kTailSeconds = 0.25;

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    struct MidBand
    {
        int gainRow, freqRow, widthRow;
        // Normalized values, glided one at a time (gain, then frequency, then width).
        dsp::Glide gain, frequency, width;
        dsp::PeakingBandCoefficients coefficients;
        bool marked = false;
        dsp::PeakingBand channel[2];
    };

    void retarget(uint32_t changedRows);
    void jumpToTargets();
    void glideMidBand(MidBand& band, double fraction);
    void resetStates();

    // Rows changed since the last render (bit per row), written by setParameter on any thread.
    std::atomic<uint32_t> changed{~0u};

    // Shelves: low amount, shelf coefficients and contour factors glide once per block; the high amount
    // and the output gain in per-sample steps.
    dsp::Glide lowAmount, lowCoefficient, highCoefficient, lowContour, highContour;
    dsp::LinearGlide highAmount, outputGain;
    MidBand mid[2];
    bool typeII = false;

    struct ShelfState
    {
        float p0 = 0, p1 = 0, q0 = 0, q1 = 0, x1 = 0;
    };
    ShelfState shelf[2];

    double sampleRate = 44100.0;
};
