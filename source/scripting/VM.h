#pragma once

#include "scripting/Program.h"
#include "scripting/ScriptConfig.h"
#include "scripting/Variable.h"

#include <cstdint>

class Script;
class ScriptInterface;

// The script machine: a stack machine over 32-bit signed integers whose stack entries can carry a
// reference to a variable, so that texts, arrays and variables reach the built-in functions. It runs
// on the audio thread, allocates nothing while running (except for array declarations), never blocks
// and gives up on runaway code.
class VM
{
public:
    // One stack entry: the value, an element index and the variable it refers to (if any).
    struct Entry
    {
        int32_t value = 0;
        int32_t element = 0;
        Variable* variable = nullptr;
    };

    VM();

    void setProgram(const Program* program);
    void setScript(Script* script) { owner = script; }
    void setScriptInterface(ScriptInterface* engine) { scriptInterface = engine; }
    // The text buffer (at least 128 bytes) that receives run-time errors and message/print texts.
    void setTextBuffer(char* buffer) { text = buffer != nullptr ? buffer : fallbackText; }
    // Whether array declarations may allocate (true while "on init" runs off the audio thread). On the
    // audio thread they reuse the storage the compiler or "on init" gave them.
    void setMayAllocate(bool allowed) { mayAllocate = allowed; }

    // Runs from position until the callback ends (returns 0, wait = 0), waits (returns the position to
    // resume at, wait = microseconds above 0) or fails (returns -1, the message in the text buffer).
    int run(int position, int& wait);

    // ---- For built-in functions: arguments are the top entries, the last one on top ----------------
    Entry& entry(int index) { return stack[index]; }
    // Gives entry `index` a text: an entry without a string variable gets its value in decimal in its
    // own scratch element.
    void stringize(int index);
    // Text of an entry (stringizing it first).
    const char* textOf(int index);
    // Joins the texts of entries index and index + 1 into the scratch element of index.
    void concatenate(int index);
    // Leaves a plain integer result in entry index.
    void setResult(int index, int32_t value);
    // Leaves a text result in entry index (in its scratch element, cut to 126 characters).
    void setTextResult(int index, const char* text);
    // Writes a run-time message into the text buffer (cut to 127 characters).
    void setMessage(const char* message);

    // The built-in being called (set by CALL before the call).
    const Builtin* currentBuiltin() const { return calling; }
    Script* getScript() const { return owner; }
    ScriptInterface* getScriptInterface() const { return scriptInterface; }
    char* getTextBuffer() const { return text; }
    const Program* getProgram() const { return program; }
    Variable* scratchVariable() { return &scratch; }

private:
    bool push(int& sp);
    void storeInto(Variable* variable, int element, int sp);

    Script* owner = nullptr;
    ScriptInterface* scriptInterface = nullptr;
    const Program* program = nullptr;
    char* text = nullptr;
    char fallbackText[ScriptConfig::kStringBytes] = {};
    bool mayAllocate = true;
    const Builtin* calling = nullptr;
    size_t arrayBytes = 0; // array storage of the program's variables
    Entry stack[ScriptConfig::kStackEntries];
    Variable scratch; // string array of 16 elements: element k is the scratch text of entry k
};

// 32-bit integer arithmetic of the language, shared by the machine and the compiler's folding.
namespace ScriptMath
{
int32_t divide(int32_t a, int32_t b);
int32_t remainder(int32_t a, int32_t b);
int32_t shiftLeft(int32_t a, int32_t count);
int32_t shiftRight(int32_t a, int32_t count);
} // namespace ScriptMath
