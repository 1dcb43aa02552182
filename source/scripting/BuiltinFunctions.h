#pragma once

#include "scripting/Builtin.h"

#include <cstdint>

// The functions behind the built-in table. Each follows the calling convention of BuiltinFunction:
// it takes its arguments from the top stack entries, removes them and leaves its result, if any, in
// the entry of its first argument. All of them run on the audio thread: none allocates or locks.
namespace BuiltinFunctions
{
// Arithmetic (BuiltinsMath.cpp)
void absolute(VM& vm, int& sp);
void increment(VM& vm, int& sp);
void decrement(VM& vm, int& sp);
void shiftLeft(VM& vm, int& sp);
void shiftRight(VM& vm, int& sp);
void inRange(VM& vm, int& sp);
void randomInRange(VM& vm, int& sp);
void lsb(VM& vm, int& sp);
void msb(VM& vm, int& sp);

// Arrays (BuiltinsArrays.cpp)
void arrayCopy(VM& vm, int& sp);
void arrayEqual(VM& vm, int& sp);
void arrayFind(VM& vm, int& sp);
void arrayLength(VM& vm, int& sp);
void arraySort(VM& vm, int& sp);

// Chord recognition (BuiltinsChords.cpp)
void identifyChord(VM& vm, int& sp);
void identifyChordAndBass(VM& vm, int& sp);
void identifyInterval(VM& vm, int& sp);

// Texts and names (BuiltinsText.cpp)
void outputChannelName(VM& vm, int& sp);
// message and print. Besides the text, the compiler passes the line of the call on top of it.
void message(VM& vm, int& sp);

// Keys shared between scripts exist from their first use, so asking for one always succeeds.
void keyExists(VM& vm, int& sp);

// Names accepted so that scripts written for a larger host compile: the arguments are removed and a
// result, if there is one, is 0 (an empty text for a text result).
void noEffect(VM& vm, int& sp);
// Built-ins whose engine side is not connected to the machine yet. They behave like noEffect.
void unconnected(VM& vm, int& sp);

// Events, waits, the script clock, controllers made by scripts, shared keys, the keyboard display.
void allowGroup(VM& vm, int& sp);
void barPosPpq(VM& vm, int& sp);
void byMarks(VM& vm, int& sp);
void changeNote(VM& vm, int& sp);
void changePan(VM& vm, int& sp);
void changeTune(VM& vm, int& sp);
void changeVelo(VM& vm, int& sp);
void changeVol(VM& vm, int& sp);
void deleteEventMark(VM& vm, int& sp);
void disallowGroup(VM& vm, int& sp);
void distanceBarStart(VM& vm, int& sp);
void engineUptime(VM& vm, int& sp);
void eventStatus(VM& vm, int& sp);
void fadeIn(VM& vm, int& sp);
void fadeOut(VM& vm, int& sp);
void fadeOutAfter(VM& vm, int& sp);
void getEventIds(VM& vm, int& sp);
void getEventPar(VM& vm, int& sp);
void getEventParArr(VM& vm, int& sp);
void groupOff(VM& vm, int& sp);
void groupOn(VM& vm, int& sp);
void ignoreController(VM& vm, int& sp);
void ignoreEvent(VM& vm, int& sp);
void kspTimer(VM& vm, int& sp);
void makePerfview(VM& vm, int& sp);
void msToTicks(VM& vm, int& sp);
void noteOff(VM& vm, int& sp);
void pgsGetKeyVal(VM& vm, int& sp);
void pgsGetStrKeyVal(VM& vm, int& sp);
void pgsSetKeyVal(VM& vm, int& sp);
void pgsSetStrKeyVal(VM& vm, int& sp);
void playNote(VM& vm, int& sp);
void printActiveEvents(VM& vm, int& sp);
void resetKspTimer(VM& vm, int& sp);
void setBarStart(VM& vm, int& sp);
void setController(VM& vm, int& sp);
void setControllerHd(VM& vm, int& sp);
void setEventMark(VM& vm, int& sp);
void setEventPar(VM& vm, int& sp);
void setEventParArr(VM& vm, int& sp);
void setKeyColor(VM& vm, int& sp);
void setKeyDisplay(VM& vm, int& sp);
void setKeyName(VM& vm, int& sp);
void setKeySelected(VM& vm, int& sp);
void setNrpn(VM& vm, int& sp);
void setRpn(VM& vm, int& sp);
void songPosition(VM& vm, int& sp);
void stopWait(VM& vm, int& sp);
void ticksToMs(VM& vm, int& sp);
void wait(VM& vm, int& sp);
void waitTicks(VM& vm, int& sp);

// Script controls: declarations and operations.
void addMenuItem(VM& vm, int& sp);
void addStep(VM& vm, int& sp);
void addTextLine(VM& vm, int& sp);
void getControlPar(VM& vm, int& sp);
void getUiId(VM& vm, int& sp);
void hidePart(VM& vm, int& sp);
void propDecibels(VM& vm, int& sp);
void propExp(VM& vm, int& sp);
void propSquared(VM& vm, int& sp);
void propWaveform(VM& vm, int& sp);
void readPersistentVar(VM& vm, int& sp);
void setControlHelp(VM& vm, int& sp);
void setControlPar(VM& vm, int& sp);
void setControlParStr(VM& vm, int& sp);
void setKnobDefval(VM& vm, int& sp);
void setKnobUnit(VM& vm, int& sp);
void setText(VM& vm, int& sp);
void uiButton(VM& vm, int& sp);
void uiDisplay(VM& vm, int& sp);
void uiKnob(VM& vm, int& sp);
void uiLabel(VM& vm, int& sp);
void uiLevelMeter(VM& vm, int& sp);
void uiMenu(VM& vm, int& sp);
void uiSlider(VM& vm, int& sp);
void uiSwitch(VM& vm, int& sp);
void uiTable(VM& vm, int& sp);
void uiTextEdit(VM& vm, int& sp);
void uiValueEdit(VM& vm, int& sp);
void uiWaveform(VM& vm, int& sp);

// The instrument: groups, mappings, zones, module parameters, data files, zone and meter bindings.
void attachLevelMeter(VM& vm, int& sp);
void attachMeter(VM& vm, int& sp);
void attachWaveform(VM& vm, int& sp);
void attachZone(VM& vm, int& sp);
void findGroup(VM& vm, int& sp);
void findMapping(VM& vm, int& sp);
void findZone(VM& vm, int& sp);
void getModuleParam(VM& vm, int& sp);
void getNumZones(VM& vm, int& sp);
void getPurgeState(VM& vm, int& sp);
void getSliceLength(VM& vm, int& sp);
void getSampleLength(VM& vm, int& sp);
void numSlicesZone(VM& vm, int& sp);
void zoneSliceStart(VM& vm, int& sp);
void zoneSliceLength(VM& vm, int& sp);
void groupName(VM& vm, int& sp);
void loadArray(VM& vm, int& sp);
void purgeGroup(VM& vm, int& sp);
void saveArray(VM& vm, int& sp);
void setEngineParam(VM& vm, int& sp);
void setModDest(VM& vm, int& sp);
void setModuleParam(VM& vm, int& sp);
void setWaveform(VM& vm, int& sp);

// MIDI phrase files: selection, the cursor and the current event (BuiltinsMidiFile.cpp).
void loadMidiFile(VM& vm, int& sp);
void mfGetBarTicks(VM& vm, int& sp);
void mfGetByteOne(VM& vm, int& sp);
void mfGetByteTwo(VM& vm, int& sp);
void mfGetChannel(VM& vm, int& sp);
void mfGetCommand(VM& vm, int& sp);
void mfGetEvent(VM& vm, int& sp);
void mfGetFirst(VM& vm, int& sp);
void mfGetIndex(VM& vm, int& sp);
void mfGetLast(VM& vm, int& sp);
void mfGetLength(VM& vm, int& sp);
void mfGetName(VM& vm, int& sp);
void mfGetNext(VM& vm, int& sp);
void mfGetNextAt(VM& vm, int& sp);
void mfGetNumEvents(VM& vm, int& sp);
void mfGetNumTracks(VM& vm, int& sp);
void mfGetPos(VM& vm, int& sp);
void mfGetPrev(VM& vm, int& sp);
void mfGetPrevAt(VM& vm, int& sp);
void mfGetTrackIdx(VM& vm, int& sp);
} // namespace BuiltinFunctions

namespace ChordRecognition
{
// Pitch classes per octave and the elements a chord array must have.
static constexpr int kPitchClasses = 12;

struct Chord
{
    int32_t type; // 0 other, 1 major ... 14 suspended fourth; -1 when no class is present
    int32_t root; // -1 when no class is present
};

// The core recognition over the classes present in `pattern` (bit p and bit p + 12 for each present
// class p), preferring `preferredRoot` on otherwise equal evidence.
Chord recognize(uint32_t pattern, int preferredRoot);

// The three built-ins on 12 octave sets (element 0 = C, bit k = octave k held).
Chord identifyChord(const int32_t* octaves);
Chord identifyChordAndBass(const int32_t* octaves, int32_t& bass);
// Returns the interval code and sets `topClass` to the class with the largest octave set.
int32_t identifyInterval(const int32_t* octaves, int32_t& topClass);
} // namespace ChordRecognition
