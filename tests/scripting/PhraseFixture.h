// A drum phrase in the engine's MIDI file form and a script that plays it, shared by the script tests
// and the command-line tool tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace PhraseFixture
{
struct Ev
{
    int position, status, data1, data2, track;
};

// The "Data" integers of a file: the header, then one position and one packed event per record.
inline std::string dataText(int numerator, int denominator, int tracks, const std::vector<Ev>& events)
{
    std::string text = "0, " + std::to_string(static_cast<int32_t>(denominator | numerator << 8 | tracks << 24));
    for (const Ev& e : events)
        text += ", " + std::to_string(e.position) + ", " +
                std::to_string(static_cast<int32_t>(e.data2 | e.data1 << 8 | e.status << 16 | e.track << 24));
    return text;
}

inline std::string fileText(const std::string& name, const std::string& data)
{
    return "{'Module':'MidiFile', 'Name':'" + name + "', 'Data':[" + data + "]}";
}

// A drum phrase on two tracks with positions that fall between samples at every tempo below.
inline const std::vector<Ev> kBeat = {
    {0, 0x99, 36, 100, 0},  {0, 0x99, 42, 90, 1},    {240, 0x89, 42, 64, 1}, {480, 0x99, 42, 70, 1},
    {700, 0x99, 38, 110, 0}, {960, 0x99, 42, 60, 1}, {1000, 0x89, 38, 64, 0}, {1921, 0x99, 36, 120, 0},
    {2881, 0x99, 46, 80, 1}, {3840, 0x99, 49, 127, 0},
};

// Plays every note of the phrase with play_note, waiting from event to event with wait_ticks.
inline const char* const kPlayer = "on init\\ndeclare $f\\ndeclare $pos\\ndeclare $last\\ndeclare $id\\nend on\\n"
                            "on note\\nignore_event($EVENT_ID)\\n$f := load_midi_file(\\\"beat\\\")\\n$last := 0\\n"
                            "$pos := mf_get_first(-1)\\nwhile mf_get_index() >= 0\\nwait_ticks($pos - $last)\\n"
                            "$last := $pos\\nif mf_get_command() = 144\\n"
                            "$id := play_note(mf_get_byte_one(), mf_get_byte_two(), 0, 0)\\nend if\\n"
                            "$pos := mf_get_next(-1)\\nend while\\nend on";

// The sample each wait lands on, computed the way the engine does it: the wait in ticks becomes whole
// microseconds at the tempo, then samples, rounded, with the rounding remainder carried into the next
// wait (in single precision).
inline std::vector<long long> expectedStarts(long long trigger, double bpm, float rate)
{
    std::vector<long long> starts;
    long long sample = trigger;
    float fraction = 0;
    int last = 0;
    for (const Ev& e : kBeat)
    {
        const int ticks = e.position - last;
        last = e.position;
        const auto us = static_cast<int32_t>(ticks * 1041.6666666666667 / (bpm / 60.0));
        if (us >= 1)
        {
            float x = static_cast<float>(us * (rate * 1e-6)) + fraction;
            int32_t d = std::max(0, static_cast<int32_t>(x + 0.5f));
            fraction = x - static_cast<float>(d);
            sample += d;
        }
        if (e.status == 0x99)
            starts.push_back(sample);
    }
    return starts;
}
} // namespace PhraseFixture
