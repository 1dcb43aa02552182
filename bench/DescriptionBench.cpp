// Reading and writing instrument descriptions: the example kit and an instrument that holds every
// module type with every row set. Loading a content instrument reads one such text on the message
// thread, so this bounds how long an instrument takes to appear.

#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"
#include "state/Module.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace
{
std::string load(const char* relative)
{
    std::ifstream in(std::string(QE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void quiet(void*, const char*) {}

void readText(benchmark::State& state, const char* file)
{
    setDebugTextSink(&quiet, nullptr);
    const std::string text = load(file);
    for (auto _ : state)
    {
        std::unique_ptr<Module> module(deserialize(text.c_str(), nullptr));
        benchmark::DoNotOptimize(module.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void writeText(benchmark::State& state, const char* file)
{
    setDebugTextSink(&quiet, nullptr);
    std::unique_ptr<Module> module(deserialize(load(file).c_str(), nullptr));
    size_t bytes = 0;
    for (auto _ : state)
    {
        std::string text = serializeToString(module.get(), true);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void pathReads(benchmark::State& state)
{
    setDebugTextSink(&quiet, nullptr);
    std::unique_ptr<Module> module(deserialize(load("content/examples/drum-kit.txt").c_str(), nullptr));
    auto* instrument = dynamic_cast<Instrument*>(module.get());
    for (auto _ : state)
    {
        Param::Type type;
        int element = -1;
        benchmark::DoNotOptimize(instrument->get("Groups/2/Zones/0/Root Key", type, element));
    }
}
} // namespace

BENCHMARK_CAPTURE(readText, exampleKit, "content/examples/drum-kit.txt");
BENCHMARK_CAPTURE(readText, everyType, "bench/fuzz/corpus/every-type.txt");
BENCHMARK_CAPTURE(writeText, exampleKit, "content/examples/drum-kit.txt");
BENCHMARK_CAPTURE(writeText, everyType, "bench/fuzz/corpus/every-type.txt");
BENCHMARK(pathReads);
