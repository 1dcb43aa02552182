// Level meters of a script bound to an effect bus's level display (attach_level_meter): one FX bus fed
// with DC levels per channel through the effect rig (48 kHz, 64-sample blocks), and a script whose
// "on init" attaches its meter to bus 0.

#include "../effects/EffectRig.h"

#include "scripting/Script.h"
#include "scripting/UIControl.h"

#include <gtest/gtest.h>

using namespace EffectTestRig;

namespace
{
std::string meterInstrument(const std::string& declaration)
{
    return "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus'} ], 'Scripts':[ {'Module':'Script', 'Script':\"on init\\n"
           + declaration + "\\nattach_level_meter($meter, 0, 0, 0, 0)\\nend on\"} ] }";
}

UIControl* meterOf(Rig& rig)
{
    Script* script = rig.instrument->getScript(0);
    return script != nullptr ? script->getControl(0) : nullptr;
}
} // namespace

TEST(ScriptMeters, ABusLevelReachesTheAttachedMeterPerChannel)
{
    struct Case
    {
        const char* declaration;
        std::vector<double> expected; // left 0.5, right 0.25
    };
    const Case cases[] = {{"declare ui_level_meter $meter", {0.5}}, {"prop_meter $meter[2]", {0.5, 0.25}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.declaration);
        Rig rig(meterInstrument(c.declaration));
        ASSERT_NE(rig.instrument, nullptr);
        rig.start();
        UIControl* meter = meterOf(rig);
        ASSERT_NE(meter, nullptr);
        ASSERT_EQ(meter->valueCount, static_cast<int>(c.expected.size()));
        EXPECT_EQ(meter->meterModule, static_cast<Module*>(rig.bus(0)));
        EXPECT_TRUE(rig.bus(0)->meterAttached) << "the level display runs while a meter is attached";
        rig.feed(0, 0, 0.5f);
        rig.feed(0, 1, 0.25f);
        rig.renderBlock();
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(meter->values[i], c.expected[i], 1e-6) << "element " << i;

        // Starting audio again starts the meter from silence.
        rig.start();
        for (int i = 0; i < meter->valueCount; ++i)
            EXPECT_EQ(meter->values[i], 0.0);
    }
}

TEST(ScriptMeters, ANewScriptLetsGoOfTheBusAndAMeterLetsGoOfItsBus)
{
    Rig rig(meterInstrument("declare ui_level_meter $meter"));
    rig.start();
    ASSERT_TRUE(rig.bus(0)->meterAttached);
    // Compiling another text drops the old controls: the bus no longer writes into them.
    Script* script = rig.instrument->getScript(0);
    script->setString(Script::kScript, "on init\ndeclare ui_level_meter $other\nend on");
    EXPECT_FALSE(rig.bus(0)->meterAttached);
    EXPECT_FALSE(rig.bus(0)->hasMeterControl());

    // The other way round: a meter bound to nothing lets go of its bus.
    Rig second(meterInstrument("declare ui_level_meter $meter"));
    second.start();
    UIControl* meter = meterOf(second);
    ASSERT_NE(meter, nullptr);
    ASSERT_EQ(meter->meterModule, static_cast<Module*>(second.bus(0)));
    MeterSource::bindMeter(meter, nullptr);
    EXPECT_EQ(meter->meterModule, nullptr);
    EXPECT_FALSE(second.bus(0)->meterAttached);
}
