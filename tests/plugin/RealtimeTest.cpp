// Nothing on the audio thread allocates: every heap allocation of the test binary is counted while
// the counting thread is inside processBlock or a host parameter change, across a minute of dense
// MIDI at 48 kHz (notes on every one-shot key, learned and default controllers, pitch bend, program
// changes, a learn request), host automation of every parameter and on-screen keyboard requests.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
thread_local bool counting = false;
std::atomic<long> allocations{0};

void* allocate(std::size_t size)
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

struct Counting
{
    Counting() { counting = true; }
    ~Counting() { counting = false; }
};
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(Realtime, AMinuteOfDenseMidiAndAutomationAllocatesNothing)
{
    {
        // The hook itself counts.
        allocations.store(0);
        Counting scope;
        delete new int(1);
        juce::String text("made on the heap for certain, as it is longer than any small-string buffer");
        EXPECT_GE(allocations.load(), 2);
    }
    for (bool delayMode : {false, true})
    {
        auto processor = fixture::makeProcessor(delayMode);
        constexpr int kHostBlock = 256;
        processor->prepareToPlay(fixture::kRate, kHostBlock);
        ASSERT_TRUE(fixture::waitForSample(*processor));
        processor->getMidiLearnManager().assign(0, 20);

        // The audio thread is a thread of its own, as in a host (the test's main thread is the message
        // thread, where the processor may post to itself).
        std::thread audio([&] {
            juce::AudioBuffer<float> buffer(2, kHostBlock);
            juce::MidiBuffer midi;
            midi.ensureSize(4096);
            const int blocks = static_cast<int>(60 * fixture::kRate / kHostBlock);
            allocations.store(0);
            for (int block = 0; block < blocks; ++block)
            {
                midi.clear();
                for (int i = 0; i < 16; ++i)
                {
                    const int at = (block * 13 + i * 16) % kHostBlock;
                    const juce::uint8 key = static_cast<juce::uint8>(36 + (block + i) % 16);
                    const juce::uint8 on[3] = {0x90, key, static_cast<juce::uint8>(1 + (block * 7 + i) % 127)};
                    const juce::uint8 off[3] = {0x80, static_cast<juce::uint8>(36 + (block + i + 8) % 16), 0};
                    midi.addEvent(on, 3, at);
                    midi.addEvent(off, 3, (at + 5) % kHostBlock);
                }
                const juce::uint8 learned[3] = {0xB0, 20, static_cast<juce::uint8>(block % 128)};
                const juce::uint8 volume[3] = {0xB0, 7, static_cast<juce::uint8>((block * 3) % 128)};
                const juce::uint8 bend[3] = {0xE0, 0, static_cast<juce::uint8>(block % 128)};
                const juce::uint8 program[2] = {0xC0, static_cast<juce::uint8>(block % 4)};
                midi.addEvent(learned, 3, 17);
                midi.addEvent(volume, 3, 100);
                midi.addEvent(bend, 3, 200);
                if (block % 50 == 0)
                    midi.addEvent(program, 2, 5);
                if (block % 100 == 0)
                {
                    // A learn request waits for the next controller: controller 20 takes it.
                    processor->getMidiLearnManager().assign(4, MidiLearnManager::kLearn);
                }
                auto& keys = processor->getKeyboardStateManager();
                keys.noteRequest.store(block % 40 < 20 ? KeyboardStateManager::noteRequestOf(36 + block % 16, 90) : 0);
                keys.pitchWheelRequest.store(static_cast<float>(block % 21) / 10.0f - 1.0f);
                keys.modWheelRequest.store(static_cast<float>(block % 11) / 10.0f);
                {
                    Counting scope;
                    for (const auto& entry : processor->getDSPParameters())
                        entry.second->setValue(static_cast<float>((block + entry.first) % 17) / 16.0f);
                    processor->processBlock(buffer, midi);
                }
                if (block % 20 == 0)
                {
                    // The message thread's side: the editor's timer and the learn notifications.
                    processor->getChangeSet();
                    processor->getPendingMidiProgramChange();
                    processor->getMidiLearnManager().deliverNotifications();
                }
            }
        });
        audio.join();
        EXPECT_EQ(allocations.load(), 0) << (delayMode ? "delay mode" : "direct mode");
    }
}

// Content loaded while the audio thread renders: the blocks that take the new engine, and every block
// after, allocate nothing (the engine was set up whole on the message thread), and neither do host
// parameter writes that reach the old engine or the new one.
TEST(Realtime, ContentChosenWhileRenderingAllocatesNothingOnTheAudioThread)
{
    const juce::String kits[2] = {fixture::contentPath(false), fixture::contentPath(true)};
    auto processor = fixture::makeProcessor(false);
    constexpr int kHostBlock = 256;
    processor->prepareToPlay(fixture::kRate, kHostBlock);
    EXPECT_TRUE(waitForSampleData(*processor));
    ASSERT_TRUE(fixture::waitForSample(*processor));
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    allocations.store(0);
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kHostBlock);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        for (int block = 0; !done.load(); ++block)
        {
            midi.clear();
            const juce::uint8 on[3] = {0x90, fixture::kKey, static_cast<juce::uint8>(1 + block % 127)};
            const juce::uint8 off[3] = {0x80, fixture::kKey, 0};
            midi.addEvent(on, 3, block % kHostBlock);
            midi.addEvent(off, 3, kHostBlock - 1);
            {
                Counting scope;
                for (const auto& entry : processor->getDSPParameters())
                    entry.second->setValue(static_cast<float>((block + entry.first) % 17) / 16.0f);
                processor->processBlock(buffer, midi);
            }
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int swap = 1; swap <= 6; ++swap)
    {
        const long at = blocks.load();
        juce::String why;
        ASSERT_TRUE(processor->loadContentFile(kits[swap % 2], why)) << why;
        while (blocks.load() < at + 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(allocations.load(), 0);
}
