// Built-ins that declare script controls and change them: each declaration gives the control its kind,
// style, range, default and unit; the control operations change what the outside sees.

#include "scripting/BuiltinFunctions.h"
#include "scripting/BuiltinsSupport.h"
#include "scripting/Script.h"
#include "scripting/ScriptInterface.h"
#include "scripting/UIControl.h"

#include "state/Instrument.h"
#include "state/Group.h"
#include "state/Zone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace BuiltinArgs;

namespace
{
// Index of the first of `arguments` stack entries when `sp` points at the last one; for example sp
// 10 with 3 arguments gives 8, so the arguments sit at 8, 9 and 10.
int32_t first(int sp, int arguments)
{
    return sp - arguments + 1;
}

// The control of a `v` argument (the variable written before the parentheses of a declaration).
UIControl* controlOf(VM& vm, int index)
{
    // Null when the entry carries no variable or the variable has no control; every caller then
    // skips its work but still drops its arguments.
    Variable* variable = vm.entry(index).variable;
    return variable != nullptr ? variable->control : nullptr;
}

// The control an `i` argument names: a control variable, or a uiId.
UIControl* namedControl(VM& vm, int index)
{
    Script* script = vm.getScript();
    if (script == nullptr)
        return nullptr;
    const VM::Entry& e = vm.entry(index);
    // An entry whose variable is the machine's scratch variable counts as a plain number, so its
    // value is looked up as a uiId below.
    if (e.variable != nullptr && e.variable != vm.scratchVariable())
        return e.variable->control;
    return script->getControl(e.value);
}

// The default a declaration gives: min when the range lies above 0 or below it, else 0; the variable
// starts there.
void startAtDefault(UIControl* c)
{
    // Range 10..20 gives 10, range -20..-5 gives -20 (min in both cases), and range -5..5 gives 0.
    c->defaultValue = (c->min > 0 || c->max < 0) ? c->min : 0;
    // The variable is written only when it has a first integer slot.
    if (int32_t* slot = c->variable->intSlot(0))
        *slot = c->defaultValue;
    // The normalized position is computed only after defaultValue is set, so the two stay
    // consistent.
    c->normalized = c->normalizedOf(c->defaultValue);
}

void declare(VM& vm, int& sp, int arguments, int32_t kind, int32_t style)
{
    // The variable is the first of the arguments; any others are only dropped.
    const int a = first(sp, arguments);
    UIControl* c = controlOf(vm, a);
    if (c != nullptr)
    {
        c->kind = kind;
        // A style of 0 keeps whatever style the control already has.
        if (style != 0)
            c->style = style;
    }
    dropArguments(sp, arguments);
}

void setUnitByNumber(UIControl* c, int32_t number)
{
    // Index 0 is never read: only unit numbers 1 to 6 pick a text, and any other number clears the
    // unit.
    static const char* const kUnits[] = {nullptr, "dB", "Hz", "%", "ms", "oct", "semi"};
    if (number >= 1 && number <= 6)
    {
        c->unitText = kUnits[number];
        c->hasUnit = true;
    }
    else
    {
        c->unitText.clear();
        c->hasUnit = false;
    }
}
} // namespace

namespace BuiltinFunctions
{
// ---- Declarations ------------------------------------------------------------------------------------

void uiButton(VM& vm, int& sp) { declare(vm, sp, 1, UIControl::Switch, UIControl::Button); }
void uiSwitch(VM& vm, int& sp) { declare(vm, sp, 1, UIControl::Switch, UIControl::SwitchStyle); }
void uiMenu(VM& vm, int& sp) { declare(vm, sp, 1, UIControl::Menu, UIControl::MenuStyle); }

void uiTextEdit(VM& vm, int& sp)
{
    // The control is fetched before declare, because declare drops the argument and moves sp off
    // it.
    UIControl* c = controlOf(vm, sp);
    declare(vm, sp, 1, UIControl::TextEdit, UIControl::TextEditStyle);
    if (c != nullptr)
        c->setBy &= ~UIControl::kHostVisible;
}

void uiLevelMeter(VM& vm, int& sp)
{
    UIControl* c = controlOf(vm, sp);
    declare(vm, sp, 1, UIControl::LevelMeter, UIControl::Meter);
    if (c != nullptr)
    {
        // Replaces every setBy flag, not just one bit.
        c->setBy = UIControl::kDisplayOnly;
        // At least one value slot, even for a variable whose count is 0.
        c->valueCount = std::max(c->variable->count, 1);
        // The trailing () zero-fills the new array, so every meter value starts at 0.0.
        c->values.reset(new double[static_cast<size_t>(c->valueCount)]());
    }
}

namespace
{
// min, max and ratio (when given) after the variable.
void declareRange(VM& vm, int& sp, int arguments, int32_t kind, int32_t style, bool withRatio)
{
    // Arguments are: variable, min, max and, with withRatio, the ratio; without it the ratio is 1.
    const int a = first(sp, arguments);
    UIControl* c = controlOf(vm, a);
    if (c != nullptr)
    {
        c->kind = kind;
        // Unlike declare, the style is always written here.
        c->style = style;
        c->min = intAt(vm, a + 1);
        c->max = intAt(vm, a + 2);
        c->ratio = withRatio ? intAt(vm, a + 3) : 1;
        if (style == UIControl::Table)
            c->defaultValue = 0; // the array is not written
        else
            startAtDefault(c);
    }
    dropArguments(sp, arguments);
}
} // namespace

// Knob, value edit and table take a ratio (4 arguments); the slider takes 3 and gets ratio 1.
void uiKnob(VM& vm, int& sp) { declareRange(vm, sp, 4, UIControl::Linear, UIControl::Knob, true); }
void uiValueEdit(VM& vm, int& sp) { declareRange(vm, sp, 4, UIControl::Linear, UIControl::ValueEdit, true); }
void uiSlider(VM& vm, int& sp) { declareRange(vm, sp, 3, UIControl::Linear, UIControl::Slider, false); }
void uiTable(VM& vm, int& sp) { declareRange(vm, sp, 4, UIControl::Linear, UIControl::Table, true); }

void uiDisplay(VM& vm, int& sp)
{
    // The control is taken before declareRange, which drops the 4 arguments.
    UIControl* c = controlOf(vm, first(sp, 4));
    declareRange(vm, sp, 4, UIControl::Linear, UIControl::DisplayOrLabel, true);
    if (c != nullptr)
        c->setBy = UIControl::kDisplayOnly;
}

void uiLabel(VM& vm, int& sp)
{
    // Of the 3 arguments only the variable is used; declare drops the other two.
    UIControl* c = controlOf(vm, first(sp, 3));
    declare(vm, sp, 3, UIControl::Label, UIControl::DisplayOrLabel);
    if (c != nullptr)
        c->setBy = UIControl::kDisplayOnly;
}

void uiWaveform(VM& vm, int& sp)
{
    UIControl* c = controlOf(vm, first(sp, 3));
    declare(vm, sp, 3, UIControl::Waveform, UIControl::WaveformStyle);
    if (c != nullptr)
        c->setBy = UIControl::kDisplayOnly;
}

void propWaveform(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    UIControl* c = controlOf(vm, a);
    // The zone number is read before declare drops the arguments.
    int32_t zone = intAt(vm, a + 1);
    declare(vm, sp, 2, UIControl::Waveform, UIControl::WaveformStyle);
    if (c == nullptr)
        return;
    c->setBy = UIControl::kDisplayOnly;
    ScriptInterface* engine = vm.getScriptInterface();
    Instrument* instrument = engine != nullptr ? engine->getInstrument() : nullptr;
    if (instrument != nullptr && zone >= 0)
    {
        // Zone n of the instrument counts the zones of its groups in order.
        int n = zone;
        // For groups holding 3 and 5 zones, zone 4 skips group 0 (n becomes 1) and shows zone 1 of
        // group 1. Null groups are skipped without using up any of n. The loop ends once the
        // control holds a zone.
        for (int g = 0; g < instrument->getNumGroups() && c->zone == nullptr; ++g)
        {
            Group* group = instrument->getGroup(g);
            if (group == nullptr)
                continue;
            if (n < group->getNumZones())
                c->showZone(group->getZone(n));
            else
                n -= group->getNumZones();
        }
    }
}

void propDecibels(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    UIControl* c = controlOf(vm, a);
    if (c != nullptr)
    {
        c->kind = UIControl::Decibel;
        // Arguments are: variable, n (the top of the range, as max) and d (stored as ratio).
        int32_t n = intAt(vm, a + 1);
        int32_t d = intAt(vm, a + 2);
        c->min = 0;
        c->max = n;
        c->ratio = d;
        c->unitText = "dB";
        c->hasUnit = true;
        // With d = 0 the default is n rounded to the nearest integer. It shrinks as d grows, and
        // any negative d gives 0.
        c->defaultValue = d >= 0 ? static_cast<int32_t>(n * std::exp(-0.0383764 * d) + 0.5) : 0;
        if (int32_t* slot = c->variable->intSlot(0))
            *slot = c->defaultValue;
        c->normalized = c->normalizedOf(c->defaultValue);
    }
    dropArguments(sp, 3);
}

void propExp(VM& vm, int& sp)
{
    const int a = first(sp, 4);
    UIControl* c = controlOf(vm, a);
    if (c != nullptr)
    {
        c->kind = UIControl::Exponential;
        c->style = UIControl::Knob;
        c->min = 0;
        // The range always starts at 0; the three arguments after the variable are max, curveLow
        // and curveHigh.
        c->max = intAt(vm, a + 1);
        c->curveLow = intAt(vm, a + 2);
        // The sign of the last argument is dropped.
        c->curveHigh = std::abs(intAt(vm, a + 3));
        // The default is always 0, whatever the curve.
        c->defaultValue = 0;
        if (int32_t* slot = c->variable->intSlot(0))
            *slot = 0;
        c->normalized = c->normalizedOf(0);
    }
    dropArguments(sp, 4);
}

void propSquared(VM& vm, int& sp)
{
    const int a = first(sp, 5);
    UIControl* c = controlOf(vm, a);
    if (c != nullptr)
    {
        c->kind = UIControl::Squared;
        c->style = UIControl::Knob;
        // Unlike propExp, min comes from an argument, and the start value follows startAtDefault.
        c->min = intAt(vm, a + 1);
        c->max = intAt(vm, a + 2);
        c->curveLow = intAt(vm, a + 3);
        c->curveHigh = std::abs(intAt(vm, a + 4));
        startAtDefault(c);
    }
    dropArguments(sp, 5);
}

// ---- Control operations ------------------------------------------------------------------------------

void getUiId(VM& vm, int& sp)
{
    UIControl* c = controlOf(vm, sp);
    // -1 when the argument has no control; the result replaces the one argument.
    returnInt(vm, sp, 1, c != nullptr ? c->uiId : -1);
}

namespace
{
void setControlText(VM& vm, UIControl* c, int32_t code, const char* text)
{
    switch (code)
    {
    // Codes 1 and 20 both set the automation name; codes that are not listed are ignored.
    case 1:
    case 20:
        c->automationName = text;
        break;
    case 8:
        c->groupText = text;
        break;
    case 10:
        c->helpText = text;
        break;
    case 19:
        // A string variable holds the text itself, and the change is announced to the outside. Any
        // other control keeps it in its text field.
        if (c->variable->isString())
        {
            c->variable->setText(0, text);
            if (Script* script = vm.getScript())
                script->announceControlChange(c);
        }
        else
        {
            c->text = text;
        }
        break;
    case 21:
        c->unitText = text;
        // A unit given as text always turns the unit on, even when the text is empty.
        c->hasUnit = true;
        break;
    default:
        break;
    }
}
} // namespace

void setControlPar(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    UIControl* c = namedControl(vm, a);
    int32_t code = intAt(vm, a + 1);
    const VM::Entry& valueEntry = vm.entry(a + 2);
    if (c != nullptr)
    {
        // The kind of the value decides the path. A string value goes through setControlText for
        // any code, so code 21 with a string sets the unit text, while code 21 with a number picks
        // a unit by number.
        if (valueEntry.variable != nullptr && valueEntry.variable->isString())
        {
            setControlText(vm, c, code, textAt(vm, a + 2));
        }
        else
        {
            int32_t value = valueEntry.value;
            switch (code)
            {
            case 2: c->midiCC = value; break;
            case 3: c->defaultValue = value; break;
            // Only the low bit counts: 1 or 3 hides the control, 0 or 2 shows it.
            case 11: c->visible = (value & 1) == 0; break;
            case 12: c->max = value; break;
            case 13: c->meterHistory = value; break;
            case 14: c->min = value; break;
            // Any value of 0 or more enables the mouse; negatives disable it.
            case 15: c->mouseEnabled = value >= 0; break;
            // Replaces all setBy flags at once.
            case 18: c->setBy = value; break;
            case 21: setUnitByNumber(c, value); break;
            case 22:
                // Goes through the script rather than writing the variable, so the script handles
                // the change of value.
                if (Script* script = vm.getScript())
                    script->setControlValue(c, value);
                break;
            // Disables the mouse whatever the value.
            case 23: c->mouseEnabled = false; break;
            default: break;
            }
        }
    }
    dropArguments(sp, 3);
}

void setControlParStr(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    UIControl* c = namedControl(vm, a);
    // Always takes the text path; the third argument is read as text.
    if (c != nullptr)
        setControlText(vm, c, intAt(vm, a + 1), textAt(vm, a + 2));
    dropArguments(sp, 3);
}

void getControlPar(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    UIControl* c = namedControl(vm, a);
    int32_t result = 0;
    if (c != nullptr)
    {
        // Only codes 2, 3, 12, 14 and 22 give a value. Every other code, and a missing control,
        // gives 0.
        switch (intAt(vm, a + 1))
        {
        case 2: result = c->midiCC; break;
        case 3: result = c->defaultValue; break;
        case 12: result = c->max; break;
        case 14: result = c->min; break;
        // Code 22 reads the first element of the control's variable.
        case 22: result = c->variable->intAt(0); break;
        default: break;
        }
    }
    returnInt(vm, sp, 2, result);
}

void hidePart(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    if (UIControl* c = controlOf(vm, a))
        c->visible = (intAt(vm, a + 1) & 1) == 0;
    dropArguments(sp, 2);
}

void setKnobDefval(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    UIControl* c = controlOf(vm, a);
    int32_t v = intAt(vm, a + 1);
    // A value outside min..max is ignored; with range 0..100, 150 leaves the default as it was.
    // Neither the variable nor the normalized position changes.
    if (c != nullptr && c->min <= v && v <= c->max)
        c->defaultValue = v;
    dropArguments(sp, 2);
}

void setKnobUnit(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    if (UIControl* c = controlOf(vm, a))
        setUnitByNumber(c, intAt(vm, a + 1));
    dropArguments(sp, 2);
}

void setControlHelp(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    if (UIControl* c = controlOf(vm, a))
        c->helpText = textAt(vm, a + 1);
    dropArguments(sp, 2);
}

void setText(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    if (UIControl* c = controlOf(vm, a))
        setControlText(vm, c, 19, textAt(vm, a + 1));
    dropArguments(sp, 2);
}

namespace
{
void addItem(UIControl* c, const char* text, int32_t value)
{
    // The number of items before this one is also the index the new item gets.
    int before = static_cast<int>(c->menuItems.size());
    c->menuItems.emplace_back(value, text);
    if (!c->valueStrings.empty())
        c->valueStrings += '|';
    c->valueStrings += text;
    // Widens the range so that every item index fits. With min 0 and max 0, adding the third item
    // (before = 2) sets max to 2. The subtraction is done in long long, so it cannot overflow.
    if (static_cast<long long>(c->max) - c->min < before)
        c->max = c->min + before;
}
} // namespace

void addMenuItem(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    if (UIControl* c = controlOf(vm, a))
        addItem(c, textAt(vm, a + 1), intAt(vm, a + 2));
    dropArguments(sp, 3);
}

void addStep(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    if (UIControl* c = controlOf(vm, a))
        addItem(c, textAt(vm, a + 1), 0);
    dropArguments(sp, 2);
}

void addTextLine(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    UIControl* c = controlOf(vm, a);
    // Only controls whose variable holds a string take lines.
    if (c != nullptr && c->variable->isString())
    {
        char line[ScriptConfig::kStringBytes];
        const char* old = c->variable->textAt(0);
        size_t have = strnlen(old, ScriptConfig::kMaxStringLength);
        // Once the old text reaches 124 bytes nothing is appended, but the change is still
        // announced below.
        if (have < 124)
        {
            std::memcpy(line, old, have);
            line[have] = '\n';
            const char* text = textAt(vm, a + 1);
            // The whole line stays within 125 bytes plus its terminator. With 100 bytes held, the
            // newline takes one and at most 24 bytes of the new text are added.
            size_t room = 125 - (have + 1);
            size_t add = std::min(strnlen(text, ScriptConfig::kMaxStringLength), room);
            std::memcpy(line + have + 1, text, add);
            line[have + 1 + add] = 0;
            c->variable->setText(0, line);
        }
        if (Script* script = vm.getScript())
            script->announceControlChange(c);
    }
    dropArguments(sp, 2);
}

void readPersistentVar(VM& vm, int& sp)
{
    // A control's stored value already lives in its variable: nothing to fetch.
    dropArguments(sp, 1);
}
} // namespace BuiltinFunctions
