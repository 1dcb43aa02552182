// Events through the script event engine: note-on/note-off pairs passed by four script slots (each
// reads the event, keeps a count and changes the velocity), as a host sends them, with rendering in
// between so that the engine's sub-block cuts are part of the cost.

#include "BenchEngine.h"
#include "QEPub.h"
#include "state/DebugText.h"
#include "state/Instrument.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace QuarnEngine;

namespace
{
void quiet(void*, const char*) {}

void eventsThroughFourSlots(benchmark::State& state)
{
    setDebugTextSink(&quiet, nullptr);
    std::string script = "on init\\ndeclare $count\\ndeclare %seen[128]\\nend on\\n"
                         "on note\\ninc($count)\\n%seen[$EVENT_NOTE] := %seen[$EVENT_NOTE] + 1\\n"
                         "change_velo($EVENT_ID, $EVENT_VELOCITY - 1)\\nend on\\n"
                         "on release\\n%seen[$EVENT_NOTE] := %seen[$EVENT_NOTE] - 1\\nend on";
    std::string scripts;
    for (int i = 0; i < 4; ++i)
        scripts += std::string(i ? "," : "") + "{'Module':'Script','Script':\"" + script + "\"}";
    std::string text = "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[{'Module':'Zone'}]}],"
                       " 'Voice Groups':[{'Module':'VoiceGroup'}], 'Scripts':[" + scripts + "] }";
    QEPub engine;
    if (!BenchEngine::load(engine, text))
    {
        state.SkipWithError("the instrument did not load");
        return;
    }
    std::vector<float> left(64), right(64);
    float* channels[2] = {left.data(), right.data()};
    const int counts[] = {2, 0};
    engine.setSampleRate(48000.0f);
    engine.setAudioOutputBuffers(channels, counts);
    engine.startAudio();
    int key = 0;
    for (auto _ : state)
    {
        // 16 notes on and off inside one 64-sample block.
        for (int i = 0; i < 16; ++i)
        {
            engine.receiveMidi(0x90, static_cast<unsigned char>(36 + key), 100, 0.0f);
            engine.renderVoices(0, 2);
            engine.receiveMidi(0x80, static_cast<unsigned char>(36 + key), 0, 0.0f);
            engine.renderVoices(0, 2);
            key = (key + 1) % 48;
        }
        engine.renderEffects(64);
        engine.flushMessages();
    }
    state.SetItemsProcessed(state.iterations() * 32);
    state.counters["script_slots"] = 4;
}
} // namespace

BENCHMARK(eventsThroughFourSlots);
