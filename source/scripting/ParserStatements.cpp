// The statements of the script compiler: declarations, assignments, calls, callback headers and the
// blocks (if, while, select) with their jumps.

#include "scripting/Parser.h"

#include "scripting/Builtin.h"
#include "scripting/Variable.h"

namespace
{
// Pairs the word that follows "on" in a callback header with the slot of program->entries that
// receives that callback's entry position.
struct CallbackName
{
    const char* name;
    int32_t type;
};

// Both "listener" and "transport" fill the CB_LISTENER slot, so whichever header comes later in
// the script wins.
const CallbackName kCallbacks[] = {
    {"init", CB_INIT},
    {"note", CB_NOTE},
    {"release", CB_RELEASE},
    {"controller", CB_CONTROLLER},
    {"listener", CB_LISTENER},
    {"transport", CB_LISTENER},
    {"rpn", CB_RPN},
    {"nrpn", CB_NRPN},
    {"pgs_changed", CB_PGS_CHANGED},
    {"io_changed", CB_IO_CHANGED},
    {"mapping_changed", CB_MAPPING_CHANGED},
    {"poly_at", CB_POLY_AT},
    {"ui_control", CB_UI_CONTROL},
};
} // namespace

// Compiles statement after statement until the tokens run out. Empty statements (a lone TK_EOS)
// are skipped. Every handler must leave i on the statement's end token. While expectCase is set,
// which happens right after a select header, only a case statement is accepted. Blocks still open
// are reported at the position of their opening keyword, and an unclosed function at the last
// token. A final OP_END terminates the code.
bool Parser::compileProgram()
{
    size_t i = 0;
    while (i < tokens.size())
    {
        if (tokens[i].code == TK_EOS)
        {
            ++i;
            continue;
        }
        if (expectCase && tokens[i].code != TK_CASE)
            return fail("Expected case statement", tokens[i]);
        if (!compileStatement(i))
            return false;
        // Tokens a handler left before the end of the statement are extra text on the line, for
        // example a second expression after a complete assignment.
        if (i < tokens.size() && tokens[i].code != TK_EOS)
            return fail("Syntax Error", tokens[i]);
    }
    if (!blocks.empty())
        return fail("Missing 'end'", blocks.back().pos);
    if (!inlineFrames.empty())
        return fail("Missing 'end'", tokens.empty() ? 0 : tokens.back().pos);
    emit(OP_END);
    return true;
}

// Dispatches on the statement's first token. Each handler advances i past the statement and
// returns false once fail has recorded an error.
bool Parser::compileStatement(size_t& i)
{
    const Token& t = tokens[i];
    switch (t.code)
    {
    case TK_DECLARE:
    case TK_CONST:
        return compileDeclaration(i);
    case TK_ON:
        return compileCallbackHeader(i);
    case TK_END:
        return compileEnd(i);
    case TK_FUNCTION:
        // A function only opens an inline frame and emits no code. Its body is compiled in place,
        // and the frame collects the jumps of its exit statements. Going over kMaxInlineDepth
        // fails with an empty message.
        inlineFrames.emplace_back();
        if (inlineFrames.size() > static_cast<size_t>(ScriptConfig::kMaxInlineDepth))
            return fail("", t);
        ++i;
        return true;
    case TK_IF:
        return openBlock(i, Block::If);
    case TK_ELSE:
        return compileElse(i);
    case TK_WHILE:
        return openBlock(i, Block::While);
    case TK_SELECT:
        return openBlock(i, Block::Select);
    case TK_CASE:
        return compileCase(i);
    case TK_EXIT:
        // Inside a function, exit becomes a forward jump that "end function" later patches to the
        // instruction after the body. Outside a function, exit ends the running callback.
        if (!inlineFrames.empty())
            inlineFrames.back().exits.push_back(emitValue(OP_JUMP, 0));
        else
            emit(OP_END);
        ++i;
        return true;
    case TK_IDENT:
        if (t.ident != nullptr && t.ident->kind == Ident::BuiltinFunction)
        {
            // A builtin for which isControlDeclaration holds declares a control even without the
            // declare keyword. Any other builtin at the start of a statement is a call whose
            // result is discarded.
            if (Builtins::isControlDeclaration(t.ident->builtin))
                return compileDeclaration(i);
            return compileCallStatement(i);
        }
        if (t.ident == nullptr || t.ident->variable == nullptr)
            return fail("Unexpected identifier", t);
        return compileAssignment(i);
    default:
        return fail("Expected a statement", t);
    }
}

// Handles [declare] [const|polyphonic] [control builtin] name [[size]] [(arguments)] [= value | =
// (values)]. The instructions come out in that order: the size expression followed by ALLOC; then
// PUSHV of the variable, the control arguments and CALL of the builtin; then PUSHV again, one INIT
// or INITK per value, and INITEND.
bool Parser::compileDeclaration(size_t& i)
{
    size_t end = findStatementEnd(i);
    size_t k = i;
    if (tokens[k].code == TK_DECLARE)
        ++k;
    if (k < end && (tokens[k].code == TK_CONST || tokens[k].code == TK_POLYPHONIC))
        ++k;
    const Builtin* control = nullptr;
    if (k < end && tokens[k].code == TK_IDENT && tokens[k].ident->kind == Ident::BuiltinFunction)
    {
        control = tokens[k].ident->builtin;
        ++k;
    }
    if (k >= end || tokens[k].code != TK_IDENT || tokens[k].ident->variable == nullptr)
        return fail("Expected variable name", k < tokens.size() ? tokens[k] : tokens[i]);
    Variable* variable = tokens[k].ident->variable;
    size_t next = k + 1;

    // [size]
    if (next < end && tokens[next].code == TK_LBRACKET)
    {
        size_t close = findMatching(next, end);
        if (close >= end)
            return fail("Unexpected ]", tokens[next]);
        if (!compileExpression(next + 1, close))
            return false;
        // Arrays of a known size get their storage now, so that a declaration in a callback that runs
        // on the audio thread finds it there and allocates nothing.
        int32_t size = 0;
        int reserve = -1;
        // isConstantPush looks only at the last instruction emitted, so just a size that compiled
        // to a single constant counts. For example, [8] reserves 8 elements and [n*2] reserves
        // none. A polyphonic array whose size is not constant reserves kPolyIdInInit elements
        // instead.
        if (isConstantPush(program->code.back(), size))
            reserve = size;
        else if (variable->polyphonic)
            reserve = ScriptConfig::kPolyIdInInit;
        if (reserve >= 0)
        {
            size_t bytes = variable->bytesFor(reserve);
            // reservedBytes adds up across all declarations in this compile. A declaration that
            // would exceed kMaxArrayBytes gets no reservation, but its ALLOC is still emitted.
            if (reservedBytes + bytes <= ScriptConfig::kMaxArrayBytes)
            {
                reservedBytes += bytes;
                variable->reserve(reserve);
            }
        }
        emitVariable(OP_ALLOC, variable);
        next = close + 1;
    }
    // (control arguments)
    if (control != nullptr)
    {
        // The control builtin receives the variable first, then each comma-separated argument in
        // source order. The CALL names its builtin through the instruction's builtin field, which
        // is set after emit.
        emitVariable(OP_PUSHV, variable);
        if (next < end && tokens[next].code == TK_LPAREN)
        {
            size_t close = findMatching(next, end);
            if (close >= end)
                return fail("Missing )", tokens[next]);
            size_t argument = next + 1;
            while (argument < close)
            {
                size_t stop = findTopLevelComma(argument, close);
                if (!compileExpression(argument, stop))
                    return false;
                argument = stop + 1;
            }
            next = close + 1;
        }
        int at = emit(OP_CALL);
        program->code[static_cast<size_t>(at)].builtin = control;
    }
    // := value | := (values)
    if (next < end)
    {
        if (tokens[next].code != TK_EQ)
            return fail("Syntax Error", tokens[next]);
        size_t first = next + 1;
        if (first >= end)
            return fail("Expected initializer value", tokens[next]);
        size_t last = end;
        // The values form a list only when the opening parenthesis matches the very last token.
        // "(1, 2, 3)" is a list of three values, while "(1+2)*3" matches earlier and is compiled
        // as one expression.
        if (tokens[first].code == TK_LPAREN && findMatching(first, end) == end - 1)
        {
            ++first;
            last = end - 1;
            if (first >= last)
                return fail("Expected initializer value", tokens[first - 1]);
        }
        const bool list = last != end; // values in parentheses are separated by commas
        emitVariable(OP_PUSHV, variable);
        size_t value = first;
        while (value < last)
        {
            size_t stop = list ? findTopLevelComma(value, last) : last;
            // An empty list element, as in "(1,,2)", stops here.
            if (stop == value)
                return fail("Expected initializer value", tokens[stop < tokens.size() ? stop : value]);
            if (!compileExpression(value, stop))
                return false;
            Instruction& lastInstruction = program->code.back();
            // A value that compiled to a single PUSHK is rewritten in place to INITK. Any other
            // value stays computed and is stored by a following INIT.
            if (lastInstruction.code == OP_PUSHK)
                lastInstruction.code = OP_INITK; // a constant initial value: one instruction
            else
                emit(OP_INIT);
            value = stop + 1;
        }
        emit(OP_INITEND);
        // PUSHV v, INITK c, INITEND on a const: its value is known from now on.
        const std::vector<Instruction>& code = program->code;
        size_t n = code.size();
        // "const x := 5" ends with PUSHV x, INITK 5, INITEND and so sets valueKnown with value 5.
        // A list such as (1, 2) fails the check because code[n-3] is then an INITK. n >= 4 keeps
        // code[n-3] off the unused element 0.
        if (variable->isConst && n >= 4 && code[n - 2].code == OP_INITK && code[n - 3].code == OP_PUSHV
            && code[n - 3].variable == variable)
        {
            variable->valueKnown = true;
            variable->inlineValue = code[n - 2].value;
        }
    }
    i = end;
    return true;
}

// Compiles name [ [index] ] = expression. The index is pushed before the value, then STOREX, or
// STORE when there is no index, writes the variable. Const variables are rejected before any code
// is emitted.
bool Parser::compileAssignment(size_t& i)
{
    size_t end = findStatementEnd(i);
    const Token& name = tokens[i];
    Variable* variable = name.ident->variable;
    if (variable->isConst)
        return fail("Value is const", name);
    size_t next = i + 1;
    bool indexed = false;
    if (next < end && tokens[next].code == TK_LBRACKET)
    {
        size_t close = findMatching(next, end);
        if (close >= end)
            return fail("Unexpected ]", tokens[next]);
        if (!compileExpression(next + 1, close))
            return false;
        indexed = true;
        next = close + 1;
    }
    if (next >= end || tokens[next].code != TK_EQ)
        return fail("Expected =", next < tokens.size() ? tokens[next] : name);
    if (!compileExpression(next + 1, end))
        return false;
    emitVariable(indexed ? OP_STOREX : OP_STORE, variable);
    i = end;
    return true;
}

bool Parser::compileCallStatement(size_t& i)
{
    size_t end = findStatementEnd(i);
    // The third argument marks the expression as a statement-level call. A builtin that returns a
    // value gets an OP_POP so its result does not remain on the stack.
    if (!compileExpression(i, end, true))
        return false;
    const Builtin* builtin = tokens[i].ident->builtin;
    if (builtin->returnsValue())
        emit(OP_POP);
    i = end;
    return true;
}

// Records the position of the next instruction as the entry of a callback. This is legal only
// outside any open block. "on ui_control (var)" and a header naming a control variable directly
// store the entry in controlEntries at that variable's place in controlVariables. Every other name
// is looked up in kCallbacks. A later header for the same callback overwrites an earlier one.
bool Parser::compileCallbackHeader(size_t& i)
{
    const Token& on = tokens[i];
    size_t end = findStatementEnd(i);
    if (!blocks.empty())
        return fail("Missing 'end'", on);
    int entry = program->size();
    const std::string name = on.ident != nullptr ? on.ident->text : std::string();
    Variable* control = nullptr;
    if (name == "ui_control")
    {
        size_t k = i + 1;
        if (k < end && tokens[k].code == TK_LPAREN)
            ++k;
        if (k >= end || tokens[k].code != TK_IDENT || tokens[k].ident->variable == nullptr)
            return fail("Expected variable", k < tokens.size() ? tokens[k] : on);
        control = tokens[k].ident->variable;
    }
    else if (on.ident != nullptr && on.ident->variable != nullptr)
    {
        control = on.ident->variable;
    }
    if (control != nullptr)
    {
        if (control->declaredBy == nullptr)
            return fail("Expected variable", on);
        int index = 0;
        for (Variable* v : controlVariables)
        {
            if (v == control)
                break;
            ++index;
        }
        // controlEntries grows to one slot per control variable, and 0 marks a control without its
        // own callback.
        if (program->controlEntries.size() < controlVariables.size())
            program->controlEntries.resize(controlVariables.size(), 0);
        program->controlEntries[static_cast<size_t>(index)] = entry;
    }
    else
    {
        // A name that matches no row stores no entry, yet the header is still accepted and
        // inCallback is set.
        for (const CallbackName& callback : kCallbacks)
            if (name == callback.name)
                program->entries[callback.type] = entry;
    }
    inCallback = true;
    i = end;
    return true;
}

// Chooses the block to close by the first letter of the word after end: 'o' for on, 'f' for
// function, 'i' for if, 'w' for while, 's' for select. Each case first checks that the innermost
// open block is of that kind.
bool Parser::compileEnd(size_t& i)
{
    const Token& t = tokens[i];
    char kind = t.ident != nullptr && !t.ident->text.empty() ? t.ident->text[0] : 0;
    size_t end = findStatementEnd(i);
    switch (kind)
    {
    case 'o':
        if (!blocks.empty())
            return fail("Missing 'end'", t);
        emit(OP_END);
        inCallback = false;
        break;
    case 'f':
    {
        if (inlineFrames.empty())
            return fail("No function to end", t);
        int here = program->size();
        for (int jump : inlineFrames.back().exits)
            patchJump(jump, here);
        inlineFrames.pop_back();
        break;
    }
    // pendingJump is the false-jump of the last condition in the chain, and it is -1 once a plain
    // else has been compiled. Both that jump and the jump ending each earlier branch land on the
    // instruction after the whole block.
    case 'i':
    {
        if (blocks.empty() || blocks.back().kind != Block::If)
            return fail("No 'if' to end", t);
        Block& block = blocks.back();
        int here = program->size();
        if (block.pendingJump >= 0)
            patchJump(block.pendingJump, here);
        for (int jump : block.endJumps)
            patchJump(jump, here);
        blocks.pop_back();
        break;
    }
    case 'w':
    {
        if (blocks.empty() || blocks.back().kind != Block::While)
            return fail("No 'while' to end", t);
        Block& block = blocks.back();
        // The backward jump returns to loopStart, where the condition is evaluated again. The
        // condition's false-jump is then patched to the instruction after that backward jump,
        // which leaves the loop.
        int back = emitValue(OP_JUMP, 0);
        patchJump(back, block.loopStart);
        patchJump(block.pendingJump, program->size());
        blocks.pop_back();
        break;
    }
    case 's':
    {
        if (blocks.empty() || blocks.back().kind != Block::Select)
            return fail("No 'select' to end", t);
        // The selector value stays on the stack through all the cases. A matching case pops it
        // before its body runs, so the last body jumps over this final POP, and so do the endJumps
        // of the earlier bodies. The last case's no-match jumps land on the POP, which removes the
        // selector that nothing matched.
        Block& block = blocks.back();
        int over = emitValue(OP_JUMP, 0);
        int pop = emit(OP_POP);
        patchJump(over, pop + 1);
        for (int jump : block.caseJumps)
            patchJump(jump, pop);
        for (int jump : block.endJumps)
            patchJump(jump, pop + 1);
        blocks.pop_back();
        break;
    }
    default:
        return fail("Type of end not specified", t);
    }
    i = end;
    return true;
}

// Opens an if, while or select. It fails with an empty message at kMaxBlockDepth. loopStart is
// taken before the condition is compiled so that a while loop re-runs the condition. if and while
// leave a false-jump pending for their end or else. A select leaves its value on the stack and
// sets expectCase, so the next statement must be a case.
bool Parser::openBlock(size_t& i, Block::Kind kind)
{
    if (blocks.size() >= static_cast<size_t>(ScriptConfig::kMaxBlockDepth))
        return fail("", tokens[i]);
    size_t end = findStatementEnd(i);
    Block block;
    block.kind = kind;
    block.pos = tokens[i].pos;
    block.loopStart = program->size(); // a while loop jumps back to its condition's first instruction
    if (!compileExpression(i + 1, end))
        return false;
    if (kind == Block::Select)
        expectCase = true;
    else
        block.pendingJump = emitValue(OP_JUMPF, 0);
    blocks.push_back(block);
    i = end;
    return true;
}

bool Parser::compileElse(size_t& i)
{
    // Requires an if whose chain is still open. A second plain else finds pendingJump at -1 and
    // fails.
    if (blocks.empty() || blocks.back().kind != Block::If || blocks.back().pendingJump < 0)
        return fail("No 'if' to end", tokens[i]);
    Block& block = blocks.back();
    // The branch just finished jumps to the end of the block. The previous condition's false-jump
    // then lands on the code that follows this else.
    block.endJumps.push_back(emitValue(OP_JUMP, 0));
    patchJump(block.pendingJump, program->size());
    block.pendingJump = -1;
    size_t end = findStatementEnd(i);
    if (i + 1 < end && tokens[i + 1].code == TK_IF)
    {
        // "else if" on one line continues the chain; one "end if" closes it all.
        if (!compileExpression(i + 2, end))
            return false;
        block.pendingJump = emitValue(OP_JUMPF, 0);
    }
    else if (i + 1 < end)
    {
        return fail("Syntax Error", tokens[i + 1]);
    }
    i = end;
    return true;
}

// Before every case except the first, the previous case's body gets a jump to the end of the
// select. The previous case's no-match jumps are then aimed here, so a failed test falls through
// to the next test.
bool Parser::compileCase(size_t& i)
{
    if (blocks.empty() || blocks.back().kind != Block::Select)
        return fail("Syntax Error", tokens[i]);
    expectCase = false;
    Block& block = blocks.back();
    size_t end = findStatementEnd(i);
    if (!block.firstCase)
        block.endJumps.push_back(emitValue(OP_JUMP, 0));
    block.firstCase = false;
    int here = program->size();
    for (int jump : block.caseJumps)
        patchJump(jump, here);
    block.caseJumps.clear();

    size_t to = i + 1;
    // A case is a range when a TK_TO token appears. Then both the low and the high expressions are
    // tested.
    while (to < end && tokens[to].code != TK_TO)
        ++to;
    // Each test works on a copy (DUP) of the selector. For example, "case 3 to 5" emits DUP, 3,
    // GTE, JUMPF, DUP, 5, LTE, JUMPF, POP. A single value uses DUP, value, EQ, JUMPF, POP.
    emit(OP_DUP);
    if (!compileExpression(i + 1, to))
        return false;
    if (to < end)
    {
        emit(OP_GTE);
        block.caseJumps.push_back(emitValue(OP_JUMPF, 0));
        emit(OP_DUP);
        if (!compileExpression(to + 1, end))
            return false;
        emit(OP_LTE);
    }
    else
    {
        emit(OP_EQ);
    }
    block.caseJumps.push_back(emitValue(OP_JUMPF, 0));
    emit(OP_POP);
    i = end;
    return true;
}
