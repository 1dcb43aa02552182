// Cost of the equaliser, filter and dynamics effects: each effect alone in a bus fed stereo white noise
// at 48 kHz in 64-sample blocks, with settings that keep every stage of it working (bands boosted,
// compressors compressing). The "bus only" row is the bus's own share (feeding, mixing into the host
// output); a sleeping bus is one that is never fed.

#include "EffectBenchRig.h"

namespace
{
using EffectBench::runBus;
using EffectBench::runEffect;

const char* const kOneBus = "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus'} ] }";

void busOnly(benchmark::State& state)
{
    runBus(state, kOneBus);
}

void sleepingBus(benchmark::State& state)
{
    runBus(state, "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[ {'Module':'EffectEQ', "
                  "'Low Gain':0.8}, {'Module':'EffectBusCompressor'}, {'Module':'EffectLimiter'} ]} ] }",
           false);
}
} // namespace

BENCHMARK(busOnly);
BENCHMARK(sleepingBus);
BENCHMARK_CAPTURE(runEffect, EQ, "'Module':'EffectEQ', 'Low Gain':0.7, 'Mid 1 Gain':0.3, 'Mid 2 Gain':0.8, "
                                 "'High Gain':0.6, 'Output':0.45, 'Low Contour':0.5, 'High Contour':0.5");
BENCHMARK_CAPTURE(runEffect, MasterFilter, "'Module':'EffectMasterFilter', 'Cutoff':0.3, 'Low Reso':0.5, "
                                           "'Low Boost':0.5, 'High Boost':0.5");
BENCHMARK_CAPTURE(runEffect, FilterLP12, "'Module':'EffectFilter', 'Mode':'LP12', 'Resonance':0.5");
BENCHMARK_CAPTURE(runEffect, FilterLP24, "'Module':'EffectFilter', 'Mode':'LP24', 'Resonance':0.5");
BENCHMARK_CAPTURE(runEffect, FilterLPPlus, "'Module':'EffectFilter', 'Mode':'LP+'");
BENCHMARK_CAPTURE(runEffect, Vocoder, "'Module':'EffectVocoder', 'Mode':'HP+'");
BENCHMARK_CAPTURE(runEffect, IsolatorEQ, "'Module':'EffectIsolatorEQ', 'Low':0.5, 'Mid':0.7");
BENCHMARK_CAPTURE(runEffect, Crossover6, "'Module':'EffectCrossover', 'Slope':'6 dB/oct'");
BENCHMARK_CAPTURE(runEffect, Crossover12, "'Module':'EffectCrossover', 'Slope':'12 dB/oct'");
BENCHMARK_CAPTURE(runEffect, Crossover24, "'Module':'EffectCrossover', 'Slope':'24 dB/oct'");
BENCHMARK_CAPTURE(runEffect, SubBass, "'Module':'EffectSubBass'");
BENCHMARK_CAPTURE(runEffect, BusCompressor, "'Module':'EffectBusCompressor', 'Detector LF':0.3, 'Detector HF':0.3, "
                                            "'Ratio':0.7, 'Parallel Mix':0.3");
BENCHMARK_CAPTURE(runEffect, Compressor, "'Module':'EffectCompressor', 'Threshold':0.3, 'Soft Knee':0.5");
BENCHMARK_CAPTURE(runEffect, Transient, "'Module':'EffectTransient', 'Attack':0.8");
BENCHMARK_CAPTURE(runEffect, LimiterSoft, "'Module':'EffectLimiter', 'Mode':'Soft'");
BENCHMARK_CAPTURE(runEffect, LimiterHardMaximize, "'Module':'EffectLimiter', 'Mode':'Hard', 'Maximize':1, 'Drive':0.3");
BENCHMARK_CAPTURE(runEffect, LimiterClip, "'Module':'EffectLimiter', 'Mode':'Clip'");
BENCHMARK_CAPTURE(runEffect, EnvelopeFollower, "'Module':'EffectEnvelopeFollower', 'Mode':'Log', 'Output CC':1");
BENCHMARK_CAPTURE(runEffect, Multiband24, "'Module':'EffectMultiband', 'Slope':'24 dB/oct'");
