#pragma once

#include "state/Module.h"
#include "scripting/Program.h"
#include "scripting/VM.h"

#include <atomic>
#include <memory>
#include <vector>

// An instrument script: its source text (writing it compiles), the path it came from, and the status
// text that receives compile errors, run-time errors and message/print output. Rows from 4 on are
// the controls the script declares.
class Script : public Module
{
public:
    static constexpr int kScriptPath = 1;
    static constexpr int kScript = 2;
    static constexpr int kStatus = 3;
    static constexpr int kFirstControlRow = 4;
    static constexpr int kMaxControls = 1023;
    // The status text is a fixed buffer so that the audio thread can write it without allocating.
    static constexpr int kStatusBytes = 128;

    explicit Script(Module* parent);
    ~Script() override;

    void setParameter(int index, ParamValue& value) override;

    // Compiles text as this script's source (the "Script" row does this when written): the previous
    // program is dropped; on success the new one is kept and its "on init" runs. False when it did
    // not compile (the status text holds the message and its line).
    bool compile(const char* text);
    bool isCompiled() const { return compiled; }
    const Program& getProgram() const { return *program; }
    VM& getVM() { return vm; }
    // Byte offset of the last compile error, -1 after a successful compile.
    int32_t getErrorPosition() const { return errorPosition; }

    // Calls f(variableIndex) for every control whose value changed from outside since the last call
    // (the event engine runs their on ui_control callbacks).
    template <typename F>
    void forEachChangedControl(F f)
    {
        uint32_t count = controlChanges.load(std::memory_order_relaxed);
        if (count == controlChangesSeen || !compiled)
            return;
        controlChangesSeen = count;
        for (const auto& control : program->controls)
        {
            uint32_t changes = control->changeCount.load(std::memory_order_relaxed);
            if (changes == control->changeSeen)
                continue;
            control->changeSeen = changes;
            f(control->uiId);
        }
    }

    // ---- Controls ---------------------------------------------------------------------------------------
    int getNumControls() const { return compiled ? static_cast<int>(program->controls.size()) : 0; }
    UIControl* getControl(int uiId) const;
    // The control a built-in names: the variable's control, or the control with that uiId.
    UIControl* controlFor(const Variable* variable, int32_t uiId) const;
    // A change made by the script: the outside is told (display counter, the instrument's change
    // counter and its internal parameter change callback with row uiId + 4).
    void announceControlChange(UIControl* control);
    // The value of a control set by the script (set_control_par code 22, STORE): stored, normalised and
    // announced when it differs.
    void setControlValue(UIControl* control, int32_t value);
    // Rebuilds rows 4 and up from the controls (after a compile) and registers their controllers.
    void rebuildControlRows();
    // Registers the controls' MIDI controllers with the instrument again.
    void assignMidiCCs();
    // Zeroes every level meter.
    void resetMeters();

    const char* getStatus() const { return getString(kStatus); }
    // Replaces the status text (cut to kStatusBytes - 1 bytes). Safe on the audio thread.
    void setStatus(const char* text);
    // The status buffer itself (kStatusBytes bytes), where the machine writes its messages.
    char* statusBuffer();

    // The text of a message/print call: it becomes the status text and, when not empty, is printed
    // with the line of the call. A listener (tools, tests) sees every such text as the status took it.
    void reportMessage(const char* text, int line);
    using MessageListener = void (*)(void* context, const char* statusText);
    void setMessageListener(MessageListener listener, void* context);

private:
    class ScriptInterface* engine();
    void dropControlRows();

    std::vector<Param> controlTable;
    std::vector<const void*> controlStorage;
    std::atomic<uint32_t> controlChanges{0};
    uint32_t controlChangesSeen = 0;

    std::unique_ptr<Program> program;
    VM vm;
    bool compiled = false;
    int32_t errorPosition = -1;
    // Used to link scripts that do not sit in an instrument (tools, tests).
    std::unique_ptr<class ScriptInterface> ownEngine;
    MessageListener messageListener = nullptr;
    void* messageListenerContext = nullptr;
};
