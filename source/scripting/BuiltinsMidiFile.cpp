// Built-ins that select one of the instrument's MIDI phrase files and walk its events. The event engine
// keeps the selected file and a copy of the current event; the file keeps the cursor. Everything here
// runs on the audio thread: the lookups neither allocate nor lock.
//
// Common rules: without a selected file a call clears the current event and returns -1 (the counts
// return 0); a track outside -1 .. tracks - 1 returns 0 and leaves the current event as it was.

#include "scripting/BuiltinFunctions.h"
#include "scripting/BuiltinsSupport.h"
#include "scripting/MidiFile.h"
#include "scripting/ScriptInterface.h"
#include "state/Instrument.h"

using namespace BuiltinArgs;

namespace
{
constexpr int32_t kNoFile = -1;

int32_t first(int sp, int arguments)
{
    return sp - arguments + 1;
}

MidiFile* fileAt(Instrument* instrument, int index)
{
    if (instrument == nullptr || index < 0 || index >= instrument->getCount(Instrument::kMIDIFiles))
        return nullptr;
    return dynamic_cast<MidiFile*>(instrument->getChild(Instrument::kMIDIFiles, index));
}

// The selected file, or nullptr after clearing the current event.
MidiFile* selectedOrClear(ScriptInterface* engine)
{
    if (engine == nullptr)
        return nullptr;
    MidiFile* file = engine->getSelectedMidiFile();
    if (file == nullptr)
        engine->clearCurrentMidiEvent();
    return file;
}

// Whether an argument is a text (a literal, a string variable or element, a text result) rather than
// a number.
bool isText(VM& vm, int index)
{
    const Variable* variable = vm.entry(index).variable;
    return variable != nullptr && variable->isString();
}

// A lookup that moves the cursor: one argument (track) or two (track, index or position).
template <typename Lookup>
void moveCursor(VM& vm, int& sp, int arguments, Lookup lookup)
{
    const int a = first(sp, arguments);
    ScriptInterface* engine = vm.getScriptInterface();
    MidiFile* file = selectedOrClear(engine);
    int32_t result = kNoFile;
    if (file != nullptr)
        result = lookup(*file, engine->currentMidiEvent(), intAt(vm, a), arguments > 1 ? intAt(vm, a + 1) : 0);
    returnInt(vm, sp, arguments, result);
}

// A property of the current event.
template <typename Property>
void currentEvent(VM& vm, int& sp, Property property)
{
    ScriptInterface* engine = vm.getScriptInterface();
    MidiFile* file = selectedOrClear(engine);
    returnInt(vm, sp, 0, file != nullptr ? property(*file, engine->currentMidiEvent()) : kNoFile);
}
} // namespace

namespace BuiltinFunctions
{
void loadMidiFile(VM& vm, int& sp)
{
    ScriptInterface* engine = vm.getScriptInterface();
    int32_t found = kNoFile;
    if (engine != nullptr)
    {
        engine->clearCurrentMidiEvent();
        Instrument* instrument = engine->getInstrument();
        const int count = instrument != nullptr ? instrument->getCount(Instrument::kMIDIFiles) : 0;
        if (isText(vm, sp))
        {
            const char* name = textAt(vm, sp);
            for (int i = 0; i < count && found < 0; ++i)
                if (MidiFile* file = fileAt(instrument, i); file != nullptr && file->hasName(name))
                    found = i;
        }
        else if (fileAt(instrument, intAt(vm, sp)) != nullptr)
        {
            found = intAt(vm, sp);
        }
        if (found >= 0)
            engine->selectMidiFile(fileAt(instrument, found));
    }
    returnInt(vm, sp, 1, found);
}

void mfGetName(VM& vm, int& sp)
{
    char name[ScriptConfig::kStringBytes] = {};
    ScriptInterface* engine = vm.getScriptInterface();
    if (MidiFile* file = fileAt(engine != nullptr ? engine->getInstrument() : nullptr, intAt(vm, sp)))
        file->copyName(name, ScriptConfig::kMaxStringLength + 1);
    returnText(vm, sp, 1, name);
}

void mfGetNumTracks(VM& vm, int& sp)
{
    MidiFile* file = selectedOrClear(vm.getScriptInterface());
    returnInt(vm, sp, 0, file != nullptr ? file->getNumTracks() : 0);
}

void mfGetNumEvents(VM& vm, int& sp)
{
    MidiFile* file = selectedOrClear(vm.getScriptInterface());
    returnInt(vm, sp, 1, file != nullptr ? file->getNumEvents(intAt(vm, sp)) : 0);
}

void mfGetBarTicks(VM& vm, int& sp)
{
    MidiFile* file = selectedOrClear(vm.getScriptInterface());
    returnInt(vm, sp, 0, file != nullptr ? file->getTicksPerBar() : 0);
}

void mfGetFirst(VM& vm, int& sp)
{
    moveCursor(vm, sp, 1, [](MidiFile& f, uint8_t* e, int32_t track, int32_t) {
        return f.findEvent(e, track, MidiFile::kFirst, 0);
    });
}

void mfGetLast(VM& vm, int& sp)
{
    moveCursor(vm, sp, 1, [](MidiFile& f, uint8_t* e, int32_t track, int32_t) {
        return f.findEvent(e, track, MidiFile::kLast, 0);
    });
}

void mfGetNext(VM& vm, int& sp)
{
    moveCursor(vm, sp, 1, [](MidiFile& f, uint8_t* e, int32_t track, int32_t) {
        return f.findEvent(e, track, MidiFile::kNext, 0);
    });
}

void mfGetPrev(VM& vm, int& sp)
{
    moveCursor(vm, sp, 1, [](MidiFile& f, uint8_t* e, int32_t track, int32_t) {
        return f.findEvent(e, track, MidiFile::kPrevious, 0);
    });
}

void mfGetEvent(VM& vm, int& sp)
{
    moveCursor(vm, sp, 2, [](MidiFile& f, uint8_t* e, int32_t track, int32_t index) {
        return f.getEvent(e, track, index);
    });
}

void mfGetNextAt(VM& vm, int& sp)
{
    moveCursor(vm, sp, 2, [](MidiFile& f, uint8_t* e, int32_t track, int32_t position) {
        return f.findEvent(e, track, MidiFile::kNextAt, position);
    });
}

void mfGetPrevAt(VM& vm, int& sp)
{
    moveCursor(vm, sp, 2, [](MidiFile& f, uint8_t* e, int32_t track, int32_t position) {
        return f.findEvent(e, track, MidiFile::kPreviousAt, position);
    });
}

void mfGetIndex(VM& vm, int& sp)
{
    currentEvent(vm, sp, [](MidiFile& f, const uint8_t*) { return f.getEventIndex(); });
}

void mfGetPos(VM& vm, int& sp)
{
    currentEvent(vm, sp, [](MidiFile&, const uint8_t* e) { return MidiFile::recordPosition(e); });
}

void mfGetByteOne(VM& vm, int& sp)
{
    currentEvent(vm, sp, [](MidiFile&, const uint8_t* e) { return int32_t(e[MidiFile::kRecordData1]); });
}

void mfGetByteTwo(VM& vm, int& sp)
{
    currentEvent(vm, sp, [](MidiFile&, const uint8_t* e) { return int32_t(e[MidiFile::kRecordData2]); });
}

void mfGetCommand(VM& vm, int& sp)
{
    currentEvent(vm, sp, [](MidiFile&, const uint8_t* e) { return int32_t(e[MidiFile::kRecordStatus] & 0xF0); });
}

void mfGetChannel(VM& vm, int& sp)
{
    currentEvent(vm, sp, [](MidiFile&, const uint8_t* e) { return int32_t(e[MidiFile::kRecordStatus] & 0x0F); });
}

void mfGetTrackIdx(VM& vm, int& sp)
{
    currentEvent(vm, sp, [](MidiFile&, const uint8_t* e) { return int32_t(e[MidiFile::kRecordTrack]); });
}

void mfGetLength(VM& vm, int& sp)
{
    currentEvent(vm, sp, [](MidiFile& f, const uint8_t* e) { return f.getEventLength(e); });
}
} // namespace BuiltinFunctions
