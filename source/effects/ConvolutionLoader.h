#pragma once

#include "effects/Convolution.h"

#include "audio/Sample.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SamplePool;

// Prepares a convolution reverb's impulse off the audio thread and hands it over without locks.
//
// The candidate samples named by the effect's "Impulse" row are referenced in the sample pool without a
// zone, so the pool keeps each of them whole in memory (read by the disk streaming thread). A request
// (from any thread, never blocking) names the settings; a worker thread of this loader then reads the
// selected sample from its preloaded region, resamples it to the engine rate, applies the decay
// envelope and builds the whole convolution, and publishes it in a single-slot mailbox. The audio thread
// takes it from there and hands the one it replaces back through a second slot, which the worker frees:
// nothing is allocated, freed or read from disk on the audio thread, and nothing is freed while the
// audio thread may still read it.
class ConvolutionLoader
{
public:
    struct Settings
    {
        int select = 1;      // 1-based candidate
        double decay = 0.5;  // the "Decay" row
        float sampleRate = 44100.0f;
        int blockSize = 64;
    };

    // Impulses longer than this are cut (memory and work grow with the length).
    static constexpr double kMaxImpulseSeconds = 30.0;

    ConvolutionLoader() = default;
    ~ConvolutionLoader();
    ConvolutionLoader(const ConvolutionLoader&) = delete;
    ConvolutionLoader& operator=(const ConvolutionLoader&) = delete;

    // Message thread: references the named samples (the previous ones are released). pool may be null
    // (no samples can be had then).
    void setCandidates(SamplePool* pool, const std::vector<std::string>& names);
    const std::vector<std::string>& candidateNames() const { return names; }
    SamplePool* candidatePool() const { return pool; }
    // The name of the candidate that `select` picks ("Select Impulse" is held to the candidates).
    std::string selectedName(int select) const;

    // Any thread, never blocks or allocates: asks for the impulse with these settings. Returns the
    // request's number (later requests have larger numbers).
    uint32_t startLoading(const Settings& settings);
    uint32_t latestRequest() const { return requested.load(std::memory_order_acquire); }
    // The newest request whose convolution has been published (or prepared at once).
    uint32_t latestPublished() const { return published.load(std::memory_order_acquire); }

    // Message thread: prepares the latest request on the calling thread when its impulse is already in
    // memory (or when there is nothing to read); nullptr when the worker has to wait for the disk.
    std::unique_ptr<Convolution> prepareNow();
    // Message thread: starts the worker thread if it is not running.
    void startWorker();

    // Audio thread: the newest published convolution (the caller owns it), or nullptr.
    Convolution* takeReady() { return ready.exchange(nullptr, std::memory_order_acq_rel); }
    // Audio thread: hands a convolution back to be freed off the audio thread. False while the one
    // handed back before has not been freed yet (try again on a later block).
    bool retire(Convolution* old);
    // Audio thread: whether retire would take a convolution now (only the audio thread fills the slot, so
    // the answer holds until it retires one).
    bool canRetire() const { return retired.load(std::memory_order_acquire) == nullptr; }
    // Render thread, offline rendering only (it blocks): waits until the newest request is published and
    // the slot for a replaced convolution is free, so that what the render takes over next does not
    // depend on the worker's timing. `poll` runs between looks (it may bring the impulse's data in).
    // False when the worker is not running or `patience` ran out.
    template <typename Poll>
    bool waitUntilSettled(std::chrono::milliseconds patience, Poll&& poll)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (latestPublished() < latestRequest() || !canRetire())
        {
            if (!workerRunning.load(std::memory_order_acquire) || std::chrono::steady_clock::now() > deadline)
                return false;
            poll();
            wake.notify_all();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // The impulse of one candidate as the convolution uses it: read, resampled to sampleRate, shaped by
    // the decay envelope. False (with a message) when it cannot be had; `wait` lets it wait for the
    // disk thread. Worker or message thread, job lock held (released while waiting).
    struct Impulse
    {
        std::vector<std::vector<float>> channels;
        Convolution::Mode mode = Convolution::None;
    };

    // Resamples one channel of interleaved frames from rate `from` to rate `to`: a one-pole stage
    // y += 1.33 (x - y) on the impulse samples, then per output sample two linear reads half a step
    // apart, added. Equal rates copy the channel as it is.
    static std::vector<float> resample(const float* frames, int channels, int channel, int count, double from,
                                       double to);
    // Applies the decay envelope: a gain that grows by 8 v^3 per second (v at least 0.001) and stops
    // growing once it passes 100.
    static void applyDecay(std::vector<float>& samples, double decay, double sampleRate);

private:
    enum class Outcome
    {
        Done,      // `impulse` holds the impulse
        Silent,    // nothing to convolve with (the message is printed)
        NotYet,    // the data is not in memory and we may not wait
        Superseded // a newer request or the end of the worker came first
    };

    void run();
    Outcome readImpulse(uint32_t generation, const Settings& settings, bool wait, std::unique_lock<std::mutex>& lock,
                        Impulse& impulse, std::string& sampleName);
    std::unique_ptr<Convolution> loadImpulse(uint32_t generation, bool wait, std::unique_lock<std::mutex>& lock);
    Settings currentSettings() const;
    void publish(std::unique_ptr<Convolution> convolution);
    void freeRetired();

    // Guards the candidates between the message thread and the worker (never taken on the audio
    // thread).
    std::mutex jobMutex;
    std::condition_variable wake;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<bool> workerRunning{false};

    SamplePool* pool = nullptr;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<SampleRef>> refs;
    uint32_t candidatesVersion = 0; // job lock

    std::atomic<uint32_t> requested{0};
    std::atomic<uint32_t> published{0};
    uint32_t attempted = 0; // the newest request taken up (job lock)
    std::atomic<int> select{1};
    std::atomic<double> decay{0.5};
    std::atomic<float> sampleRate{44100.0f};
    std::atomic<int> blockSize{64};

    std::atomic<Convolution*> ready{nullptr};
    std::atomic<Convolution*> retired{nullptr};
};
