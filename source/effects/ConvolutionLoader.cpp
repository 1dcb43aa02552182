/*
 * Builds Convolution objects for impulse samples in the sample pool, mostly on a worker thread,
 * and hands them to the audio thread through lock-free slots. startLoading stores the settings and
 * bumps `requested`. run, or prepareNow for a direct try, compares that number with `attempted`.
 * It then reads the resident frames via readImpulse, resamples them, shapes them with a decay, and
 * builds the convolution in loadImpulse. The result is placed in `ready` and `published` is
 * raised. A convolution the audio thread drops comes back through `retired` and is deleted by the
 * worker. jobMutex guards the candidate list, and it is released for sleeps, resampling and
 * transforms.
 */
#include "effects/ConvolutionLoader.h"

#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "state/DebugText.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
// How often the worker looks for requests, retired convolutions and preload progress.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// How long an idle worker waits when no new request has arrived.
constexpr auto kIdleInterval = std::chrono::milliseconds(10);
// How long the worker waits for the disk thread to bring an impulse into memory.
constexpr auto kLoadTimeout = std::chrono::seconds(10);
// The resampler's one-pole stage and the decay envelope's limits.
constexpr double kResampleStage = 1.33;
// Lower bound for the decay setting, so that the cube below never reaches zero.
constexpr double kMinDecay = 0.001;
constexpr double kDecayGainPerSecond = 8.0;
constexpr double kEnvelopeCeiling = 100.0;
constexpr double kEnvelopeFloor = 1e-30;
} // namespace

// `stopping` is set under the mutex, so a worker between its check and its wait still sees it
// before it sleeps.
ConvolutionLoader::~ConvolutionLoader()
{
    {
        std::lock_guard<std::mutex> hold(jobMutex);
        stopping.store(true);
    }
    wake.notify_all();
    workerRunning.store(false, std::memory_order_release);
    if (worker.joinable())
        worker.join();
    // A convolution that was made or retired but never collected is deleted here once the worker
    // has stopped.
    delete ready.exchange(nullptr);
    delete retired.exchange(nullptr);
    for (auto& ref : refs)
        ref->release();
}

void ConvolutionLoader::setCandidates(SamplePool* newPool, const std::vector<std::string>& newNames)
{
    std::lock_guard<std::mutex> hold(jobMutex);
    for (auto& ref : refs)
        ref->release();
    refs.clear();
    pool = newPool;
    names = newNames;
    // A worker waiting for the old candidates' data gives up and starts again with these.
    ++candidatesVersion;
    for (const std::string& name : names)
    {
        auto ref = std::make_unique<SampleRef>();
        if (pool != nullptr)
            pool->get(name.c_str(), ref.get());
        refs.push_back(std::move(ref));
    }
    // A reference without a zone asks the pool to keep the whole sample in memory.
    if (pool != nullptr)
        pool->requestUpdatePreload();
}

std::string ConvolutionLoader::selectedName(int which) const
{
    if (names.empty())
        return std::string();
    // The selection is 1-based and clamped. With three names, 0 picks the first and 9 picks the
    // third.
    return names[static_cast<size_t>(std::clamp(which, 1, static_cast<int>(names.size())) - 1)];
}

uint32_t ConvolutionLoader::startLoading(const Settings& settings)
{
    select.store(settings.select, std::memory_order_relaxed);
    decay.store(settings.decay, std::memory_order_relaxed);
    sampleRate.store(settings.sampleRate, std::memory_order_relaxed);
    blockSize.store(settings.blockSize, std::memory_order_relaxed);
    // The worker sees the settings once it sees the new number.
    return requested.fetch_add(1, std::memory_order_acq_rel) + 1;
}

ConvolutionLoader::Settings ConvolutionLoader::currentSettings() const
{
    Settings s;
    s.select = select.load(std::memory_order_relaxed);
    s.decay = decay.load(std::memory_order_relaxed);
    s.sampleRate = sampleRate.load(std::memory_order_relaxed);
    s.blockSize = blockSize.load(std::memory_order_relaxed);
    return s;
}

void ConvolutionLoader::startWorker()
{
    // A worker that is already running is kept, so repeated calls start only one thread.
    if (worker.joinable())
        return;
    stopping.store(false);
    worker = std::thread([this] { run(); });
    workerRunning.store(true, std::memory_order_release);
}

bool ConvolutionLoader::retire(Convolution* old)
{
    if (old == nullptr)
        return true;
    Convolution* expected = nullptr;
    // There is room for only one retired convolution at a time; false means the slot is still
    // taken and `old` was not accepted.
    return retired.compare_exchange_strong(expected, old, std::memory_order_acq_rel);
}

void ConvolutionLoader::freeRetired()
{
    delete retired.exchange(nullptr, std::memory_order_acq_rel);
}

void ConvolutionLoader::publish(std::unique_ptr<Convolution> convolution)
{
    const uint32_t generation = convolution->generation;
    // One that the audio thread has not taken yet is out of date: ours is newer.
    delete ready.exchange(convolution.release(), std::memory_order_acq_rel);
    uint32_t seen = published.load(std::memory_order_acquire);
    // Raises `published` to `generation` unless it is already higher, so the number never moves
    // backwards when two publishers race.
    while (seen < generation && !published.compare_exchange_weak(seen, generation, std::memory_order_acq_rel))
    {
    }
}

std::unique_ptr<Convolution> ConvolutionLoader::prepareNow()
{
    std::unique_lock<std::mutex> lock(jobMutex);
    const uint32_t generation = requested.load(std::memory_order_acquire);
    // Without waiting, this returns nullptr unless the impulse is already resident. The worker
    // will then pick the request up.
    std::unique_ptr<Convolution> made = loadImpulse(generation, false, lock);
    if (made != nullptr)
    {
        // Marking the request as attempted keeps the worker from building the same convolution a
        // second time.
        attempted = std::max(attempted, generation);
        uint32_t seen = published.load(std::memory_order_acquire);
        while (seen < generation && !published.compare_exchange_weak(seen, generation, std::memory_order_acq_rel))
        {
        }
    }
    return made;
}

void ConvolutionLoader::run()
{
    std::unique_lock<std::mutex> lock(jobMutex);
    while (!stopping.load())
    {
        // Retired convolutions are deleted here, on the worker, so the audio thread never frees
        // memory.
        freeRetired();
        const uint32_t generation = requested.load(std::memory_order_acquire);
        if (generation != attempted)
        {
            const uint32_t version = candidatesVersion;
            std::unique_ptr<Convolution> made = loadImpulse(generation, true, lock);
            if (made != nullptr)
                publish(std::move(made));
            // Given up because the candidates changed: the same request is taken up again.
            if (made != nullptr || candidatesVersion == version)
                attempted = generation;
            continue;
        }
        // wait_for releases jobMutex while idle and wakes at least every kIdleInterval to check
        // for requests.
        wake.wait_for(lock, kIdleInterval);
    }
    freeRetired();
}

ConvolutionLoader::Outcome ConvolutionLoader::readImpulse(uint32_t generation, const Settings& settings, bool wait,
                                                          std::unique_lock<std::mutex>& lock, Impulse& impulse,
                                                          std::string& sampleName)
{
    if (refs.empty())
        return Outcome::Silent;
    // The same 1-based clamp as selectedName, so the chosen sample and its name always match.
    const size_t index = static_cast<size_t>(std::clamp(settings.select, 1, static_cast<int>(refs.size())) - 1);
    sampleName = names[index];
    Sample* sample = refs[index]->sample;
    if (sample == nullptr || sample->status.load(std::memory_order_acquire) == Sample::NotFound)
    {
        debugPrintf("Impulse not found: %s\n", sampleName.c_str());
        return Outcome::Silent;
    }
    const int length = sample->length;
    const int channels = sample->channels;
    if (length <= 0 || channels <= 0)
    {
        debugPrintf("Impulse is empty: %s\n", sampleName.c_str());
        return Outcome::Silent;
    }

    const uint32_t version = candidatesVersion;
    const auto deadline = std::chrono::steady_clock::now() + kLoadTimeout;
    // A sample without a known rate is taken to be at the engine rate, so it is not resampled.
    const double rate = sample->sampleRate > 0.0f ? sample->sampleRate : settings.sampleRate;
    // The impulse is cut to kMaxImpulseSeconds at its own rate, and never made longer than the
    // sample.
    const int frames = static_cast<int>(std::min<double>(length, std::floor(kMaxImpulseSeconds * rate)));
    bool askedForPreload = false;
    std::vector<float> interleaved;
    for (;;)
    {
        const SamplePool::RegionState state = pool->regionState(sample, 0, length);
        // A region replaced between the two looks is simply looked for again.
        if (state == SamplePool::RegionState::Ready && pool->copyResidentFrames(sample, 0, frames, interleaved))
            break;
        if (state == SamplePool::RegionState::Failed)
        {
            debugPrintf("Impulse could not be read: %s\n", sampleName.c_str());
            return Outcome::Silent;
        }
        // Only prepareNow passes wait = false; it gives up at once instead of waiting for the disk
        // thread.
        if (!wait)
            return Outcome::NotYet;
        // The preload is requested only once per read, however many times the loop polls.
        if (state == SamplePool::RegionState::Missing && !askedForPreload)
        {
            pool->requestUpdatePreload();
            askedForPreload = true;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            debugPrintf("Impulse could not be loaded: %s\n", sampleName.c_str());
            return Outcome::Silent;
        }
        // Let the message thread change the candidates while the disk thread works.
        lock.unlock();
        std::this_thread::sleep_for(kPollInterval);
        lock.lock();
        // The candidates (and the sample) may have gone while the lock was free.
        if (stopping.load() || requested.load(std::memory_order_acquire) != generation || candidatesVersion != version)
            return Outcome::Superseded;
    }
    if (frames < length)
        debugPrintf("Impulse cut to %g s: %s\n", kMaxImpulseSeconds, sampleName.c_str());

    // The rest needs no lock: the frames are ours now.
    lock.unlock();
    impulse.mode = Convolution::modeOf(channels);
    // Uses four channels for True Stereo, two for Stereo, and one otherwise. This matches what
    // setupImpulse expects for each mode.
    const int used = impulse.mode == Convolution::TrueStereo ? 4 : impulse.mode == Convolution::Stereo ? 2 : 1;
    impulse.channels.clear();
    for (int c = 0; c < used; ++c)
    {
        impulse.channels.push_back(resample(interleaved.data(), channels, c, frames, rate, settings.sampleRate));
        applyDecay(impulse.channels.back(), settings.decay, settings.sampleRate);
        for (float& v : impulse.channels.back())
            if (!std::isfinite(v))
                v = 0.0f;
    }
    // The lock is taken again because the caller expects to hold it on return.
    lock.lock();
    return Outcome::Done;
}

std::unique_ptr<Convolution> ConvolutionLoader::loadImpulse(uint32_t generation, bool wait, std::unique_lock<std::mutex>& lock)
{
    const Settings settings = currentSettings();
    Impulse impulse;
    std::string sampleName;
    const Outcome outcome = readImpulse(generation, settings, wait, lock, impulse, sampleName);
    if (outcome == Outcome::NotYet || outcome == Outcome::Superseded)
        return nullptr;
    auto made = std::make_unique<Convolution>();
    made->generation = generation;
    made->key.sample = sampleName;
    made->key.select = settings.select;
    made->key.decay = settings.decay;
    made->key.sampleRate = settings.sampleRate;
    made->key.blockSize = settings.blockSize;
    if (outcome == Outcome::Done)
    {
        // The transforms need no lock either.
        lock.unlock();
        made->setupImpulse(impulse.channels, impulse.mode, settings.blockSize, settings.sampleRate);
        lock.lock();
    }
    else
    {
        // A silent outcome still yields a convolution, an empty one with mode None. The request is
        // therefore answered with silent wet instead of left pending.
        made->setupImpulse({}, Convolution::None, settings.blockSize, settings.sampleRate);
    }
    return made;
}

std::vector<float> ConvolutionLoader::resample(const float* frames, int channels, int channel, int count, double from,
                                               double to)
{
    std::vector<float> source(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        source[static_cast<size_t>(i)] = frames[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    // Rates within half a hertz, unknown rates and empty input are returned unchanged, at the
    // source rate.
    if (!(from > 0.0) || !(to > 0.0) || std::fabs(from - to) < 0.5 || count == 0)
        return source;

    // The one-pole stage lifts the highs that the two averaged reads below take away.
    double y = 0.0;
    for (float& x : source)
    {
        y += kResampleStage * (x - y);
        x = static_cast<float>(y);
    }
    // From 48000 Hz to 44100 Hz the step is about 1.088; 1000 frames give ceil(918.75) = 919
    // outputs.
    const double step = from / to;
    const int outCount = static_cast<int>(std::ceil(count / step));
    std::vector<float> out(static_cast<size_t>(std::max(outCount, 0)));
    auto read = [&](double position) {
        // Positions outside the source read as zero, and the last frame interpolates towards zero.
        if (position < 0.0 || position >= count)
            return 0.0;
        const int whole = static_cast<int>(position);
        const double frac = position - whole;
        const double a = source[static_cast<size_t>(whole)];
        const double b = whole + 1 < count ? source[static_cast<size_t>(whole) + 1] : 0.0;
        return a + (b - a) * frac;
    };
    for (int k = 0; k < outCount; ++k)
    {
        const double position = k * step;
        // Each output sums two reads, at its position and half a step later.
        out[static_cast<size_t>(k)] = static_cast<float>(read(position) + read(position + 0.5 * step));
    }
    return out;
}

void ConvolutionLoader::applyDecay(std::vector<float>& samples, double v, double rate)
{
    v = std::max(v, kMinDecay);
    // The per-second gain is 8·v³: v = 0.5 gives 1 (no change and an early return), v = 1 gives 8,
    // and v = 0.25 gives 0.125.
    const double perSecond = kDecayGainPerSecond * v * v * v;
    if (perSecond == 1.0 || !(rate > 0.0))
        return;
    // This is the per-sample factor whose product over one second of samples equals perSecond.
    const double perSample = std::pow(perSecond, 1.0 / rate);
    double envelope = 1.0;
    for (float& x : samples)
    {
        x = static_cast<float>(x * envelope);
        // A rising envelope stops growing once it passes 100, so it can end only one step above
        // the ceiling.
        if (envelope <= kEnvelopeCeiling)
            envelope *= perSample;
        if (envelope < kEnvelopeFloor)
            envelope = 0.0;
    }
}
