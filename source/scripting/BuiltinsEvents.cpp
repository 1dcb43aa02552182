// Built-ins that work on events, waits, the script clock, controllers made by scripts, shared keys and
// the keyboard display: thin wrappers around the event engine.

#include "scripting/BuiltinFunctions.h"
#include "scripting/BuiltinsSupport.h"
#include "scripting/PgsKeys.h"
#include "scripting/ScriptInterface.h"

#include <algorithm>
#include <cstring>

using namespace BuiltinArgs;

namespace
{
// The engine of the running script; every built-in here does nothing without one.
ScriptInterface* engineOf(VM& vm)
{
    // Null when the machine has no script interface.
    return vm.getScriptInterface();
}

int32_t first(int sp, int arguments)
{
    // Same first-argument index as everywhere: sp 7 with 2 arguments gives 6.
    return sp - arguments + 1;
}

// Event parameter codes that the named setters use.
constexpr int32_t kParNote = 12;
// These codes are passed as the parameter number of setEventPar.
constexpr int32_t kParPan = 13;
constexpr int32_t kParTune = 17;
constexpr int32_t kParVelocity = 18;
constexpr int32_t kParVolume = 19;
constexpr int32_t kParFadeIn = 21;
constexpr int32_t kParFadeOut = 22;
constexpr int32_t kParAllowGroup = 9;

// A wait of us microseconds: the machine suspends the callback when the stack pointer is -us.
void suspend(int& sp, int32_t us)
{
    // Waits under 1 microsecond leave sp alone, so the callback simply continues. A wait of 500
    // sets sp to -500.
    if (us >= 1)
        sp = -us;
}
} // namespace

namespace BuiltinFunctions
{
// ---- Event control --------------------------------------------------------------------------------

void playNote(VM& vm, int& sp)
{
    const int a = first(sp, 4);
    ScriptInterface* engine = engineOf(vm);
    // The four arguments go to play_note in stack order. Its id replaces them, or 0 without an
    // engine.
    int32_t id = engine != nullptr ? engine->play_note(intAt(vm, a), intAt(vm, a + 1), intAt(vm, a + 2), intAt(vm, a + 3)) : 0;
    returnInt(vm, sp, 4, id);
}

void noteOff(VM& vm, int& sp)
{
    if (ScriptInterface* engine = engineOf(vm))
        engine->note_off(intAt(vm, sp));
    dropArguments(sp, 1);
}

void ignoreEvent(VM& vm, int& sp)
{
    if (ScriptInterface* engine = engineOf(vm))
        engine->ignore_event(intAt(vm, sp));
    dropArguments(sp, 1);
}

void ignoreController(VM& vm, int& sp)
{
    if (ScriptInterface* engine = engineOf(vm))
        engine->ignore_controller();
    (void)sp;
}

namespace
{
void setParameter(VM& vm, int& sp, int arguments, int32_t parameter, bool relativeArgument)
{
    // changeNote and changeVelo pass 2 arguments, event id and value, with 0 as the last argument
    // of setEventPar. The others also pass a third argument there.
    const int a = first(sp, arguments);
    if (ScriptInterface* engine = engineOf(vm))
        engine->setEventPar(intAt(vm, a), parameter, intAt(vm, a + 1), relativeArgument ? intAt(vm, a + 2) : 0);
    dropArguments(sp, arguments);
}
} // namespace

void changeNote(VM& vm, int& sp) { setParameter(vm, sp, 2, kParNote, false); }
void changeVelo(VM& vm, int& sp) { setParameter(vm, sp, 2, kParVelocity, false); }
void changeTune(VM& vm, int& sp) { setParameter(vm, sp, 3, kParTune, true); }
void changePan(VM& vm, int& sp) { setParameter(vm, sp, 3, kParPan, true); }
void changeVol(VM& vm, int& sp) { setParameter(vm, sp, 3, kParVolume, true); }

void fadeIn(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    if (ScriptInterface* engine = engineOf(vm))
        engine->setEventPar(intAt(vm, a), kParFadeIn, intAt(vm, a + 1), 0);
    dropArguments(sp, 2);
}

void fadeOut(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    if (ScriptInterface* engine = engineOf(vm))
        engine->setEventPar(intAt(vm, a), kParFadeOut, intAt(vm, a + 1), intAt(vm, a + 2));
    dropArguments(sp, 3);
}

void fadeOutAfter(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    if (ScriptInterface* engine = engineOf(vm))
        engine->fade_out_after(intAt(vm, a), intAt(vm, a + 1), intAt(vm, a + 2));
    dropArguments(sp, 3);
}

void setEventPar(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    // Event id, parameter code and value come straight from the script; the last argument is 0.
    if (ScriptInterface* engine = engineOf(vm))
        engine->setEventPar(intAt(vm, a), intAt(vm, a + 1), intAt(vm, a + 2), 0);
    dropArguments(sp, 3);
}

void setEventParArr(VM& vm, int& sp)
{
    const int a = first(sp, 4);
    if (ScriptInterface* engine = engineOf(vm))
        engine->setEventPar(intAt(vm, a), intAt(vm, a + 1), intAt(vm, a + 2), intAt(vm, a + 3));
    dropArguments(sp, 4);
}

void getEventPar(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    ScriptInterface* engine = engineOf(vm);
    // Reads with last argument 0, the same slot that setEventPar fills with 0.
    returnInt(vm, sp, 2, engine != nullptr ? engine->getEventPar(intAt(vm, a), intAt(vm, a + 1), 0) : 0);
}

void getEventParArr(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    ScriptInterface* engine = engineOf(vm);
    returnInt(vm, sp, 3, engine != nullptr ? engine->getEventPar(intAt(vm, a), intAt(vm, a + 1), intAt(vm, a + 2)) : 0);
}

namespace
{
void allowCurrent(VM& vm, int& sp, bool allow)
{
    ScriptInterface* engine = engineOf(vm);
    // Acts on the event now being handled; with none, only the group argument is dropped.
    if (engine != nullptr && engine->getCurrentEvent() != nullptr)
        engine->allowGroup(engine->getCurrentEvent(), intAt(vm, sp), allow);
    dropArguments(sp, 1);
}

void allowById(VM& vm, int& sp, bool allow)
{
    const int a = first(sp, 2);
    if (ScriptInterface* engine = engineOf(vm))
        engine->setEventPar(intAt(vm, a), kParAllowGroup, allow ? 1 : 0, intAt(vm, a + 1));
    dropArguments(sp, 2);
}
} // namespace

void allowGroup(VM& vm, int& sp) { allowCurrent(vm, sp, true); }
void disallowGroup(VM& vm, int& sp) { allowCurrent(vm, sp, false); }
void groupOn(VM& vm, int& sp) { allowById(vm, sp, true); }
void groupOff(VM& vm, int& sp) { allowById(vm, sp, false); }

void setEventMark(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    // The mark argument is passed as an unsigned bit pattern; true adds the marks and false below
    // removes them.
    if (ScriptInterface* engine = engineOf(vm))
        engine->setEventMarks(intAt(vm, a), static_cast<uint32_t>(intAt(vm, a + 1)), true);
    dropArguments(sp, 2);
}

void deleteEventMark(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    if (ScriptInterface* engine = engineOf(vm))
        engine->setEventMarks(intAt(vm, a), static_cast<uint32_t>(intAt(vm, a + 1)), false);
    dropArguments(sp, 2);
}

void byMarks(VM& vm, int& sp)
{
    // Negates the mark, so 4 gives -4. The negation is done in unsigned arithmetic, so INT32_MIN
    // is defined and maps to itself.
    returnInt(vm, sp, 1, static_cast<int32_t>(0u - static_cast<uint32_t>(intAt(vm, sp))));
}

void eventStatus(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    returnInt(vm, sp, 1, engine != nullptr ? engine->event_status(intAt(vm, sp)) : 0);
}

void getEventIds(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    // The array, or null when the argument is not an integer array, is handed to the engine; its
    // return value is the result.
    Variable* array = integerArrayAt(vm, sp);
    returnInt(vm, sp, 1, engine != nullptr ? engine->get_event_ids(array) : 0);
}

void printActiveEvents(VM& vm, int& sp)
{
    if (ScriptInterface* engine = engineOf(vm))
        engine->print_active_events();
    (void)sp;
}

void makePerfview(VM& vm, int& sp)
{
    if (ScriptInterface* engine = engineOf(vm))
        engine->make_perfview();
    (void)sp;
}

// ---- Waiting and time ---------------------------------------------------------------------------

void wait(VM& vm, int& sp)
{
    // The time is read before the argument is dropped, so suspend's negative sp replaces the
    // dropped slot.
    int32_t us = intAt(vm, sp);
    dropArguments(sp, 1);
    suspend(sp, us);
}

void waitTicks(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    // Without an engine this is 0, so no wait happens.
    int32_t us = engine != nullptr ? engine->ticksToUs(intAt(vm, sp)) : 0;
    dropArguments(sp, 1);
    suspend(sp, us);
}

void stopWait(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    if (ScriptInterface* engine = engineOf(vm))
        engine->stop_wait(intAt(vm, a), intAt(vm, a + 1) != 0);
    dropArguments(sp, 2);
}

void msToTicks(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    // The argument goes to usToTicks, so it is treated as microseconds.
    returnInt(vm, sp, 1, engine != nullptr ? engine->usToTicks(intAt(vm, sp)) : 0);
}

void ticksToMs(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    // The result is in microseconds, as ticksToUs returns it.
    returnInt(vm, sp, 1, engine != nullptr ? engine->ticksToUs(intAt(vm, sp)) : 0);
}

void barPosPpq(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    // Zero arguments: the value is pushed as a new stack entry.
    returnInt(vm, sp, 0, engine != nullptr ? engine->BAR_POS_PPQ() : 0);
}

void distanceBarStart(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    returnInt(vm, sp, 0, engine != nullptr ? engine->DISTANCE_BAR_START() : 0);
}

void songPosition(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    // The beat count is scaled by 960 and truncated toward zero; 2.5 beats gives 2400.
    returnInt(vm, sp, 0, engine != nullptr ? static_cast<int32_t>(engine->song_pos_beats() * 960.0) : 0);
}

void engineUptime(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    // Seconds become whole milliseconds, truncated; 1.2345 s gives 1234.
    returnInt(vm, sp, 0, engine != nullptr ? static_cast<int32_t>(engine->uptime_sec() * 1000.0) : 0);
}

void kspTimer(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    returnInt(vm, sp, 0, engine != nullptr ? engine->ksp_timer() : 0);
}

void resetKspTimer(VM& vm, int& sp)
{
    if (ScriptInterface* engine = engineOf(vm))
        engine->reset_ksp_timer();
    (void)sp;
}

void setBarStart(VM& vm, int& sp)
{
    if (ScriptInterface* engine = engineOf(vm))
        engine->set_bar_start(intAt(vm, sp));
    dropArguments(sp, 1);
}

// ---- Controllers made by scripts ----------------------------------------------------------------

namespace
{
void controllerRequest(VM& vm, int& sp, int32_t type)
{
    const int a = first(sp, 2);
    if (ScriptInterface* engine = engineOf(vm))
        engine->set_cc_rpn_nrpn(type, intAt(vm, a), intAt(vm, a + 1));
    dropArguments(sp, 2);
}
} // namespace

void setController(VM& vm, int& sp) { controllerRequest(vm, sp, CB_CONTROLLER); }
void setRpn(VM& vm, int& sp) { controllerRequest(vm, sp, CB_RPN); }
void setNrpn(VM& vm, int& sp) { controllerRequest(vm, sp, CB_NRPN); }

void setControllerHd(VM& vm, int& sp)
{
    const int a = first(sp, 4);
    if (ScriptInterface* engine = engineOf(vm))
        engine->set_cc_hd(intAt(vm, a), intAt(vm, a + 1), intAt(vm, a + 2), intAt(vm, a + 3));
    dropArguments(sp, 4);
}

// ---- Keys shared between scripts ----------------------------------------------------------------

void pgsSetKeyVal(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    ScriptInterface* engine = engineOf(vm);
    Variable* key = variableAt(vm, a);
    int32_t index = intAt(vm, a + 1);
    // The index must lie in 0..kPgsKeyElements-1, and the key must be in the engine's table.
    if (engine != nullptr && key != nullptr && index >= 0 && index < ScriptConfig::kPgsKeyElements)
    {
        if (PgsKeys::Key* shared = engine->pgsKeys().keyOf(key))
        {
            *shared->values.intSlot(index) = intAt(vm, a + 2);
            // An integer write switches the key out of text mode before the change is announced.
            shared->isText = false;
            engine->pgs_changed();
        }
    }
    dropArguments(sp, 3);
}

// Whether the argument is a key of the instrument's shared key table. Keys are made when a script that
// names them compiles, so a key any script of the instrument names exists.
void keyExists(VM& vm, int& sp)
{
    const int a = first(sp, 1);
    ScriptInterface* engine = engineOf(vm);
    Variable* key = variableAt(vm, a);
    const bool exists = engine != nullptr && key != nullptr && engine->pgsKeys().keyOf(key) != nullptr;
    returnInt(vm, sp, 1, exists ? 1 : 0);
}

void pgsGetKeyVal(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    Variable* key = variableAt(vm, a);
    int32_t index = intAt(vm, a + 1);
    int32_t value = 0;
    if (key != nullptr && key->kind == Variable::IntegerArray && index >= 0 && index < key->count)
        value = key->intAt(index);
    returnInt(vm, sp, 2, value);
}

void pgsSetStrKeyVal(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    ScriptInterface* engine = engineOf(vm);
    Variable* key = variableAt(vm, a);
    if (engine != nullptr && key != nullptr)
    {
        if (PgsKeys::Key* shared = engine->pgsKeys().keyOf(key))
        {
            const char* text = textAt(vm, a + 1);
            // At most kMaxStringLength bytes are copied, followed by a terminator.
            size_t n = strnlen(text, ScriptConfig::kMaxStringLength);
            std::memmove(shared->text, text, n);
            shared->text[n] = 0;
            // A text write switches the key to text mode, so pgsGetStrKeyVal then returns it.
            shared->isText = true;
            engine->pgs_changed();
        }
    }
    dropArguments(sp, 2);
}

void pgsGetStrKeyVal(VM& vm, int& sp)
{
    ScriptInterface* engine = engineOf(vm);
    Variable* key = variableAt(vm, sp);
    const char* text = "";
    if (engine != nullptr && key != nullptr)
        if (PgsKeys::Key* shared = engine->pgsKeys().keyOf(key))
            if (shared->isText)
                text = shared->text;
    // The text is copied into the result's scratch before the key could change.
    returnText(vm, sp, 1, text);
}

// ---- Keyboard display ---------------------------------------------------------------------------

namespace
{
void setKeyDisplayWord(KeyboardState& keyboard, int key, int colour)
{
    // Layout of the display word: bits 0-5 hold the colour and bits 8-15 hold an update counter.
    // Anything else is cleared on write.
    uint32_t word = keyboard.display[key];
    uint32_t updates = ((word >> 8) + 1) & 0xFF;
    // Old word 0x0512 with colour 0x45 gives 0x0605: the counter goes from 5 to 6 and the colour
    // is masked to 0x05. The counter wraps from 255 to 0.
    keyboard.display[key] = (static_cast<uint32_t>(colour) & 0x3F) | (updates << 8);
}
} // namespace

void setKeyColor(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    ScriptInterface* engine = engineOf(vm);
    int key = intAt(vm, a);
    // Keys outside 0..kKeys-1 are ignored, but the arguments are still dropped.
    if (engine != nullptr && key >= 0 && key < KeyboardState::kKeys)
    {
        KeyboardState& keyboard = engine->keyboardState();
        setKeyDisplayWord(keyboard, key, intAt(vm, a + 1));
        // The display counter and the overall counter both move.
        KeyboardState::bump(keyboard.displayChangeCount);
        KeyboardState::bump(keyboard.changeCount);
    }
    dropArguments(sp, 2);
}

void setKeyDisplay(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    ScriptInterface* engine = engineOf(vm);
    int low = intAt(vm, a);
    int high = intAt(vm, a + 1);
    // An empty or reversed range, or one that leaves 0..127, changes nothing.
    if (engine != nullptr && low >= 0 && low <= high && high <= 127)
    {
        KeyboardState& keyboard = engine->keyboardState();
        // Every key in the range gets the same colour and its own counter step. The change
        // counters move once for the whole call.
        for (int key = low; key <= high; ++key)
            setKeyDisplayWord(keyboard, key, intAt(vm, a + 2));
        KeyboardState::bump(keyboard.displayChangeCount);
        KeyboardState::bump(keyboard.changeCount);
    }
    dropArguments(sp, 3);
}

void setKeyName(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    ScriptInterface* engine = engineOf(vm);
    int key = intAt(vm, a);
    if (engine != nullptr && key >= 0 && key < KeyboardState::kKeys)
    {
        KeyboardState& keyboard = engine->keyboardState();
        const char* name = textAt(vm, a + 1);
        // At most 11 characters of the name are kept, plus a terminator.
        size_t n = strnlen(name, 11);
        std::memcpy(keyboard.names[key], name, n);
        keyboard.names[key][n] = 0;
        uint32_t word = keyboard.display[key];
        // Keeps the low byte, which holds the colour, and steps the update counter; the bits above
        // 15 are cleared.
        keyboard.display[key] = (word & 0xFFu) | ((((word >> 8) + 1) & 0xFF) << 8);
        KeyboardState::bump(keyboard.displayChangeCount);
        KeyboardState::bump(keyboard.changeCount);
    }
    dropArguments(sp, 2);
}

void setKeySelected(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    ScriptInterface* engine = engineOf(vm);
    int key = intAt(vm, a);
    if (engine != nullptr && key >= 0 && key < KeyboardState::kKeys)
    {
        KeyboardState& keyboard = engine->keyboardState();
        // One bit per key: key 13 is bit 5 (mask 0x20) of byte 1.
        uint8_t bit = static_cast<uint8_t>(1u << (key & 7));
        // Any nonzero second argument selects the key; 0 deselects it.
        if (intAt(vm, a + 1) != 0)
            keyboard.selected[key >> 3] = static_cast<uint8_t>(keyboard.selected[key >> 3] | bit);
        else
            keyboard.selected[key >> 3] = static_cast<uint8_t>(keyboard.selected[key >> 3] & ~bit);
        // Selection has its own counter, kept apart from the display counter.
        KeyboardState::bump(keyboard.selectionChangeCount);
        KeyboardState::bump(keyboard.changeCount);
    }
    dropArguments(sp, 2);
}
} // namespace BuiltinFunctions
