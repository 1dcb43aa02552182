// The script machine's speed: instructions per second on a loop-heavy callback, and the cost of one
// run of a short (20-instruction) callback as the event engine makes them for every note.

#include "scripting/Program.h"
#include "scripting/Script.h"
#include "scripting/VM.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{
// Sink for debug text that drops every message, so compile and load messages do not print during
// the benchmark.
void quiet(void*, const char*) {}

// The instrument module owns the script; `script` points into it and is valid only while
// `instrument` is alive.
struct Compiled
{
    std::unique_ptr<Module> instrument;
    Script* script = nullptr;
};

// Builds an instrument with one script slot and one voice group, then compiles `source` into
// script 0. A failed compile throws with the script's status text, so a benchmark never times a
// broken program.
Compiled compile(const std::string& source)
{
    setDebugTextSink(&quiet, nullptr);
    Compiled c;
    c.instrument.reset(deserialize(
        "{ 'Module':'Instrument', 'Scripts':[{'Module':'Script'}], 'Voice Groups':[{'Module':'VoiceGroup'}] }", nullptr));
    c.script = static_cast<Instrument*>(c.instrument.get())->getScript(0);
    if (!c.script->compile(source.c_str()))
        throw std::runtime_error(c.script->getStatus());
    return c;
}

// Instructions one pass of the loop executes: from the condition to the jump back.
int loopInstructions(const Program& program, int entry)
{
    // Scans from the entry and keeps the last OP_JUMP seen before the first OP_END that follows a
    // jump. The jump's value is its target, and the loop body starts one after it. For example, a
    // jump at 20 with value 9 gives a loop start of 10 and a pass of 11 instructions.
    int jumpBack = -1;
    for (int pc = entry; pc < program.size(); ++pc)
        if (program.code[static_cast<size_t>(pc)].code == OP_JUMP)
            jumpBack = pc;
        else if (program.code[static_cast<size_t>(pc)].code == OP_END && jumpBack > 0)
            break;
    int loopStart = program.code[static_cast<size_t>(jumpBack)].value + 1;
    return jumpBack - loopStart + 1;
}

void loopHeavyCallback(benchmark::State& state)
{
    const int iterations = 90000;
    Compiled c = compile("on init\n declare $i\n declare $s\n declare %a[16]\nend on\n"
                         "on note\n $i := 0\n $s := 0\n while $i < " + std::to_string(iterations) + "\n"
                         "  %a[$i .and. 15] := $s + $i * 3\n  $s := $s + %a[$i .and. 15] mod 7\n  inc($i)\n end while\nend on\n");
    const Program& program = c.script->getProgram();
    int entry = program.entries[CB_NOTE];
    VM& vm = c.script->getVM();
    // Before the loop: 4 instructions; the loop: one pass per iteration plus the last test; then END.
    const int64_t perRun = 4 + static_cast<int64_t>(iterations) * loopInstructions(program, entry) + 4 + 1;
    int wait = 0;
    for (auto _ : state)
    {
        int result = vm.run(entry, wait);
        benchmark::DoNotOptimize(result);
        // A non-zero result is taken as the callback not reaching its end, and it marks the whole
        // benchmark as failed.
        if (result != 0)
            state.SkipWithError("the loop did not finish");
    }
    // The items rate is reported as instructions per second.
    state.SetItemsProcessed(state.iterations() * perRun);
    state.counters["instructions_per_run"] = static_cast<double>(perRun);
}

void shortCallback(benchmark::State& state)
{
    Compiled c = compile("on init\n declare $v\n declare $n\n declare %hits[128]\nend on\n"
                         "on note\n $v := $EVENT_VELOCITY * 3 / 4 + 10\n $n := $EVENT_NOTE\n"
                         " %hits[$n] := %hits[$n] + 1\n if $v > 100\n  $v := 100\n end if\nend on\n");
    const Program& program = c.script->getProgram();
    int entry = program.entries[CB_NOTE];
    int instructions = 0;
    for (int pc = entry; program.code[static_cast<size_t>(pc)].code != OP_END; ++pc)
        ++instructions;
    VM& vm = c.script->getVM();
    int wait = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(vm.run(entry, wait));
    state.counters["instructions"] = instructions + 1;
}
} // namespace

// Milliseconds are used because one run executes about a million instructions.
BENCHMARK(loopHeavyCallback)->Unit(benchmark::kMillisecond);
BENCHMARK(shortCallback);
