// Bad input for the modulation of a voice: one group with a source of every type, routings from
// every source kind (the "Mod n" beyond the group's sources and the two "Mod" options beyond the
// row's range too) into every kind of destination (voice values, source inputs, a filter's
// parameter block), playing a constant 0.5 sample on a loop. While notes come and go, every row of
// the sources and routings is written with extremes (range ends, -0, far outside, huge) and random
// values, at three sample rates; the output must stay finite, bounded and free of denormals.

#include "audio/VoiceFixture.h"

#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "state/Param.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace VoiceFixture;

// A voice's amplitude is held below 64 and the sample is 0.5: the 18 voices of a pool for 8 stay below
// this whatever their routings do.
constexpr float kBound = 1000.0f;

std::string sweepInstrument()
{
    std::string routings;
    auto add = [&](const std::string& rows) { routings += (routings.empty() ? "" : ",") + ("{'Module':'ModRouting'," + rows + "}"); };
    // The voice's four values, the volume added to ("Custom Dest" 1) and multiplied (0x40000 | 1).
    const char* dests[] = {"'Dest':'Volume'", "'Dest':'Pan'", "'Dest':'Tune'", "'Dest':'Sample Start'",
                           "'Custom Dest':1", "'Custom Dest':262145"};
    for (int source = 0; source <= 34; ++source)
        add("'Source':" + std::to_string(source) + ",'Depth':1," + dests[source % 6]);
    // Into the sources' inputs (output, rate, levels, times) and the filter's parameter block.
    for (int input = 0; input < 10; ++input)
        add("'Source':'Random','Depth':1,'Custom Dest':" + std::to_string(0x80000 | ((input % 4 + 1) << 8) | input));
    for (int slot = 0; slot < 3; ++slot)
        add("'Source':'Mod " + std::to_string(slot + 1) + "','Depth':1,'Custom Dest':" + std::to_string(0x100 | slot));
    // Each source also modulates its own rate and inputs.
    const std::string own = ",'ModRoutings':[{'Module':'ModRouting','Source':'Mod 2','Dest':1,'Depth':1},"
                            "{'Module':'ModRouting','Source':'Random','Dest':2,'Depth':1},"
                            "{'Module':'ModRouting','Source':'Key','Dest':0,'Depth':1}]";
    const std::string sources = "{'Module':'ModSourceLFO'" + own + "},{'Module':'ModSourceADSR'" + own
                                + "},{'Module':'ModSourceStepSeq'" + own + "},{'Module':'ModSourceCustom','Curve':[4,1,3, 0,0.1,0.5, 1,0.2,-1, 0.5,0.1,1, 0,0.3,0]"
                                + own + "}";
    return instrument(",'ModSources':[" + sources + "],'ModRoutings':[" + routings + "],'Filters':[{'Module':'FilterLP12'}]", "",
                      dcSample(), "", ",'Max Voices':8");
}

// Extremes and random values for a row of the given type and range.
double pick(const Param& p, std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double lo = p.type == Param::Normalized ? 0.0 : p.min;
    const double hi = p.type == Param::Normalized ? 1.0 : p.max;
    const double extremes[] = {lo, hi, -0.0, 0.0, lo - 1, hi + 1, -1e30, 1e30, 1e-30, -1e6, 1e6};
    const size_t which = rng() % 20;
    if (which < std::size(extremes))
        return extremes[which];
    return lo + (hi - lo) * unit(rng);
}

void writeRandomRow(Module& module, std::mt19937& rng)
{
    const Param* rows = module.getParameterList();
    const int first = 1;
    std::vector<int> candidates;
    for (int row = first; row < module.getNumParameters(); ++row)
        if (rows[row].type <= Param::Integer && rows[row].count >= 1)
            candidates.push_back(row);
    if (candidates.empty())
        return;
    const int row = candidates[rng() % candidates.size()];
    const Param& p = rows[row];
    const int element = p.count > 1 ? static_cast<int>(rng() % static_cast<unsigned>(p.count)) : 0;
    if (p.type == Param::Integer)
    {
        const int ints[] = {static_cast<int>(p.min), static_cast<int>(p.max), 0, -1, static_cast<int>(p.max) + 1, INT_MIN, INT_MAX, 35, 17};
        const int v = rng() % 2 == 0 ? ints[rng() % std::size(ints)]
                                     : static_cast<int>(p.min) + static_cast<int>(rng() % static_cast<unsigned>(std::max(1.0, p.max - p.min + 1)));
        module.setInt(row, v, element);
    }
    else
    {
        module.setReal(row, pick(p, rng), element);
    }
}
} // namespace

TEST(ModulationSweep, EveryRowAtItsExtremesGivesFiniteBoundedOutput)
{
    const float rates[] = {22050.0f, 48000.0f, 192000.0f};
    for (float rate : rates)
    {
        SCOPED_TRACE(rate);
        TestEngine engine(sweepInstrument(), rate, rate == 192000.0f ? 32 : 64);
        ASSERT_TRUE(engine.loaded());
        engine.engine().setOfflineRenderingMode(true);
        ASSERT_TRUE(waitForPreload(engine));
        Group* group = engine.instrument()->getGroup(0);
        ASSERT_EQ(group->getCount(Group::kModSources), 4);
        std::vector<Module*> modules;
        for (int k = 0; k < group->getCount(Group::kModSources); ++k)
        {
            Module* source = group->getChild(Group::kModSources, k);
            modules.push_back(source);
            for (int r = 0; r < source->getCount(ModSource::kModRoutings); ++r)
                modules.push_back(source->getChild(ModSource::kModRoutings, r));
        }
        for (int r = 0; r < group->getCount(Group::kModRoutings); ++r)
            modules.push_back(group->getChild(Group::kModRoutings, r));
        // Routings beyond the row's range: "Mod 17" and "Mod 18".
        static_cast<ModRouting*>(group->getChild(Group::kModRoutings, 0))->setInt(ModRouting::kSource, 34);
        static_cast<ModRouting*>(group->getChild(Group::kModRoutings, 1))->setInt(ModRouting::kSource, 35);

        std::mt19937 rng(static_cast<unsigned>(rate));
        float peak = 0;
        int denormals = 0;
        engine.tempo = 133;
        engine.playing = true;
        for (int step = 0; step < 300; ++step)
        {
            for (int w = 0; w < 4; ++w)
                writeRandomRow(*modules[rng() % modules.size()], rng);
            std::vector<TestEngine::Midi> events;
            const long long now = engine.position();
            const unsigned char key = static_cast<unsigned char>(rng() % 128);
            events.push_back({now, 0x90, key, static_cast<unsigned char>(1 + rng() % 127)});
            if (rng() % 2 == 0)
                events.push_back({now + 10, 0xE0, static_cast<unsigned char>(rng() % 128), static_cast<unsigned char>(rng() % 128)});
            if (rng() % 2 == 0)
                events.push_back({now + 20, 0xB0, static_cast<unsigned char>(1 + rng() % 119), static_cast<unsigned char>(rng() % 128)});
            if (rng() % 3 == 0)
                events.push_back({now + 200, 0x80, key, static_cast<unsigned char>(rng() % 128)});
            engine.run(400, events);
            if (step % 50 == 49)
                engine.run(4000, {{engine.position(), 0xB0, 123, 0}}); // all notes off: releases run
        }
        for (size_t i = 0; i < engine.outLeft.size(); ++i)
        {
            for (float x : {engine.outLeft[i], engine.outRight[i]})
            {
                ASSERT_TRUE(std::isfinite(x)) << "sample " << i;
                peak = std::max(peak, std::fabs(x));
                denormals += std::fpclassify(x) == FP_SUBNORMAL ? 1 : 0;
            }
        }
        EXPECT_LT(peak, kBound);
        EXPECT_GT(peak, 0.01f) << "the notes sound";
        EXPECT_EQ(denormals, 0);
    }
}

TEST(ModulationSweep, CustomCurvesOfEveryShapeStayFinite)
{
    // 0 and 17 segments, times of 0 (a loop of instant segments), negative and huge times, loop
    // start after loop end and outside the segments, curves at both ends.
    const char* curves[] = {
        "[0,0,0]",
        "[17,0,17, 1,0,1, -1,0,-1, 1,0,1, -1,0,-1, 1,0,1, -1,0,-1, 1,0,1, -1,0,-1, 1,0,1, -1,0,-1, 1,0,1, -1,0,-1, 1,0,1, -1,0,-1, 1,0,1, -1,0,-1, 1,0,1]",
        "[3,0,3, 1,0,0, -1,0,0, 0.5,0,0]",
        "[3,2,1, 1,0.1,1, -1,-5,-1, 0.5,1e30,0]",
        "[2,-7,40, 1e30,0.1,1e30, -1e30,0.1,-1e30]",
        "[1e30,1e30,-1e30, 1,0.0001,1]",
        "[4,0,4, 1,0.00001,-1, 0,0.00001,1, 1,0.00001,-1, 0,0.00001,1]",
    };
    for (const char* curve : curves)
    {
        SCOPED_TRACE(curve);
        for (const char* sync : {"sec", "beats"})
        {
            Player player(instrument(std::string(",'ModSources':[{'Module':'ModSourceCustom','Sync':'") + sync + "','Curve':" + curve
                                     + ",'ModRoutings':[{'Module':'ModRouting','Source':'Random','Dest':'Rate','Depth':1}]}],"
                                       "'ModRoutings':[{'Module':'ModRouting','Source':'Mod 1','Dest':'Volume','Depth':1},"
                                       "{'Module':'ModRouting','Source':'Mod 1','Dest':'Tune','Depth':1}]"));
            ASSERT_TRUE(player.loaded());
            player.engine.run(at(0.3), {{0, 0x90, 60, 127}, {at(0.2), 0x80, 60, 0}});
            float peak = 0;
            for (float x : player.engine.outLeft)
            {
                ASSERT_TRUE(std::isfinite(x));
                peak = std::max(peak, std::fabs(x));
            }
            EXPECT_LE(peak, 0.5f) << "levels are limited to -1..1";
        }
    }
}
