/*
 * Runs compiled script instructions on a fixed stack whose entries hold an integer value plus an
 * optional variable and element that give their text or store target. Arithmetic wraps in 32-bit
 * two's complement, and division, remainder and shifts never trap. Integers become text on demand
 * in a scratch string array with one slot per stack entry, so an entry's text stays put while the
 * entry is live. setProgram must come first so array storage is totalled; run then executes until
 * the end, a wait or an error, and errors write a message into text and return -1.
 */
#include "scripting/VM.h"

#include "scripting/Builtin.h"
#include "scripting/Script.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

using ScriptConfig::kMaxJumpsPerRun;
using ScriptConfig::kMaxStringLength;
using ScriptConfig::kStackEntries;

namespace
{
// Adding as unsigned makes overflow wrap instead of being undefined: INT32_MAX + 1 gives
// INT32_MIN.
int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t wrapMul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Copies at most kMaxStringLength characters and terminates.
void copyText(char* out, const char* in)
{
    // strnlen bounds the read, so out needs kMaxStringLength + 1 bytes; memmove allows out and in
    // to overlap.
    size_t n = strnlen(in, kMaxStringLength);
    std::memmove(out, in, n);
    out[n] = 0;
}

// 16 bytes always fit: INT32_MIN needs 11 characters plus the terminator.
int writeDecimal(char* out, int32_t value)
{
    return std::snprintf(out, 16, "%d", value);
}
} // namespace

namespace ScriptMath
{
int32_t divide(int32_t a, int32_t b)
{
    // Division by zero gives 0 rather than trapping: 7 / 0 is 0.
    if (b == 0)
        return 0;
    if (a == INT32_MIN && b == -1)
        return INT32_MIN; // the quotient wraps like every other result
    return a / b;
}

int32_t remainder(int32_t a, int32_t b)
{
    // Both cases that would trap give 0; otherwise the sign follows a, since C++ truncates: -7 % 3
    // is -1.
    if (b == 0 || (a == INT32_MIN && b == -1))
        return 0;
    return a % b;
}

int32_t shiftLeft(int32_t a, int32_t count)
{
    // Counts of 0 or less leave a unchanged; larger counts use only their low five bits, so 1
    // shifted left by 33 gives 2. Shifting as unsigned keeps bits moved past the sign from being
    // undefined.
    if (count < 1)
        return a;
    return static_cast<int32_t>(static_cast<uint32_t>(a) << (count & 31));
}

int32_t shiftRight(int32_t a, int32_t count)
{
    if (count < 1)
        return a;
    return a >> (count & 31);
}
} // namespace ScriptMath

// The scratch array holds one text slot per stack entry; text starts at fallbackText so setMessage
// has somewhere to write from the start.
VM::VM()
{
    scratch.name = "scratch";
    scratch.kind = Variable::StringArray;
    scratch.allocate(kStackEntries);
    text = fallbackText;
}

// The total of every variable's storage lets OP_ALLOC hold all arrays together under
// kMaxArrayBytes; a null program leaves it 0 and makes run fail.
void VM::setProgram(const Program* newProgram)
{
    program = newProgram;
    arrayBytes = 0;
    if (program != nullptr)
        for (const auto& variable : program->variables)
            arrayBytes += variable->storageBytes();
}

void VM::setMessage(const char* message)
{
    if (text == nullptr)
        return;
    // The message is cut to fit kStringBytes including the terminator.
    size_t n = strnlen(message, ScriptConfig::kStringBytes - 1);
    std::memmove(text, message, n);
    text[n] = 0;
}

// A string variable already has text; otherwise the integer is written into this entry's own
// scratch slot and the entry is pointed there, so 42 at entry 3 becomes "42" in slot 3. The value
// field is kept.
void VM::stringize(int index)
{
    Entry& e = stack[index];
    if (e.variable != nullptr && e.variable->isString())
        return;
    char* slot = scratch.textSlot(index);
    writeDecimal(slot, e.value);
    e.variable = &scratch;
    e.element = index;
}

const char* VM::textOf(int index)
{
    stringize(index);
    return stack[index].variable->textAt(stack[index].element);
}

// Joins entries index and index + 1 into index's scratch slot; the left text is copied in unless
// it already lives there.
void VM::concatenate(int index)
{
    stringize(index);
    stringize(index + 1);
    char* target = scratch.textSlot(index);
    const char* left = stack[index].variable->textAt(stack[index].element);
    const char* right = stack[index + 1].variable->textAt(stack[index + 1].element);
    // The right text may live in the target itself (it was this entry's scratch before): keep a copy.
    char rightCopy[ScriptConfig::kStringBytes];
    copyText(rightCopy, right);
    if (left != target)
        copyText(target, left);
    size_t have = strnlen(target, kMaxStringLength);
    // Only the room left under kMaxStringLength is taken from the right text, so a 5-character
    // left part leaves kMaxStringLength - 5 for it.
    size_t add = std::min(std::strlen(rightCopy), static_cast<size_t>(kMaxStringLength) - have);
    std::memcpy(target + have, rightCopy, add);
    target[have + add] = 0;
    stack[index].variable = &scratch;
    stack[index].element = index;
    // A text entry's integer value is its first byte, 0 for the empty text.
    stack[index].value = static_cast<unsigned char>(target[0]);
}

// Clearing variable makes the entry a plain integer, so later text use writes the number.
void VM::setResult(int index, int32_t value)
{
    stack[index].value = value;
    stack[index].variable = nullptr;
    stack[index].element = 0;
}

void VM::setTextResult(int index, const char* result)
{
    char* slot = scratch.textSlot(index);
    copyText(slot, result != nullptr ? result : "");
    stack[index].variable = &scratch;
    stack[index].element = index;
    stack[index].value = static_cast<unsigned char>(slot[0]);
}

void VM::storeInto(Variable* variable, int element, int sp)
{
    // The text goes through a local copy, so setText never reads from storage it writes.
    if (variable->isString())
    {
        const char* value = textOf(sp);
        char copy[ScriptConfig::kStringBytes];
        copyText(copy, value);
        variable->setText(element, copy);
        return;
    }
    int32_t* slot = variable->intSlot(element);
    // An element without storage drops the store.
    if (slot == nullptr)
        return;
    if (variable->control != nullptr && owner != nullptr)
    {
        // A control's value set by the script: the outside is told when it changes.
        if (*slot == stack[sp].value)
            return;
        *slot = stack[sp].value;
        // normalized follows element 0 only, the control's value.
        if (element == 0)
            variable->control->normalized = variable->control->normalizedOf(*slot);
        owner->announceControlChange(variable->control);
        return;
    }
    *slot = stack[sp].value;
}

// Each run starts with an empty stack (sp 0; entry 0 is never an operand). It returns 0 at OP_END,
// -1 with a message on error, or, when a builtin leaves sp negative, the position after that call
// with the wait in `wait`. Position 0 is never executed, so a 0 return can only mean finished.
int VM::run(int position, int& wait)
{
    wait = 0;
    if (program == nullptr)
    {
        setMessage("Illegal instruction");
        return -1;
    }
    const Instruction* code = program->code.data();
    const int size = program->size();
    int sp = 0;
    int jumps = 0;
    int pc = position;

    auto fail = [&](const char* message) {
        setMessage(message);
        return -1;
    };

    for (;;)
    {
        // Checking pc on every step makes a jump target outside the code fail instead of reading
        // past it.
        if (pc <= 0 || pc >= size)
            return fail("Illegal instruction");
        const Instruction& ins = code[pc];
        switch (ins.code)
        {
        // Unary operators replace the top value and clear its variable, making it a plain integer.
        case OP_NOT:
            stack[sp].value = stack[sp].value == 0 ? 1 : 0;
            stack[sp].variable = nullptr;
            break;
        case OP_BNOT:
            stack[sp].value = ~stack[sp].value;
            stack[sp].variable = nullptr;
            break;
        case OP_NEG:
            stack[sp].value = wrapSub(0, stack[sp].value);
            stack[sp].variable = nullptr;
            break;
        case OP_MUL:
        case OP_DIV:
        case OP_MOD:
        case OP_ADD:
        case OP_SUB:
        case OP_SHL:
        case OP_SHR:
        case OP_EQ:
        case OP_LT:
        case OP_GT:
        case OP_NE:
        case OP_GTE:
        case OP_LTE:
        case OP_AND:
        case OP_OR:
        case OP_BAND:
        case OP_BOR:
        {
            // Entry 1 is the lowest in use, so two operands need sp of at least 2.
            if (sp < 2)
                return fail("Illegal instruction");
            int32_t a = stack[sp - 1].value;
            int32_t b = stack[sp].value;
            int32_t r = 0;
            switch (ins.code)
            {
            case OP_MUL: r = wrapMul(a, b); break;
            case OP_DIV: r = ScriptMath::divide(a, b); break;
            case OP_MOD: r = ScriptMath::remainder(a, b); break;
            case OP_ADD: r = wrapAdd(a, b); break;
            case OP_SUB: r = wrapSub(a, b); break;
            case OP_SHL: r = ScriptMath::shiftLeft(a, b); break;
            case OP_SHR: r = ScriptMath::shiftRight(a, b); break;
            case OP_EQ: r = a == b; break;
            case OP_LT: r = a < b; break;
            case OP_GT: r = a > b; break;
            case OP_NE: r = a != b; break;
            case OP_GTE: r = a >= b; break;
            case OP_LTE: r = a <= b; break;
            // Both operands are already evaluated; there is no short circuit here.
            case OP_AND: r = (a != 0 && b != 0) ? 1 : 0; break;
            case OP_OR: r = (a != 0 || b != 0) ? 1 : 0; break;
            case OP_BAND: r = a & b; break;
            default: r = a | b; break;
            }
            // The result replaces the left operand: with 7 pushed before 2, OP_SUB leaves 5 at sp
            // - 1.
            --sp;
            stack[sp].value = r;
            stack[sp].variable = nullptr;
            stack[sp].element = 0;
            break;
        }
        case OP_CONCAT:
            if (sp < 2)
                return fail("Illegal instruction");
            concatenate(sp - 1);
            --sp;
            break;
        case OP_ABS:
            // INT32_MIN stays INT32_MIN because the negation wraps.
            stack[sp].value = stack[sp].value < 0 ? wrapSub(0, stack[sp].value) : stack[sp].value;
            stack[sp].variable = nullptr;
            break;
        case OP_DEC:
        case OP_INC:
            // Changes element 0 of the instruction's variable directly, leaving the stack alone,
            // and wraps at the limits.
            if (int32_t* slot = ins.variable->intSlot(0))
                *slot = ins.code == OP_INC ? wrapAdd(*slot, 1) : wrapSub(*slot, 1);
            break;
        case OP_ALLOC:
        {
            if (sp < 1)
                return fail("Illegal instruction");
            // Pops the requested count. Growth is refused when it would take the total past
            // kMaxArrayBytes (checked only when mayAllocate is set): total 5000 with an array
            // going from 400 to 1000 bytes tests 5600. The total is then rebased on the size
            // actually obtained.
            int32_t requested = stack[sp--].value;
            Variable* variable = ins.variable;
            size_t before = variable->storageBytes();
            size_t needed = variable->bytesFor(requested);
            if (mayAllocate && needed > before && arrayBytes + (needed - before) > ScriptConfig::kMaxArrayBytes)
                return fail("Out of memory");
            variable->allocate(requested, mayAllocate);
            arrayBytes = arrayBytes - before + variable->storageBytes();
            break;
        }
        case OP_INIT:
        case OP_INITK:
        {
            // OP_INIT stores the value at sp into the list entry below it; OP_INITK pushes its
            // constant first, so the list is at sp. The list entry's element field counts the
            // values stored so far.
            int listEntry = ins.code == OP_INIT ? sp - 1 : sp;
            if (listEntry < 1 || stack[listEntry].variable == nullptr)
                return fail("Illegal instruction");
            Entry& list = stack[listEntry];
            Variable* variable = list.variable;
            if (list.element >= variable->count)
                return fail("Too many intializers");
            if (ins.code == OP_INITK)
            {
                if (!push(sp))
                    return fail("Stack overflow");
                setResult(sp, ins.value);
            }
            // The stored value is popped and the count advanced; the list entry stays until
            // OP_INITEND.
            storeInto(variable, list.element, sp);
            --sp;
            ++list.element;
            break;
        }
        case OP_INITEND:
        {
            // Ends an initializer list and pops its entry. Elements past the last given one repeat
            // it: 4 elements with 1, 2 given become 1, 2, 2, 2. For an integer control element 0
            // is set to its default first, so with one value given the default is what gets
            // repeated.
            if (sp < 1 || stack[sp].variable == nullptr)
                return fail("Illegal instruction");
            Entry& list = stack[sp];
            Variable* variable = list.variable;
            int given = list.element;
            if (given > variable->count)
                return fail("Too many intializers");
            if (variable->control != nullptr && !variable->isString())
            {
                // A control's list ends with its default in element 0.
                if (int32_t* first = variable->intSlot(0))
                    *first = variable->control->defaultValue;
            }
            // With no values given the elements keep what they held.
            if (given >= 1)
            {
                for (int i = given; i < variable->count; ++i)
                {
                    if (variable->isString())
                        variable->setText(i, variable->textAt(given - 1));
                    else if (int32_t* slot = variable->intSlot(i))
                        *slot = variable->intAt(given - 1);
                }
            }
            --sp;
            break;
        }
        case OP_DUP:
            if (sp < 1)
                return fail("Illegal instruction");
            if (!push(sp))
                return fail("Stack overflow");
            // The copy takes only the value: it is a plain integer that names no variable, so it
            // is no store target and has no text of its own.
            setResult(sp, stack[sp - 1].value);
            break;
        case OP_POP:
            if (sp < 1)
                return fail("Illegal instruction");
            --sp;
            break;
        case OP_JUMP:
            // Every taken jump counts toward kMaxJumpsPerRun, stopping a loop that never waits or
            // ends; execution goes on at the instruction after ins.value.
            if (++jumps >= kMaxJumpsPerRun)
                return fail("Infinite loop?");
            pc = ins.value + 1;
            continue;
        case OP_JUMPF:
        {
            if (sp < 1)
                return fail("Illegal instruction");
            // The condition is popped; a non-zero one falls through without counting a jump.
            int32_t condition = stack[sp--].value;
            if (condition != 0)
                break;
            if (++jumps >= kMaxJumpsPerRun)
                return fail("Infinite loop?");
            pc = ins.value + 1;
            continue;
        }
        case OP_CALL:
            // A function without arguments that gives a result needs one free entry.
            if (ins.builtin->argumentCount() == 0 && ins.builtin->returnsValue() && sp >= kStackEntries - 1)
                return fail("Stack overflow");
            // calling records the builtin being run. The builtin moves sp itself; sp -5 afterwards
            // means a wait of 5, resumed at the next instruction.
            calling = ins.builtin;
            ins.builtin->function(*this, sp);
            if (sp < 0)
            {
                wait = -sp;
                return pc + 1;
            }
            break;
        case OP_END:
            return 0;
        case OP_PUSHK:
            if (!push(sp))
                return fail("Stack overflow");
            setResult(sp, ins.value);
            break;
        case OP_PUSHS:
        {
            if (!push(sp))
                return fail("Stack overflow");
            // The text is copied into the new entry's scratch slot.
            setTextResult(sp, ins.text);
            break;
        }
        case OP_PUSHV:
        {
            if (!push(sp))
                return fail("Stack overflow");
            // The entry refers to element 0 of the variable, so text use and stores reach the
            // variable itself.
            Entry& e = stack[sp];
            e.variable = ins.variable;
            e.element = 0;
            e.value = ins.variable->intAt(0);
            break;
        }
        case OP_INDEX:
        {
            // Replaces the index on top with the element it names; an index outside the array
            // gives a plain 0, so index 5 of a 3-element array yields 0.
            if (sp < 1)
                return fail("Illegal instruction");
            Entry& e = stack[sp];
            int32_t index = e.value;
            Variable* variable = ins.variable;
            if (index >= 0 && index < variable->count)
            {
                e.value = variable->intAt(index);
                e.variable = variable;
                e.element = index;
            }
            else
            {
                e.value = 0;
                e.variable = nullptr;
                e.element = 0;
            }
            break;
        }
        case OP_STORE:
            if (sp < 1)
                return fail("Illegal instruction");
            // Writes element 0, then pops the value.
            storeInto(ins.variable, 0, sp);
            --sp;
            break;
        case OP_STOREX:
        {
            if (sp < 2)
                return fail("Illegal instruction");
            // The index is at sp - 1 and the value at sp; an index outside the array drops the
            // store, and both entries are popped either way.
            int32_t index = stack[sp - 1].value;
            if (index >= 0 && index < ins.variable->count)
                storeInto(ins.variable, index, sp);
            sp -= 2;
            break;
        }
        default:
            return fail("Illegal instruction");
        }
        ++pc;
    }
}

// The highest usable entry is kStackEntries - 1; sp moves only on success, so a failed push leaves
// the stack as it was.
bool VM::push(int& sp)
{
    if (sp >= kStackEntries - 1)
        return false;
    ++sp;
    return true;
}
