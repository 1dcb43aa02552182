// Denormals are flushed inside the engine's render and MIDI calls, whoever hosts the engine, and the host's own
// floating-point mode is back when a call returns.

#include "TestEngine.h"

#include "audio/DspHelpers.h"
#include "scripting/ScriptEvent.h"

#include <gtest/gtest.h>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>

namespace
{
constexpr unsigned int kFlushBits = 0x8040u; // flush-to-zero and denormals-are-zero

// Notes the floating-point mode of the audio thread when a note arrives (MIDI intake) and when a script
// that waited speaks again (inside rendering).
class ModeProbe : public InstrumentObserver
{
public:
    void noteEvent(const ScriptEvent&) override { intake.push_back(_mm_getcsr() & kFlushBits); }
    void scriptMessage(const char*) override { rendering.push_back(_mm_getcsr() & kFlushBits); }
    std::vector<unsigned int> intake, rendering;
};

float halve(float x)
{
    volatile float v = x;
    return v * 0.5f;
}
} // namespace

TEST(DenormalFlush, TheGuardFlushesWhileItLivesAndRestoresTheModeBefore)
{
    const unsigned int before = _mm_getcsr();
    _mm_setcsr(before & ~kFlushBits);
    const float smallestNormal = 1.17549435e-38f;
    EXPECT_GT(halve(smallestNormal), 0.0f); // a denormal without the guard
    {
        dsp::ScopedFlushDenormals guard;
        EXPECT_EQ(halve(smallestNormal), 0.0f);
    }
    EXPECT_GT(halve(smallestNormal), 0.0f);
    EXPECT_EQ(_mm_getcsr() & kFlushBits, 0u);
    _mm_setcsr(before);
}

TEST(DenormalFlush, TheEnginesRenderCallsFlushAndHandTheHostsModeBack)
{
    TestEngine engine("{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[{'Module':'Zone'}]}],"
                      " 'Voice Groups':[{'Module':'VoiceGroup'}],"
                      " 'Scripts':[{'Module':'Script','Script':\"on note\\nwait(5000)\\nmessage(1)\\nend on\"}] }");
    ASSERT_TRUE(engine.loaded());
    ModeProbe probe;
    engine.instrument()->setObserver(&probe);
    const unsigned int before = _mm_getcsr();
    _mm_setcsr(before & ~kFlushBits);
    engine.run(2048, {{100, 0x90, 60, 100}, {1000, 0x80, 60, 0}});
    const unsigned int after = _mm_getcsr();
    _mm_setcsr(before);
    engine.instrument()->setObserver(nullptr);

    ASSERT_EQ(probe.intake.size(), 2u);
    ASSERT_EQ(probe.rendering.size(), 1u);
    for (unsigned int mode : probe.intake)
        EXPECT_EQ(mode, kFlushBits);
    EXPECT_EQ(probe.rendering[0], kFlushBits);
    EXPECT_EQ(after & kFlushBits, 0u);
}
#endif
