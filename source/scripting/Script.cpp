/*
 * Implements a module that holds a script's path, text and status in fixed parameter rows. Writing
 * the script row compiles the text with Parser into a fresh Program, hands the Program to vm, and
 * registers the script with the ScriptInterface. Each UI control of a compiled script then appears
 * as one more parameter row after kFirstControlRow. The control rows are dropped before every
 * compile and rebuilt only after a successful one. Writes to those rows update the controls'
 * variables and count changes for their callbacks. The status row owns a fixed buffer shared with
 * vm, and setStatus and reportMessage write into it.
 */
#include "scripting/Script.h"

#include "state/DebugText.h"
#include "state/Instrument.h"
#include "scripting/Parser.h"
#include "scripting/ScriptInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr Param kScriptTable[] = {
    paramModuleName("Script"),
    paramString("Script Path"),
    paramString("Script", Param::kDisplayTextBlock, Param::kStructural),
    paramString("Status", Param::kDisplayInfo),
    paramEnd(),
};

// The fixed rows; the script's controls follow them from Script::kFirstControlRow on.
static_assert(rowsMatch(kScriptTable, 1, {{Script::kScriptPath, "Script Path"},
                                          {Script::kScript, "Script"},
                                          {Script::kStatus, "Status"}}),
              "the row constants must name the rows in table order");
static_assert(Script::kFirstControlRow == Script::kStatus + 1, "the controls follow the fixed rows");
} // namespace

Script::Script(Module* parent) : Module(parent)
{
    // The status row's string storage is replaced by a buffer of kStatusBytes, and the row's
    // previous storage is deleted. The same buffer becomes vm's text buffer, so setStatus and vm
    // write to one place.
    initParams(kScriptTable, nullptr, true);
    // The status row owns a buffer of fixed size from the start; writes copy into it.
    char* buffer = new char[kStatusBytes];
    buffer[0] = 0;
    char** slot = static_cast<char**>(getParameterValues()[kStatus].data);
    delete[] *slot;
    *slot = buffer;
    program = std::make_unique<Program>();
    vm.setScript(this);
    vm.setTextBuffer(buffer);
}

Script::~Script() = default;

// A script inside an Instrument uses that instrument's shared ScriptInterface. Any other parent
// gets a private ScriptInterface, created on first use and kept for the life of this Script.
ScriptInterface* Script::engine()
{
    if (auto* instrument = dynamic_cast<Instrument*>(getParent()))
        return &instrument->getScriptInterface();
    if (ownEngine == nullptr)
        ownEngine = std::make_unique<ScriptInterface>();
    return ownEngine.get();
}

// The order matters. First this script's MIDI CC assignments are cleared (-1) and its control rows
// dropped. vm is detached before the old Program is replaced, so it never refers to a freed
// Program. On failure an empty Program replaces the partial one and compiled stays false. On
// success the controls are linked to this script, the Program is attached, initScript runs, and
// rebuildControlRows lays out the rows and assigns the CCs.
bool Script::compile(const char* text)
{
    auto* instrument = dynamic_cast<Instrument*>(getParent());
    if (instrument != nullptr)
        instrument->setMidiCCAssignment(-1, this, -1);
    dropControlRows();
    compiled = false;
    vm.setProgram(nullptr);
    program = std::make_unique<Program>();

    ScriptInterface* scripts = engine();
    Parser::Environment environment;
    environment.builtinVariables = &scripts->builtinVariables();
    environment.pgsKeys = &scripts->pgsKeys();
    environment.defines = instrument != nullptr ? instrument->getString(Instrument::kScriptDefines) : nullptr;
    Parser parser(environment);
    bool ok = parser.compile(text, *program);
    errorPosition = parser.errorPosition;
    setStatus(ok ? "" : parser.status.c_str());
    if (!ok)
    {
        program = std::make_unique<Program>();
        // A failure on empty text leaves only the status message and prints no load error.
        if (text != nullptr && text[0] != 0)
            errorText("Script failed to load!\n");
    }
    const char* status = getStatus();
    if (status != nullptr && status[0] != 0)
    {
        debugText(status);
        debugText("\n");
    }
    if (!ok)
        return false;
    compiled = true;
    for (auto& control : program->controls)
        control->script = this;
    vm.setProgram(program.get());
    vm.setScriptInterface(scripts);
    scripts->initScript(this);
    rebuildControlRows();
    return true;
}

// ---- Controls ----------------------------------------------------------------------------------------

UIControl* Script::getControl(int uiId) const
{
    if (!compiled || uiId < 0 || uiId >= static_cast<int>(program->controls.size()))
        return nullptr;
    return program->controls[static_cast<size_t>(uiId)].get();
}

UIControl* Script::controlFor(const Variable* variable, int32_t uiId) const
{
    // The control linked to the variable takes precedence, and the uiId is used only when no
    // variable is given.
    if (variable != nullptr)
        return variable->control;
    return getControl(uiId);
}

void Script::announceControlChange(UIControl* control)
{
    if (control == nullptr)
        return;
    // displayCount is raised before the instrument is told, and the row reported is uiId +
    // kFirstControlRow. For example, uiId 2 becomes row kFirstControlRow + 2.
    ++control->displayCount;
    if (auto* instrument = dynamic_cast<Instrument*>(getParent()))
        instrument->reportInternalChange(this, control->uiId + kFirstControlRow);
}

void Script::setControlValue(UIControl* control, int32_t value)
{
    if (control == nullptr || control->variable == nullptr)
        return;
    // Writes only element 0. An equal value changes nothing and announces nothing. The normalized
    // copy is updated because normalized rows read that copy rather than the variable.
    int32_t* slot = control->variable->intSlot(0);
    if (slot == nullptr || *slot == value)
        return;
    *slot = value;
    control->normalized = control->normalizedOf(value);
    announceControlChange(control);
}

void Script::resetMeters()
{
    if (!compiled)
        return;
    // Only level meters that have a values array are zeroed.
    for (auto& control : program->controls)
        if (control->kind == UIControl::LevelMeter && control->values != nullptr)
            for (int i = 0; i < control->valueCount; ++i)
                control->values[i] = 0;
}

void Script::dropControlRows()
{
    // The table is cut back to the fixed rows before the vectors it referred to are cleared.
    if (getNumParameters() > kFirstControlRow)
        setTableKeepingRows(kScriptTable, kFirstControlRow, nullptr);
    controlTable.clear();
    controlStorage.clear();
}

// Builds one Param row and one storage pointer per control, for at most kMaxControls controls; any
// further controls get no row. Integer rows point straight at the variable's first element.
// Normalized rows point at c.normalized. Text rows point at c.textPointer. controlTable and
// controlStorage are handed over as arrays, so they must stay unchanged until the next drop or
// rebuild.
void Script::rebuildControlRows()
{
    controlTable.assign(kScriptTable, kScriptTable + kFirstControlRow);
    controlStorage.clear();
    const int rows = std::min(static_cast<int>(program->controls.size()), kMaxControls);
    for (int i = 0; i < rows; ++i)
    {
        UIControl& c = *program->controls[static_cast<size_t>(i)];
        Variable* variable = c.variable;
        Param row = paramRow(c.name.c_str(), Param::Integer, c.min, c.defaultValue, c.max, 0,
                             c.hasUnit ? c.unitText.c_str() : nullptr, c.menuItems.empty() ? nullptr : c.valueStrings.c_str());
        const void* storage = variable->intSlot(0);
        switch (c.kind)
        {
        case UIControl::Switch:
            row.display = Param::kDisplaySwitch;
            if (c.menuItems.empty())
                row.options = "Off|On";
            // A button's row has a maximum of 0, so writing it always writes 0.
            row.max = c.style == UIControl::Button ? 0 : 1;
            break;
        case UIControl::Decibel:
            row.type = Param::Normalized;
            row.display = Param::kDisplayVolume;
            row.max = c.ratio;
            row.def = c.normalizedOf(c.defaultValue);
            row.options = nullptr;
            storage = &c.normalized;
            break;
        case UIControl::Linear:
            if (variable->kind == Variable::IntegerArray)
            {
                // A table: the row shows the array's elements as they are.
                row.count = std::max(variable->count, 1);
                row.options = nullptr;
                break;
            }
            row.type = Param::Normalized;
            row.display = Param::kDisplayKnob;
            row.options = nullptr;
            // ratio divides the shown range and its absolute value goes into flags, with a ratio
            // of 0 treated as 1. For example, min 0, max 1000 and ratio 10 show a range of 0 to
            // 100.
            row.flags = static_cast<uint32_t>(c.ratio != 0 ? std::abs(c.ratio) : 1);
            row.min = static_cast<double>(c.min) / (c.ratio != 0 ? c.ratio : 1);
            row.max = static_cast<double>(c.max) / (c.ratio != 0 ? c.ratio : 1);
            row.def = c.normalizedOf(c.defaultValue);
            storage = &c.normalized;
            break;
        case UIControl::Menu:
            row.display = 0;
            break;
        case UIControl::Label:
        case UIControl::TextEdit:
            row.type = Param::String;
            row.display = c.kind == UIControl::Label ? Param::kDisplayInfo : 0;
            row.options = nullptr;
            c.textPointer = variable->textSlot(0);
            storage = &c.textPointer;
            break;
        case UIControl::Exponential:
        {
            row.type = Param::Normalized;
            // The curve bounds are divided by 1000. A low bound below 1 selects the time display,
            // where a low of 0 is raised to 0.01. For example, curveLow 0 and curveHigh 5000 give
            // a time row from 0.01 to 5.
            row.display = c.curveLow < 1 ? Param::kDisplayTime : Param::kDisplayFrequency;
            double low = std::abs(c.curveLow) / 1000.0;
            if (low == 0 && row.display == Param::kDisplayTime)
                low = 0.01;
            row.min = low;
            row.max = std::abs(c.curveHigh) / 1000.0;
            row.def = c.normalizedOf(c.defaultValue);
            row.options = nullptr;
            storage = &c.normalized;
            break;
        }
        case UIControl::Squared:
            row.type = Param::Normalized;
            row.display = Param::kDisplaySquared;
            row.min = c.curveLow;
            row.max = c.curveHigh;
            row.def = c.normalizedOf(c.defaultValue);
            row.options = nullptr;
            storage = &c.normalized;
            break;
        case UIControl::LevelMeter:
            row.type = Param::Normalized;
            row.display = Param::kDisplayCounter;
            row.count = std::max(c.valueCount, 1);
            row.min = c.dbMeter ? -50 : 0;
            row.options = nullptr;
            // A meter without values gets a zero-filled array of at least one element, which the
            // row then uses as its storage.
            if (c.values == nullptr)
            {
                c.valueCount = std::max(c.valueCount, 1);
                c.values.reset(new double[static_cast<size_t>(c.valueCount)]());
            }
            storage = c.values.get();
            break;
        case UIControl::Waveform:
            row.type = Param::String;
            row.display = Param::kDisplayWaveform;
            row.options = nullptr;
            c.textPointer = c.waveformSlot;
            storage = &c.textPointer;
            break;
        default:
            break;
        }
        // The display-only flag turns every control except a waveform into a counter row.
        if ((c.setBy & UIControl::kDisplayOnly) != 0 && c.kind != UIControl::Waveform)
            row.display = Param::kDisplayCounter;
        if (row.type == Param::Normalized && c.kind != UIControl::LevelMeter)
            c.normalized = c.normalizedOf(variable->intAt(0));
        controlTable.push_back(row);
        controlStorage.push_back(storage);
    }
    controlTable.push_back(paramEnd());
    setTableKeepingRows(controlTable.data(), kFirstControlRow, controlStorage.data());
    assignMidiCCs();
}

void Script::assignMidiCCs()
{
    auto* instrument = dynamic_cast<Instrument*>(getParent());
    if (instrument == nullptr || !compiled)
        return;
    const int rows = std::min(static_cast<int>(program->controls.size()), kMaxControls);
    for (int i = 0; i < rows; ++i)
    {
        const UIControl& c = *program->controls[static_cast<size_t>(i)];
        // Only CC numbers above 0 are assigned, each to its control's row, i + kFirstControlRow.
        if (c.midiCC > 0)
            instrument->setMidiCCAssignment(c.midiCC, this, i + kFirstControlRow);
    }
}

void Script::setStatus(const char* text)
{
    char* buffer = *static_cast<char**>(getParameterValues()[kStatus].data);
    if (text == nullptr)
        text = "";
    // Text is cut to kStatusBytes - 1 characters, and null stores an empty status. memmove
    // tolerates text that overlaps the buffer.
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kStatusBytes - 1))
        length = static_cast<size_t>(kStatusBytes - 1);
    std::memmove(buffer, text, length);
    buffer[length] = 0;
}

char* Script::statusBuffer()
{
    return *static_cast<char**>(getParameterValues()[kStatus].data);
}

void Script::reportMessage(const char* text, int line)
{
    // The printed line uses the status after truncation, and printed has 32 extra bytes for the
    // "line N: " prefix. The listener and the instrument are notified even when the status is
    // empty.
    setStatus(text);
    const char* status = statusBuffer();
    if (status[0] != 0)
    {
        char printed[kStatusBytes + 32];
        std::snprintf(printed, sizeof(printed), "line %d: %s", line, status);
        if (ScriptInterface* scripts = vm.getScriptInterface())
            scripts->postText(printed);
        else
            debugLine(printed);
    }
    if (messageListener != nullptr)
        messageListener(messageListenerContext, status);
    if (auto* instrument = dynamic_cast<Instrument*>(getParent()))
        instrument->notifyScriptMessage(status);
}

void Script::setMessageListener(MessageListener listener, void* context)
{
    messageListener = listener;
    messageListenerContext = context;
}

void Script::setParameter(int index, ParamValue& value)
{
    // Status writes go through setStatus so that the row keeps its own buffer.
    if (index == kStatus)
    {
        setStatus(value.data != nullptr ? *static_cast<const char**>(value.data) : nullptr);
        return;
    }
    // Control rows are applied here rather than by Module::setParameter, except for level meters.
    if (index >= kFirstControlRow && compiled)
    {
        UIControl* control = getControl(index - kFirstControlRow);
        if (control == nullptr || value.data == nullptr)
            return;
        Variable* variable = control->variable;
        const Param& row = getParameterList()[index];
        bool changed = false;
        if (row.type == Param::String)
        {
            if (control->kind == UIControl::Label || control->kind == UIControl::TextEdit)
            {
                const char* text = *static_cast<const char**>(value.data);
                variable->setText(0, text);
                changed = true;
            }
        }
        else if (row.type == Param::Normalized)
        {
            double v = *static_cast<double*>(value.data);
            if (!std::isfinite(v))
                return;
            if (control->kind == UIControl::LevelMeter)
            {
                Module::setParameter(index, value);
                return;
            }
            control->normalized = std::clamp(v, 0.0, 1.0);
            // The normalized value is clamped and then rounded onto min..max. For example, min 0,
            // max 127 and 0.5 give 0 + int(63.5 + 0.5) = 64.
            int32_t scaled = control->min
                             + static_cast<int32_t>((static_cast<double>(control->max) - control->min) * control->normalized + 0.5);
            int32_t* slot = variable->intSlot(0);
            if (slot != nullptr && *slot != scaled)
            {
                *slot = scaled;
                changed = true;
            }
        }
        else if (row.type == Param::Integer)
        {
            // Every outside write of an integer control counts, also one that repeats the value: a
            // button (whose row is always 0) or a menu entry chosen again still runs the callback.
            int element = row.count == 1 ? 0 : value.index();
            int32_t* slot = variable->intSlot(element);
            if (slot != nullptr)
            {
                *slot = *static_cast<int32_t*>(value.data);
                changed = true;
            }
        }
        // Only a control with its own callback entry counts the change. Both counters are raised
        // before the ScriptInterface is notified.
        if (changed && control->callbackEntry != 0)
        {
            control->changeCount.fetch_add(1, std::memory_order_relaxed);
            controlChanges.fetch_add(1, std::memory_order_relaxed);
            if (ScriptInterface* scripts = vm.getScriptInterface())
                scripts->controlChanged();
        }
        return;
    }
    Module::setParameter(index, value);
    // The script text is stored first and then compiled.
    if (index == kScript)
        compile(getString(kScript));
}
