#include "effects/EffectConvolution.h"

#include "audio/Bus.h"
#include "audio/SamplePool.h"
#include "state/Context.h"
#include "state/DebugText.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// "Quality" v: below 0.99 only the bins under 2000 x 10^v Hz take part. "Input Width" w: the input is
// L + (R - L) e, R - (R - L) e with e = 0.5 - 0.5 w. "Pre Delay" v: 0.2 v^2 s. "Dry", "Wet": gain v^2 with
// the square-law factors of "Mix". "Decay" v: the impulse is shaped by a gain of 8 v^3 per second.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectConvolution"),
    paramString("Impulse", 0, Param::kStructural),
    paramChoice("Mode", "|Mono|Stereo|True Stereo|Calculating...", 0),
    paramFrequency("Quality", "kHz", 2, 1, 20),
    paramPercent("Input Width", 1),
    paramSquared("Pre Delay", "ms", 0, 0, 200),
    paramVolume("Dry", 1),
    paramVolume("Wet", 0.629961),
    paramVolume("Decay", 0.5, 18, "dB/sec"),
    paramInteger("Select Impulse", 1, 1, 999),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectConvolution::kImpulse, "Impulse"},
                                 {EffectConvolution::kMode, "Mode"},
                                 {EffectConvolution::kQuality, "Quality"},
                                 {EffectConvolution::kInputWidth, "Input Width"},
                                 {EffectConvolution::kPreDelay, "Pre Delay"},
                                 {EffectConvolution::kDry, "Dry"},
                                 {EffectConvolution::kWet, "Wet"},
                                 {EffectConvolution::kDecay, "Decay"},
                                 {EffectConvolution::kSelectImpulse, "Select Impulse"},
                                 {EffectConvolution::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// "Quality" from here on keeps every bin.
constexpr double kFullBandwidth = 0.99;
constexpr double kLowestBandwidth = 2000.0;

int bandwidthBins(double quality, double sampleRate, int fftSize)
{
    const int all = fftSize / 2 + 1;
    if (quality >= kFullBandwidth)
        return all;
    const double corner = kLowestBandwidth * std::pow(10.0, std::max(quality, 0.0));
    return std::clamp(static_cast<int>(std::ceil(corner * fftSize / sampleRate)) + 1, 1, all);
}
} // namespace

EffectConvolution::EffectConvolution(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

EffectConvolution::~EffectConvolution()
{
    // The loader's worker never touches these; it stops when the loader goes, after this body.
    delete current;
    delete incoming;
}

const Param* EffectConvolution::parameterTable()
{
    return kTable;
}

std::vector<std::string> EffectConvolution::splitImpulseNames(const char* text)
{
    std::vector<std::string> out;
    std::string name;
    for (const char* p = text != nullptr ? text : ""; ; ++p)
    {
        if (*p == 0 || *p == '|' || *p == '\n' || *p == '\r')
        {
            if (!name.empty())
                out.push_back(name);
            name.clear();
            if (*p == 0)
                break;
            continue;
        }
        name += *p;
    }
    return out;
}

SamplePool* EffectConvolution::findPool() const
{
    const Module* m = this;
    while (m->getParent() != nullptr)
        m = m->getParent();
    return dynamic_cast<SamplePool*>(const_cast<Module*>(m));
}

ConvolutionLoader::Settings EffectConvolution::settings() const
{
    ConvolutionLoader::Settings s;
    s.select = getInt(kSelectImpulse);
    s.decay = modulatedReal(kDecay);
    s.sampleRate = context != nullptr ? context->sampleRate : 44100.0f;
    s.blockSize = blockSize;
    return s;
}

void EffectConvolution::showMode(int mode)
{
    shownMode.store(mode, std::memory_order_relaxed);
    int32_t value = mode;
    ParamValue pv = ParamValue::element(&value, 0);
    Module::setParameter(kMode, pv);
}

void EffectConvolution::setupImpulse()
{
    const ConvolutionLoader::Settings s = settings();
    requestedSelect.store(s.select, std::memory_order_relaxed);
    requestedDecay.store(s.decay, std::memory_order_relaxed);
    loader.startLoading(s);
    showMode(kModeCalculating);
}

void EffectConvolution::setSamplePaths(const char* text)
{
    // Message thread (the row is structural).
    names = splitImpulseNames(text);
    loader.setCandidates(findPool(), names);
    if (context != nullptr)
    {
        setupImpulse();
        loader.startWorker();
    }
}

bool EffectConvolution::impulseReady() const
{
    return loader.latestPublished() >= loader.latestRequest();
}

void EffectConvolution::setParameter(int index, ParamValue& value)
{
    Effect::setParameter(index, value);
    switch (index)
    {
    case kMode:
        // The row reports the impulse's layout; what is written to it does not change that.
        showMode(shownMode.load(std::memory_order_relaxed));
        break;
    case kImpulse:
        setSamplePaths(getString(kImpulse));
        break;
    case kSelectImpulse:
    case kDecay:
        // Any thread, the render thread included (scripts and modulators): the request never blocks.
        // The render side's convolution is not looked at here: it may be replaced meanwhile.
        if (context != nullptr
            && (getInt(kSelectImpulse) != requestedSelect.load(std::memory_order_relaxed)
                || modulatedReal(kDecay) != requestedDecay.load(std::memory_order_relaxed)))
            setupImpulse();
        break;
    default:
        dirty.store(true, std::memory_order_relaxed);
        break;
    }
}

void EffectConvolution::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const double fs = context->sampleRate;
    blockSize = context->renderBlockSize == 32 ? 32 : 64;
    const int memory = static_cast<int>(std::ceil(kPreDelayMemory * fs));
    for (auto& line : preDelay)
        line.allocate(memory + 1);
    preDelayTap.setFadeSamples(kPreDelayFade * fs);
    preDelayTap.jump(0);

    SamplePool* pool = findPool();
    if (pool != loader.candidatePool() || names != loader.candidateNames())
        loader.setCandidates(pool, names);

    // Audio does not run while this does: the render side's convolutions may be replaced directly.
    delete incoming;
    incoming = nullptr;
    const ConvolutionLoader::Settings s = settings();
    Convolution::Key wanted;
    wanted.sample = loader.selectedName(s.select);
    wanted.select = s.select;
    wanted.decay = s.decay;
    wanted.sampleRate = s.sampleRate;
    wanted.blockSize = s.blockSize;
    if (current != nullptr && current->key == wanted && loader.latestPublished() >= loader.latestRequest())
    {
        current->clear();
    }
    else
    {
        requestedSelect.store(s.select, std::memory_order_relaxed);
        requestedDecay.store(s.decay, std::memory_order_relaxed);
        currentGeneration = loader.startLoading(s);
        showMode(kModeCalculating);
        delete current;
        current = nullptr;
        // An impulse already in memory is ready before audio starts; otherwise the worker brings it.
        if (std::unique_ptr<Convolution> made = loader.prepareNow())
            install(made.release());
    }
    loader.startWorker();

    std::fill(std::begin(previousInput), std::end(previousInput), 0.0f);
    std::fill(std::begin(integrator), std::end(integrator), 0.0f);
    std::memset(stageIn, 0, sizeof(stageIn));
    std::memset(stageOut, 0, sizeof(stageOut));
    stagePos = 0;
    swapGain = 1.0f;
    swapStep = 0.0f;
    dirty.store(true, std::memory_order_relaxed);
}

void EffectConvolution::install(Convolution* fresh)
{
    current = fresh;
    currentGeneration = fresh->generation;
    current->clear();
    showMode(current->mode);
    setTailLength(current->length + static_cast<int>(kTailExtra * context->sampleRate));
}

void EffectConvolution::awaitImpulseOffline()
{
    // An impulse asked for is heard from the first sample that reaches the effect after the request.
    SamplePool* pool = findPool();
    const bool settled = loader.waitUntilSettled(kOfflinePatience, [pool] {
        if (pool != nullptr && pool->needUpdatePreload())
            pool->updatePreloadIfNeeded();
    });
    if (!settled && !reportedUnsettled)
    {
        reportedUnsettled = true;
        debugPrintf("Offline rendering went on without the impulse: %s\n", loader.selectedName(getInt(kSelectImpulse)).c_str());
    }
}

void EffectConvolution::takeOver()
{
    if (incoming == nullptr)
        incoming = loader.takeReady();
    if (incoming == nullptr)
        return;
    if (incoming->generation < currentGeneration || incoming->getBlockSize() != blockSize)
    {
        // Made for an older request (or another block size): of no use.
        if (loader.retire(incoming))
            incoming = nullptr;
        return;
    }
    const bool sounding = current != nullptr && !current->empty() && tailRunning();
    if (sounding && incoming->sameShape(*current))
    {
        // Same partitions: the new impulse carries on with the running state, nothing to fade.
        if (!loader.canRetire())
            return;
        incoming->swapState(*current);
        loader.retire(current);
        Convolution* fresh = incoming;
        incoming = nullptr;
        current = fresh;
        currentGeneration = fresh->generation;
        showMode(current->mode);
        setTailLength(current->length + static_cast<int>(kTailExtra * context->sampleRate));
        return;
    }
    const float fadeStep = static_cast<float>(1.0 / (kSwapFadeSeconds * context->sampleRate));
    if (sounding && swapGain > 0.0f)
    {
        // Another shape starts from silence: the old one fades out first.
        swapStep = -fadeStep;
        return;
    }
    if (!loader.retire(current))
        return;
    Convolution* fresh = incoming;
    incoming = nullptr;
    install(fresh);
    integrator[0] = integrator[1] = 0.0f;
    swapGain = sounding ? 0.0f : 1.0f;
    swapStep = sounding ? fadeStep : 0.0f;
}

void EffectConvolution::design(bool jump)
{
    const double fs = context->sampleRate;
    width.target = static_cast<float>(0.5 - 0.5 * std::clamp(modulatedReal(kInputWidth), 0.0, 1.0));
    const double pre = modulatedReal(kPreDelay);
    const int preSamples = static_cast<int>(std::lround(std::clamp(kMaxPreDelay * pre * pre, 0.0, kMaxPreDelay) * fs));
    preDelayTap.setTarget(std::clamp(preSamples, 0, preDelay[0].maxDelay()));
    const dsp::DryWet mix = dsp::equalPowerMixSquareLaw(modulatedReal(kMix));
    const double dryRow = modulatedReal(kDry);
    const double wetRow = modulatedReal(kWet);
    dry.target = static_cast<float>(dryRow * dryRow) * mix.dry;
    wet.target = static_cast<float>(wetRow * wetRow) * mix.wet;
    const double quality = modulatedReal(kQuality);
    headBins = bandwidthBins(quality, fs, 2 * blockSize);
    tailBins = bandwidthBins(quality, fs, 2 * Convolution::kTailPartition);
    integratorCoefficient = static_cast<float>(1.0 - kIntegratorLeak / fs);
    if (jump)
    {
        width.jump(width.target);
        dry.jump(dry.target);
        wet.jump(wet.target);
        preDelayTap.jump(preDelayTap.wanted);
    }
}

void EffectConvolution::convolutionInput(float l, float r, float& inL, float& inR)
{
    const float e = (widthNow += widthStep);
    const float side = (r - l) * e;
    preDelay[0].write(l + side);
    preDelay[1].write(r - side);
    preDelayTap.advance();
    float x[2];
    for (int c = 0; c < 2; ++c)
        x[c] = preDelayTap.mix(preDelay[c].read(preDelayTap.current), preDelay[c].read(preDelayTap.next));
    // The convolution works on the first difference; the integrator after it restores the signal.
    inL = x[0] - previousInput[0];
    inR = x[1] - previousInput[1];
    previousInput[0] = x[0];
    previousInput[1] = x[1];
    if (current != nullptr && current->mode == Convolution::Mono)
        inL = 0.5f * (inL + inR);
}

void EffectConvolution::runConvolution(const float* inL, const float* inR, float* outL, float* outR)
{
    if (current == nullptr || current->empty())
    {
        std::memset(outL, 0, sizeof(float) * static_cast<size_t>(blockSize));
        std::memset(outR, 0, sizeof(float) * static_cast<size_t>(blockSize));
        return;
    }
    const bool mac = !(isBypassed() && crossfadeGain < kQuietCrossfade);
    current->process(inL, inR, outL, outR, headBins, tailBins, mac);
}

bool EffectConvolution::canRender() const
{
    return context != nullptr && preDelay[0].allocated();
}

// Every block, silent or not: an offline render first waits for the impulse asked for, then a new
// impulse that is ready takes over.
void EffectConvolution::beginBlock()
{
    if (context->offline.load(std::memory_order_relaxed))
        awaitImpulseOffline();
    takeOver();
}

void EffectConvolution::renderAudio(Bus* bus, int n)
{
    dsp::ScopedFlushDenormals noDenormals;
    StereoPair::claim(bus, n);
    const bool first = isFirstRender();
    if (dirty.exchange(false, std::memory_order_relaxed) || first)
        design(first);
    if (first)
    {
        integrator[0] = integrator[1] = 0.0f;
        previousInput[0] = previousInput[1] = 0.0f;
    }

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float rate = glideRate;
    const dsp::SampleGlide::Ramp widthRamp = width.block(rate, n);
    widthNow = widthRamp.start;
    widthStep = widthRamp.step;
    const dsp::SampleGlide::Ramp dryRamp = dry.block(rate, n);
    float dryNow = dryRamp.start;
    const dsp::SampleGlide::Ramp wetRamp = wet.block(rate, n);
    float wetNow = wetRamp.start;
    const float c = integratorCoefficient;
    const float normalisation = current != nullptr ? current->normalisation : 0.0f;
    auto finish = [&](int i, float convL, float convR) {
        integrator[0] = c * integrator[0] + convL;
        integrator[1] = c * integrator[1] + convR;
        swapGain = std::clamp(swapGain + swapStep, 0.0f, 1.0f);
        const float wetGain = (wetNow += wetRamp.step) * normalisation * swapGain;
        const float dryGain = (dryNow += dryRamp.step);
        left[i] = integrator[0] * wetGain + left[i] * dryGain;
        right[i] = integrator[1] * wetGain + right[i] * dryGain;
    };

    int i = 0;
    while (i < n)
    {
        if (stagePos == 0 && n - i >= blockSize)
        {
            // A whole block in step with the render calls: no added delay.
            for (int k = 0; k < blockSize; ++k)
                convolutionInput(left[i + k], right[i + k], blockIn[0][k], blockIn[1][k]);
            runConvolution(blockIn[0], blockIn[1], blockOut[0], blockOut[1]);
            for (int k = 0; k < blockSize; ++k)
                finish(i + k, blockOut[0][k], blockOut[1][k]);
            i += blockSize;
            continue;
        }
        // Out of step: the frame goes through the stage and comes back one block later.
        convolutionInput(left[i], right[i], stageIn[0][stagePos], stageIn[1][stagePos]);
        const float convL = stageOut[0][stagePos];
        const float convR = stageOut[1][stagePos];
        if (++stagePos == blockSize)
        {
            runConvolution(stageIn[0], stageIn[1], stageOut[0], stageOut[1]);
            stagePos = 0;
        }
        finish(i, convL, convR);
        ++i;
    }
    integrator[0] = dsp::flushTiny(integrator[0]);
    integrator[1] = dsp::flushTiny(integrator[1]);
    if (swapGain <= 0.0f || swapGain >= 1.0f)
        swapStep = 0.0f;
}
