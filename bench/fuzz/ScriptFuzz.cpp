// Fuzz target for the script compiler, the machine and the event engine. Input: a script text,
// optionally followed by a zero byte and the instrument's "Script Defines". The script is compiled as the
// first script of an instrument that has groups, zones, a key mapping, a MIDI phrase file and a data file;
// its "on init" runs, then a few notes, controllers, a pitch bend, a program change and a transport
// start reach it while the engine renders, so that waits, note callbacks and the built-ins that touch
// the instrument run too (the machine's jump limit ends runaway loops).

#include "QEPub.h"
#include "platform/SingleInstrumentContent.h"
#include "scripting/Script.h"
#include "state/DebugText.h"
#include "state/Instrument.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace QuarnEngine;

void quiet(void*, const char*) {}

const char* const kInstrument =
    "{ 'Module':'Instrument', 'Scripts':[{'Module':'Script'}, {'Module':'Script','Script':'on note\\nend on'}],"
    " 'Groups':[{'Module':'Group','Name':'Kick','Zones':[{'Module':'Zone','Low Key':36,'High Key':36},"
    "{'Module':'Zone','Low Key':38,'High Key':40}]}, {'Module':'Group','Name':'Hats'}],"
    " 'Mappings':[{'Module':'Mapping','Name':'Alt','Zones':[{'Module':'Zone'}]}],"
    " 'Voice Groups':[{'Module':'VoiceGroup'}],"
    " 'MIDI Files':[{'Module':'MidiFile','Name':'beat','Data':[0, 33555460, 0, 10035300, 240, 9513536,"
    " 480, 10041932, 960, 16852550]}],"
    " 'Data Files':[{'Module':'DataFile','Data':[4,5,6,-7]}] }";

struct Rig
{
    Rig()
    {
        setDebugTextSink(&quiet, nullptr);
        facade.setBlobAccessAdapterDelegate(new NoBlobAccess);
        facade.setContentAdapterDelegate(new SingleInstrumentContent("fuzz", kInstrument));
        facade.loadContent();
        left.assign(512, 0.0f);
        right.assign(512, 0.0f);
        channels[0] = left.data();
        channels[1] = right.data();
        const int counts[] = {2, 0};
        facade.setSampleRate(48000);
        facade.setRenderBlockSize(64);
        facade.setAudioOutputBuffers(channels, counts);
    }

    void render(int blocks, bool playing, double beats)
    {
        for (int b = 0; b < blocks; ++b)
        {
            TransportInfo info;
            info.tempo = 173;
            info.playing = playing;
            info.songPositionBeats = beats + b * 512 * 173.0 / 60.0 / 48000.0;
            info.barStartBeats = 0;
            facade.syncToHostTransport(info);
            for (int done = 0; done < 512; done += 64)
            {
                channels[0] = left.data() + done;
                channels[1] = right.data() + done;
                facade.renderVoices(0, 64);
                facade.renderEffects(64);
            }
        }
    }

    QEPub facade;
    std::vector<float> left, right;
    float* channels[2] = {};
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;

    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string source = input.substr(0, split);
    std::string defines = split == std::string::npos ? std::string() : input.substr(split + 1);

    if (!rig.facade.loadInstrument("fuzz"))
        return 0;
    Instrument* instrument = rig.facade.getInstrument();
    instrument->setString(Instrument::kScriptDefines, defines.c_str());
    Script* script = instrument->getScript(0);
    script->setString(Script::kScript, source.c_str());
    // A second compile over the first exercises dropping a program.
    if (script->isCompiled() && (size & 1) != 0)
        script->setString(Script::kScript, source.c_str());
    if (!script->isCompiled())
        return 0;

    rig.facade.startAudio();
    static const unsigned char kMidi[][3] = {
        {0x99, 36, 100}, {0x90, 60, 1}, {0xB0, 64, 127}, {0xB0, 1, 50}, {0xE0, 0, 90}, {0x89, 36, 0},
        {0xC0, 5, 0},    {0x90, 60, 0}, {0xB0, 64, 0},   {0xB0, 123, 0}, {0x90, 127, 127},
    };
    int step = 0;
    for (const auto& bytes : kMidi)
    {
        rig.facade.receiveMidi(bytes, 0.0f);
        rig.render(1, step >= 4, step * 0.5);
        ++step;
    }
    rig.render(4, true, 8.0);
    rig.facade.flushMessages();
    return 0;
}
