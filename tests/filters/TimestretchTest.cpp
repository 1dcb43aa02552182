// The time-stretcher heard through the engine. One group plays a looping 48 kHz sample at root key 60
// whose zone says its tempo is 120 (a beat every 0.5 s); a time-stretch filter is its chain. The
// "beats" sample is a 1 kHz sine that jumps to full level every 0.5 s and decays to a third before the
// next jump; the "vowel" sample holds the harmonics of 200 Hz shaped by one formant at 1 kHz; the
// "bin-tone" sample is a steady sine at the centre of one of the stretcher's bins.

#include "audio/VoiceFixture.h"

#include "audio/PhaseVoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
using namespace VoiceFixture;

constexpr int kBeatsFrames = 4 * 48000; // eight beats of 0.5 s
constexpr double kToneHz = 1000.0;
constexpr double kBeatSeconds = 0.5;
constexpr double kVoiceHz = 200.0;
constexpr double kFormantHz = 1000.0;

const std::string& beatsSample()
{
    static const std::string path = [] {
        std::vector<int16_t> frames(kBeatsFrames);
        for (int k = 0; k < kBeatsFrames; ++k)
        {
            const double t = k / 48000.0;
            const double inBeat = std::fmod(t, kBeatSeconds);
            const double level = 0.3 + 0.7 * std::exp(-inBeat / 0.1);
            frames[static_cast<size_t>(k)] =
                static_cast<int16_t>(std::lround(16000.0 * level * std::sin(2.0 * M_PI * kToneHz * t)));
        }
        return writeMono("beats", frames);
    }();
    return path;
}

// Harmonic h of 200 Hz at exp(-((200 h - 1000) / 300)^2): the loudest is the fifth.
double formantShape(double hz)
{
    const double x = (hz - kFormantHz) / 300.0;
    return std::exp(-x * x);
}

const std::string& vowelSample()
{
    static const std::string path = [] {
        std::vector<int16_t> frames(kBeatsFrames);
        for (int k = 0; k < kBeatsFrames; ++k)
        {
            double x = 0;
            for (int h = 1; h * kVoiceHz < 6000; ++h)
                x += formantShape(h * kVoiceHz) * std::sin(2.0 * M_PI * h * kVoiceHz * k / 48000.0);
            frames[static_cast<size_t>(k)] = static_cast<int16_t>(std::lround(8000.0 * x));
        }
        return writeMono("vowel", frames);
    }();
    return path;
}

std::string stretched(const std::string& filterRows, const std::string& sample, const std::string& zoneRows = ",'Loop':'On'")
{
    return "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Quality':'Hermite','Filters':[{'Module':'FilterTimestretch'"
           + filterRows + "}],'Zones':[{'Module':'Zone','Sample':'<" + sample
           + "','Root Key':60,'Orig Tempo':120,'Loop Start':0,'Loop End':" + std::to_string(kBeatsFrames) + zoneRows
           + "}]}], 'Voice Groups':[{'Module':'VoiceGroup'}] }";
}

std::vector<float> playStretched(const std::string& text, int key, double seconds, double tempo = 120.0)
{
    TestEngine engine(text, kRate, 64);
    if (!engine.loaded())
        return {};
    engine.engine().setOfflineRenderingMode(true);
    if (!waitForPreload(engine))
        return {};
    engine.tempo = tempo;
    engine.run(std::llround(seconds * kRate), {{0, 0x90, static_cast<unsigned char>(key), 127}});
    return engine.outLeft;
}

// Times (seconds) where the level, measured over 5 ms windows, jumps to more than twice what it was
// 20 ms before.
std::vector<double> onsets(const std::vector<float>& out)
{
    constexpr int kWindow = 240;
    std::vector<float> level;
    for (size_t i = 0; i + kWindow <= out.size(); i += kWindow)
    {
        float m = 0;
        for (size_t j = i; j < i + kWindow; ++j)
            m = std::max(m, std::fabs(out[j]));
        level.push_back(m);
    }
    std::vector<double> times;
    for (size_t w = 4; w < level.size(); ++w)
    {
        if (level[w] > 2.0f * level[w - 4] && level[w] > 0.01f
            && (times.empty() || w * kWindow / kRate - times.back() > 0.1))
            times.push_back(static_cast<double>(w * kWindow) / kRate);
    }
    return times;
}

double amplitudeAt(const std::vector<float>& out, size_t from, size_t n, double hz)
{
    std::complex<double> sum = 0;
    double weight = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        const double angle = -2.0 * M_PI * hz * static_cast<double>(i) / kRate;
        sum += w * static_cast<double>(out[from + i]) * std::complex<double>(std::cos(angle), std::sin(angle));
        weight += w;
    }
    return 2.0 * std::abs(sum) / weight;
}

// The pitch inside the beats: zero crossings from 30 ms after each onset to 20 ms before the next,
// averaged over the beats after the first half second. (An onset may reset the stretcher's phases, which
// moves the wave by part of a cycle there, but not its pitch.)
double beatPitch(const std::vector<float>& out, const std::vector<double>& times)
{
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i + 1 < times.size(); ++i)
    {
        if (times[i] < 0.5)
            continue;
        const double hz = frequency(out, at(times[i] + 0.03), at(times[i + 1] - 0.02));
        if (hz > 0)
        {
            sum += hz;
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

double cents(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
}

// The mean distance between successive onsets after the first second.
double beatSpacing(const std::vector<double>& times)
{
    std::vector<double> later;
    for (double t : times)
        if (t > 1.0)
            later.push_back(t);
    if (later.size() < 3)
        return 0;
    return (later.back() - later.front()) / static_cast<double>(later.size() - 1);
}
} // namespace

TEST(Timestretch, TempoTrackPlaysTheLoopFasterWithoutChangingPitch)
{
    // Host tempo 240 over a loop made at 120: beats twice as often, the tone where it was.
    struct Case
    {
        double tempo;
        double spacing;
    };
    for (const Case& c : {Case{120.0, 0.5}, Case{240.0, 0.25}, Case{144.0, 0.5 / 1.2}})
    {
        SCOPED_TRACE(c.tempo);
        const std::vector<float> out = playStretched(stretched(",'Tempo Track':'On'", beatsSample()), 60, 4.0, c.tempo);
        ASSERT_GT(out.size(), 180000u);
        EXPECT_NEAR(cents(beatPitch(out, onsets(out)), kToneHz), 0.0, 1.0);
        // Onsets are found to the 5 ms window; averaged over several beats the spacing is exact to a
        // few ms.
        EXPECT_NEAR(beatSpacing(onsets(out)), c.spacing, 0.004);
    }
}

TEST(Timestretch, KeytrackTransposesWithoutChangingLength)
{
    for (int key : {60, 72, 55})
    {
        SCOPED_TRACE(key);
        // A pure tone has no formants to keep: "Formant Track" 100 % would move its one partial away.
        const std::vector<float> out = playStretched(stretched(",'Formant Track':0", beatsSample()), key, 4.0);
        ASSERT_GT(out.size(), 180000u);
        const double expected = kToneHz * std::exp2((key - 60) / 12.0);
        EXPECT_NEAR(cents(beatPitch(out, onsets(out)), expected), 0.0, 1.0);
        EXPECT_NEAR(beatSpacing(onsets(out)), kBeatSeconds, 0.004);
    }
}

TEST(Timestretch, SpeedRowSetsTheRateAndSixteenIsTheLimit)
{
    // "Speed" 0.25 (50 %) halves the rate. A speed far above 16 (200 % at thirty times the loop's
    // tempo) is held at 16, where the beats come too fast to count: the output stays finite.
    const std::vector<float> slow = playStretched(stretched(",'Speed':0.25", beatsSample()), 60, 4.0);
    ASSERT_GT(slow.size(), 180000u);
    EXPECT_NEAR(beatSpacing(onsets(slow)), 1.0, 0.008);
    EXPECT_NEAR(cents(beatPitch(slow, onsets(slow)), kToneHz), 0.0, 1.0);

    const std::vector<float> fast =
        playStretched(stretched(",'Speed':1.0,'Tempo Track':'On'", beatsSample()), 60, 2.0, 120.0 * 30);
    ASSERT_GT(fast.size(), 90000u);
    for (float x : fast)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(Timestretch, FormantShiftMovesTheSpectralEnvelope)
{
    // The loudest harmonic of the vowel: the fifth (1 kHz) as recorded; "Formant Shift" 1.0 moves the
    // envelope up an octave, 0.0 down an octave (between the second and third); the harmonics stay on
    // 200 Hz. The envelope is smoothed over a few bins only, so the harmonics far above the formant,
    // which hardly rise above the envelope's leakage, gain less: upwards the peak lands between the
    // seventh and the tenth.
    struct Case
    {
        double shift;
        int lowest, highest; // the loudest harmonic lies in this range
    };
    for (const Case& c : {Case{0.5, 5, 5}, Case{1.0, 7, 10}, Case{0.0, 2, 3}})
    {
        SCOPED_TRACE(c.shift);
        const std::vector<float> out = playStretched(
            stretched(",'Formant Shift':" + std::to_string(c.shift) + ",'Formant Track':0", vowelSample()), 60, 1.5);
        ASSERT_GT(out.size(), 60000u);
        int loudest = 0;
        double best = 0;
        for (int h = 1; h <= 20; ++h)
        {
            const double a = amplitudeAt(out, 24000, 24000, h * kVoiceHz);
            if (a > best)
            {
                best = a;
                loudest = h;
            }
        }
        EXPECT_GE(loudest, c.lowest);
        EXPECT_LE(loudest, c.highest);
        // Between the harmonics there is little: the pitch did not move.
        EXPECT_LT(amplitudeAt(out, 24000, 24000, (loudest + 0.5) * kVoiceHz), best * 0.1);
    }
}

TEST(Timestretch, FormantTrackKeepsTheFormantsOfTheRootKey)
{
    // Key 72 plays the vowel an octave up (harmonics of 400 Hz). With "Formant Track" 100 % its formant
    // stays at 1 kHz (the loudest harmonic the second or third), without it the formant moves to 2 kHz
    // with the pitch (the fifth).
    struct Case
    {
        double track;
        int lowest, highest;
    };
    for (const Case& c : {Case{100.0, 2, 3}, Case{0.0, 4, 6}})
    {
        SCOPED_TRACE(c.track);
        const std::vector<float> out =
            playStretched(stretched(",'Formant Track':" + std::to_string(c.track), vowelSample()), 72, 1.5);
        ASSERT_GT(out.size(), 60000u);
        int loudest = 0;
        double best = 0;
        for (int h = 1; h <= 10; ++h)
        {
            const double a = amplitudeAt(out, 24000, 24000, h * 2 * kVoiceHz);
            if (a > best)
            {
                best = a;
                loudest = h;
            }
        }
        EXPECT_GE(loudest, c.lowest);
        EXPECT_LE(loudest, c.highest);
    }
}

TEST(Timestretch, AVoiceWhoseSampleEndsFinishesAfterTheStretcherRunsOut)
{
    // Without a loop the stretcher reads past the end for eight hops and then reports its end.
    TestEngine engine(stretched("", beatsSample(), ",'Loop':'Off','End':4800"), kRate, 64);
    ASSERT_TRUE(engine.loaded());
    engine.engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(engine));
    engine.run(at(0.5), {{0, 0x90, 60, 127}});
    EXPECT_EQ(engine.instrument()->getGroup(0)->voiceCount, 0);
    // It played the 0.1 s it had.
    EXPECT_GT(std::fabs(engine.outLeft[static_cast<size_t>(at(0.05))]) + std::fabs(engine.outLeft[static_cast<size_t>(at(0.05)) + 12]), 0.0f);
}

TEST(Timestretch, StartsAtFullLevelFromItsFirstSamples)
{
    // At speed 1 the first hops are the input itself: the sine's level is there from the start.
    const std::vector<float> out = playStretched(stretched("", beatsSample()), 60, 0.1);
    ASSERT_GT(out.size(), 4000u);
    float early = 0;
    for (size_t i = 48; i < 480; ++i)
        early = std::max(early, std::fabs(out[i]));
    // Full level: 16000 / 32768 at the voice's gain of 0.5.
    EXPECT_NEAR(early, 16000.0 / 32768.0 * 0.5, 0.03);
}

namespace
{
// A steady sine at half scale, looping, at the centre of the stretcher's bin 43 (1007.8 Hz): its
// spectrum's three main bins keep one phase relation, so a frozen copy of it stays one steady tone.
constexpr double kBinToneHz = 43 * 48000.0 / PhaseVoc::kSize;

const std::string& toneSample()
{
    static const std::string path = [] {
        std::vector<int16_t> frames(kBeatsFrames);
        for (int k = 0; k < kBeatsFrames; ++k)
            frames[static_cast<size_t>(k)] =
                static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * kBinToneHz * k / 48000.0)));
        return writeMono("bin-tone", frames);
    }();
    return path;
}

// Level in dB of each stretch of `window` samples.
std::vector<double> windowLevels(const std::vector<float>& out, size_t window)
{
    std::vector<double> levels;
    for (size_t i = 0; i + window <= out.size(); i += window)
    {
        double sum = 0;
        for (size_t j = i; j < i + window; ++j)
            sum += static_cast<double>(out[j]) * out[j];
        levels.push_back(10.0 * std::log10(sum / static_cast<double>(window) + 1e-300));
    }
    return levels;
}
} // namespace

TEST(Timestretch, NoteEndFreezesTheLastSoundAndDecaysItUntilTheVoiceEnds)
{
    // A timed note (fade_out_after 0.3 s, its fade far longer than the test) ends its source: the
    // stretcher keeps playing its last spectrum, every hop of 512 frames 1 + 0.034 ln(d) quieter (held to
    // 0 .. 0.998), d the normalized "End Decay", until its largest bin falls below 10^-6 and the voice
    // ends. The half-scale tone's largest bin starts near 0.25 x the window's sum (835.6), surely between
    // 0.075 and 0.5 times it: the tail lasts between 156 and 173 dB of the decay.
    struct Case
    {
        double decay;
        float rate;
        bool waitForTheEnd; // the slowest decay takes minutes
    };
    const Case cases[] = {{0.05, 48000.0f, true}, {0.2, 48000.0f, true}, {0.5, 48000.0f, true},
                          {0.2, 96000.0f, true},  {0.9, 48000.0f, false}, {1.0, 48000.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("End Decay " + std::to_string(c.decay) + " at " + std::to_string(c.rate));
        const double perHop = std::clamp(1.0 + 0.034 * std::log(c.decay), 0.0, 0.998);
        // Hops are counted in the sample's frames: 93.75 a second for this 48 kHz sample at any engine rate.
        const double dbPerSecond = 20.0 * std::log10(perHop) * 48000.0 / PhaseVoc::kHop;
        std::string text = stretched(",'End Decay':" + std::to_string(c.decay), toneSample());
        text.replace(text.rfind(" }"), 2,
                     ", 'Scripts':[{'Module':'Script','Script':\"on note\\nfade_out_after($EVENT_ID, 300000, 1000000000)\\nend on\"}] }");
        TestEngine engine(text, c.rate, 64);
        ASSERT_TRUE(engine.loaded());
        engine.engine().setOfflineRenderingMode(true);
        ASSERT_TRUE(waitForPreload(engine));
        const double longest = c.waitForTheEnd ? 0.3 + 173.0 / -dbPerSecond + 0.3 : 2.6;
        engine.run(std::llround(longest * c.rate), {{0, 0x90, 60, 127}});

        // The slope of the level from 0.2 s after the end over 2 s or 80 dB, whichever comes first.
        const size_t window = PhaseVoc::kHop;
        const std::vector<double> levels = windowLevels(engine.outLeft, window);
        const double secondsPerWindow = static_cast<double>(window) / c.rate;
        const size_t first = static_cast<size_t>(0.5 / secondsPerWindow);
        const size_t last = first + static_cast<size_t>(std::min(2.0, 80.0 / -dbPerSecond) / secondsPerWindow);
        ASSERT_LT(last, levels.size());
        double st = 0, sl = 0, stt = 0, stl = 0;
        for (size_t w = first; w <= last; ++w)
        {
            const double t = static_cast<double>(w) * secondsPerWindow;
            st += t;
            sl += levels[w];
            stt += t * t;
            stl += t * levels[w];
        }
        const double count = static_cast<double>(last - first + 1);
        const double slope = (count * stl - st * sl) / (count * stt - st * st);
        EXPECT_NEAR(slope / dbPerSecond, 1.0, 0.01) << slope << " dB/s, expected " << dbPerSecond;

        if (!c.waitForTheEnd)
        {
            EXPECT_EQ(engine.instrument()->getGroup(0)->voiceCount, 1);
            continue;
        }
        EXPECT_EQ(engine.instrument()->getGroup(0)->voiceCount, 0);
        size_t end = engine.outLeft.size();
        while (end > 0 && engine.outLeft[end - 1] == 0.0f)
            --end;
        const double tail = static_cast<double>(end) / c.rate - 0.3;
        EXPECT_GT(tail, 156.0 / -dbPerSecond);
        EXPECT_LT(tail, 173.0 / -dbPerSecond + 0.15);
    }
}
