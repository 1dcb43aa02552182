#pragma once

#include "effects/Effect.h"

#include "audio/DspHelpers.h"
#include "effects/Convolution.h"
#include "effects/ConvolutionLoader.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

class SamplePool;

// Impulse-response reverb over one of the instrument's samples, with pre-delay, input width, a
// bandwidth limit ("Quality") and a decay envelope applied to the impulse. "Impulse" names the
// candidate samples and "Select Impulse" picks one; "Mode" reports the impulse's channel layout and
// reads "Calculating..." while the impulse is being prepared. Changing "Impulse" re-initialises the
// instrument's audio state, so the row is structural.
//
// The impulse is prepared off the audio thread (ConvolutionLoader) and taken over by the render thread
// between blocks; the previous impulse sounds until then. The convolution works on whole render blocks:
// the engine renders in fixed blocks while a convolution is in a chain (an odd-sized call still works,
// one block late).
class EffectConvolution : public Effect
{
public:
    static constexpr int kImpulse = 3;
    static constexpr int kMode = 4;
    static constexpr int kQuality = 5;
    static constexpr int kInputWidth = 6;
    static constexpr int kPreDelay = 7;
    static constexpr int kDry = 8;
    static constexpr int kWet = 9;
    static constexpr int kDecay = 10;
    static constexpr int kSelectImpulse = 11;
    static constexpr int kMix = 12;

    // "Mode" values: the impulse's layout, or the preparation in progress.
    static constexpr int kModeNone = 0;
    static constexpr int kModeCalculating = 4;

    // Pre-delay memory and its longest setting, in seconds; a change of pre-delay crossfades over
    // kPreDelayFade seconds.
    static constexpr double kPreDelayMemory = 0.21;
    static constexpr double kMaxPreDelay = 0.2;
    static constexpr double kPreDelayFade = 1.0 / 6.0;
    // The tail after the input stops: the impulse plus this many seconds.
    static constexpr double kTailExtra = 0.42;
    // The leaky integrator after the convolution keeps this much per second less: c = 1 - 125 / fs.
    static constexpr double kIntegratorLeak = 125.0;
    // Below this bypass crossfade gain the cores skip their multiply-accumulate.
    static constexpr float kQuietCrossfade = 0.01f;
    // A new impulse of another shape fades the old one out and itself in over this time.
    static constexpr double kSwapFadeSeconds = 1.0 / 60.0;
    // How long an offline render waits for an impulse being prepared (the loader gives up on data that
    // does not come within 10 s and publishes a silent convolution).
    static constexpr std::chrono::milliseconds kOfflinePatience{30000};

    explicit EffectConvolution(Module* parent);
    ~EffectConvolution() override;

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // The candidate names of an "Impulse" text: separated by '|' or line breaks, empty ones left out.
    static std::vector<std::string> splitImpulseNames(const char* text);
    // Whether the latest request has been prepared (it sounds from the next render on). For tools and
    // tests that wait for an impulse before rendering.
    bool impulseReady() const;

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;
    void beginBlock() override;

private:
    SamplePool* findPool() const;
    ConvolutionLoader::Settings settings() const;
    // The candidates named by "Impulse" (message thread); a running effect prepares its impulse anew.
    void setSamplePaths(const char* text);
    // Asks for the impulse again with the current rows; "Mode" shows "Calculating..." until it arrives.
    void setupImpulse();
    void showMode(int mode);
    // Render thread, offline only: waits for the impulse asked for (see ConvolutionLoader::waitUntilSettled).
    void awaitImpulseOffline();
    // Audio thread: takes a prepared convolution over when it is there, fading if needed.
    void takeOver();
    void install(Convolution* incoming);
    void design(bool jump);
    // The convolution input of one frame (width, pre-delay, first difference).
    void convolutionInput(float l, float r, float& inL, float& inR);
    void runConvolution(const float* inL, const float* inR, float* outL, float* outR);

    ConvolutionLoader loader;
    // Owned by the render side: the convolution in use and one waiting for the old one to fade out.
    Convolution* current = nullptr;
    Convolution* incoming = nullptr;
    uint32_t currentGeneration = 0;
    std::vector<std::string> names;
    std::atomic<bool> dirty{true};
    std::atomic<int> shownMode{kModeNone};
    // The settings of the latest request, for writes that change nothing.
    std::atomic<int> requestedSelect{0};
    std::atomic<double> requestedDecay{-1.0};
    bool reportedUnsettled = false;

    dsp::DelayLine preDelay[2];
    dsp::TapCrossfade preDelayTap;
    float previousInput[2] = {};
    float integrator[2] = {};
    float integratorCoefficient = 1.0f;
    int blockSize = 64;
    int headBins = 0, tailBins = 0;
    // An odd-sized render call goes through these, one block late.
    float stageIn[2][64] = {};
    float stageOut[2][64] = {};
    int stagePos = 0;
    float blockIn[2][64] = {};
    float blockOut[2][64] = {};

    dsp::SampleGlide width, dry, wet;
    // The input width across the current render call.
    float widthNow = 0.0f, widthStep = 0.0f;
    // Gain of the wet side across a change of impulse shape, and its per-sample step.
    float swapGain = 1.0f;
    float swapStep = 0.0f;
};
