// The expression compiler and the code it emits: operators by precedence, calls of built-ins, indexes,
// and constant folding.

#include "scripting/Parser.h"

#include "scripting/Builtin.h"
#include "scripting/VM.h"
#include "scripting/Variable.h"

#include <cstring>

namespace
{
// Binary operators are the token codes from TK_MUL to TK_CONCAT inclusive, so this test depends on
// the order of those codes.
bool isBinaryOperator(int32_t code)
{
    return code >= TK_MUL && code <= TK_CONCAT;
}

bool isUnaryOperator(int32_t code)
{
    return code == TK_NOT || code == TK_BNOT || code == TK_NEG;
}

// A lower number binds tighter: unary operators 0, then multiplicative, additive, shifts,
// comparisons, the logical and bitwise and/or group, and 6 for concatenation and any code not
// listed.
int precedenceOf(int32_t code)
{
    switch (code)
    {
    case TK_NOT:
    case TK_BNOT:
    case TK_NEG:
        return 0;
    case TK_MUL:
    case TK_DIV:
    case TK_MOD:
        return 1;
    case TK_ADD:
    case TK_SUB:
        return 2;
    case TK_SHL:
    case TK_SHR:
        return 3;
    case TK_EQ:
    case TK_LT:
    case TK_GT:
    case TK_NE:
    case TK_GTE:
    case TK_LTE:
        return 4;
    case TK_AND:
    case TK_OR:
    case TK_BAND:
    case TK_BOR:
        return 5;
    default:
        return 6; // &
    }
}

// Unary operators and concatenation group from the right; e.g. a & b & c is emitted as a, b, c
// followed by both concatenations.
bool isRightAssociative(int32_t code)
{
    return precedenceOf(code) == 0 || code == TK_CONCAT;
}

// Only these arithmetic and bitwise operations are folded at compile time; comparisons and logical
// operators stay as instructions.
bool isFoldable(int32_t code)
{
    switch (code)
    {
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_ADD:
    case OP_SUB:
    case OP_SHL:
    case OP_SHR:
    case OP_BAND:
    case OP_BOR:
        return true;
    default:
        return false;
    }
}

// Multiplication, addition and subtraction go through uint32_t so overflow wraps instead of being
// undefined, e.g. 2147483647 + 1 folds to -2147483648; division, remainder and shifts are left to
// ScriptMath. The default case is OP_BOR, the only other code isFoldable admits.
int32_t fold(int32_t code, int32_t a, int32_t b)
{
    switch (code)
    {
    case OP_MUL: return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
    case OP_DIV: return ScriptMath::divide(a, b);
    case OP_MOD: return ScriptMath::remainder(a, b);
    case OP_ADD: return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    case OP_SUB: return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    case OP_SHL: return ScriptMath::shiftLeft(a, b);
    case OP_SHR: return ScriptMath::shiftRight(a, b);
    case OP_BAND: return a & b;
    default: return a | b;
    }
}

// Classes of tokens in an expression; allowed() checks which class may follow which.
enum TokenClass
{
    ClassStart,
    ClassUnary,
    ClassBinary,
    ClassEnd,
    ClassLBracket,
    ClassLParen,
    ClassComma,
    ClassRBracket,
    ClassRParen,
    ClassFunction,
    ClassOperand,
    ClassInvalid
};

// TK_EOS and TK_TO both end an expression, so an expression may stop at a to token. An identifier
// bound to a built-in function is a call; every other identifier is an operand.
TokenClass classOf(const Token& t)
{
    if (isUnaryOperator(t.code))
        return ClassUnary;
    if (isBinaryOperator(t.code))
        return ClassBinary;
    switch (t.code)
    {
    case TK_EOS:
    case TK_TO:
        return ClassEnd;
    case TK_LBRACKET: return ClassLBracket;
    case TK_LPAREN: return ClassLParen;
    case TK_COMMA: return ClassComma;
    case TK_RBRACKET: return ClassRBracket;
    case TK_RPAREN: return ClassRParen;
    case TK_NUMBER:
    case TK_STRING:
        return ClassOperand;
    case TK_IDENT:
        return t.ident != nullptr && t.ident->kind == Ident::BuiltinFunction ? ClassFunction : ClassOperand;
    default:
        return ClassInvalid;
    }
}

// After the start, an operator, an opening bracket or a comma must come an operand, a call, a
// unary operator or '('; after a closing bracket, a function or an operand must come an operator,
// an end, a comma or a closing bracket. Only an operand may be followed by '[' and only a function
// by '('. E.g. "a b" fails because an operand cannot follow an operand.
bool allowed(TokenClass previous, TokenClass next)
{
    switch (previous)
    {
    case ClassStart:
    case ClassUnary:
    case ClassBinary:
    case ClassLBracket:
    case ClassLParen:
    case ClassComma:
        return next == ClassUnary || next == ClassLParen || next == ClassFunction || next == ClassOperand;
    case ClassRBracket:
    case ClassRParen:
        return next == ClassBinary || next == ClassEnd || next == ClassComma || next == ClassRBracket
               || next == ClassRParen;
    case ClassFunction:
        return next == ClassBinary || next == ClassEnd || next == ClassLParen || next == ClassComma
               || next == ClassRBracket || next == ClassRParen;
    case ClassOperand:
        return next == ClassBinary || next == ClassEnd || next == ClassLBracket || next == ClassComma
               || next == ClassRBracket || next == ClassRParen;
    default:
        return false;
    }
}
} // namespace

// ---- Code ------------------------------------------------------------------------------------------

int Parser::emit(int32_t code)
{
    Instruction ins;
    ins.code = code;
    program->code.push_back(ins);
    // Returns the index of the new instruction, which callers use to fill its fields or patch it
    // later.
    return program->size() - 1;
}

int Parser::emitValue(int32_t code, int32_t value)
{
    int at = emit(code);
    program->code[static_cast<size_t>(at)].value = value;
    return at;
}

int Parser::emitVariable(int32_t code, Variable* variable)
{
    int at = emit(code);
    program->code[static_cast<size_t>(at)].variable = variable;
    return at;
}

// Stores one less than the target index; e.g. a jump to instruction 10 holds 9.
void Parser::patchJump(int at, int target)
{
    program->code[static_cast<size_t>(at)].value = target - 1;
}

// A push is constant when it is a literal or a const variable whose value is known at compile
// time; value is written only when this returns true.
bool Parser::isConstantPush(const Instruction& ins, int32_t& value) const
{
    if (ins.code == OP_PUSHK)
    {
        value = ins.value;
        return true;
    }
    if (ins.code == OP_PUSHV && ins.variable != nullptr && ins.variable->isConst && ins.variable->valueKnown)
    {
        value = ins.variable->inlineValue;
        return true;
    }
    return false;
}

// Called right after an operator is emitted: if the two instructions before it push constants, all
// three become one PUSHK of the result, e.g. PUSHK 6, PUSHK 7, MUL becomes PUSHK 42. Because it
// runs after every operator, (2 + 3) * 4 first folds to PUSHK 5, then with PUSHK 4 and MUL to
// PUSHK 20.
void Parser::foldConstants()
{
    std::vector<Instruction>& code = program->code;
    // With fewer than four instructions nothing is folded.
    if (code.size() < 4)
        return;
    const Instruction& op = code.back();
    if (!isFoldable(op.code))
        return;
    int32_t a = 0, b = 0;
    if (!isConstantPush(code[code.size() - 3], a) || !isConstantPush(code[code.size() - 2], b))
        return;
    int32_t result = fold(op.code, a, b);
    code.resize(code.size() - 3);
    emitValue(OP_PUSHK, result);
}

// A built-in whose inlineCode is OP_ABS, OP_SHL or OP_SHR becomes that single instruction on the
// values already pushed; shifts are then folded like operators when both operands are constant.
void Parser::emitCall(const Builtin* builtin, int argumentStart, int32_t line)
{
    switch (builtin->inlineCode)
    {
    case OP_ABS:
        emit(OP_ABS);
        return;
    case OP_SHL:
    case OP_SHR:
        emit(builtin->inlineCode);
        foldConstants();
        return;
    // argumentStart is the code size when the call opened, so a difference of one means the
    // argument compiled to a single instruction; a comma sets it to -1 and a longer argument
    // leaves more instructions, and both fall through to an ordinary call.
    case OP_INC:
    case OP_DEC:
        // inc(v) and dec(v) on a plain variable become one instruction on that variable.
        if (program->size() - argumentStart == 1 && program->code.back().code == OP_PUSHV)
        {
            Variable* variable = program->code.back().variable;
            program->code.pop_back();
            emitVariable(builtin->inlineCode, variable);
            return;
        }
        break;
    default:
        break;
    }
    // message and print get the source line of the call pushed after their arguments, as one more
    // value for the call.
    if (std::strcmp(builtin->name, "message") == 0 || std::strcmp(builtin->name, "print") == 0)
        emitValue(OP_PUSHK, line);
    // Any other built-in becomes OP_CALL carrying the Builtin pointer.
    int at = emit(OP_CALL);
    program->code[static_cast<size_t>(at)].builtin = builtin;
}

// Returns the index of the next TK_EOS at or after i, or tokens.size() when none follows.
size_t Parser::findStatementEnd(size_t i) const
{
    while (i < tokens.size() && tokens[i].code != TK_EOS)
        ++i;
    return i;
}

size_t Parser::findTopLevelComma(size_t from, size_t limit) const
{
    for (size_t k = from; k < limit; ++k)
    {
        const int32_t code = tokens[k].code;
        if (code == TK_COMMA)
            return k;
        // If a bracket has no closing one before limit, findMatching returns limit and the search
        // ends with limit.
        if (code == TK_LPAREN || code == TK_LBRACKET)
            k = findMatching(k, limit); // on to its closing one: the commas inside are not at the top
    }
    return limit;
}

// Parentheses and brackets share one depth without telling the two kinds apart; the result is the
// index where the depth first returns to zero, or limit if it never does. open must hold an
// opening token for a match to be found.
size_t Parser::findMatching(size_t open, size_t limit) const
{
    int depth = 0;
    for (size_t k = open; k < limit; ++k)
    {
        int32_t code = tokens[k].code;
        if (code == TK_LPAREN || code == TK_LBRACKET)
            ++depth;
        else if (code == TK_RPAREN || code == TK_RBRACKET)
        {
            if (--depth == 0)
                return k;
        }
    }
    return limit;
}

// Operands are emitted as they are read, while operators, open parentheses, calls and indexes wait
// on stack until precedence or their closing token emits them, giving postfix code; e.g. a + b * c
// emits PUSHV a, PUSHV b, PUSHV c, MUL, ADD. Each token is checked against the class of the one
// before it.
bool Parser::compileExpression(size_t begin, size_t end, bool statementCall)
{
    // A waiting entry: an operator with its token code, a parenthesis, a call with its built-in,
    // the code size before its arguments and its source line, or an index with its array variable;
    // token is kept for error positions.
    struct Pending
    {
        enum Kind
        {
            Operator,
            Paren,
            Call,
            Index
        };
        Kind kind;
        int32_t code = 0;
        const Builtin* builtin = nullptr;
        Variable* variable = nullptr;
        int argumentStart = 0;
        int32_t line = 0;
        size_t token = 0;
    };
    std::vector<Pending> stack;
    TokenClass previous = ClassStart;

    auto emitOperator = [&](const Pending& p) {
        emit(p.code);
        foldConstants();
    };
    // Before an incoming operator, emits the waiting operators that bind tighter, or equally tight
    // when the incoming one groups from the left, stopping at the first parenthesis, call or index
    // entry. E.g. in a - b + c the - is emitted before + is pushed, giving (a - b) + c.
    auto popOperators = [&](int incoming, bool rightAssociative) {
        while (!stack.empty() && stack.back().kind == Pending::Operator)
        {
            int top = precedenceOf(stack.back().code);
            if (top < incoming || (top == incoming && !rightAssociative))
            {
                emitOperator(stack.back());
                stack.pop_back();
                continue;
            }
            break;
        }
    };

    // Emits the operators waiting above the innermost open parenthesis, call or index.
    auto emitOperatorsOfGroup = [&]() {
        while (!stack.empty() && stack.back().kind == Pending::Operator)
        {
            emitOperator(stack.back());
            stack.pop_back();
        }
    };

    // An empty range is a syntax error, reported at begin or, when begin is past the tokens, at
    // the last token.
    if (begin >= end)
        return fail("Syntax Error", begin < tokens.size() ? tokens[begin] : tokens.back());

    for (size_t i = begin; i < end; ++i)
    {
        const Token& t = tokens[i];
        TokenClass cls = classOf(t);
        if (cls == ClassInvalid || !allowed(previous, cls))
            return fail("Syntax Error", t);
        switch (cls)
        {
        case ClassOperand:
            if (t.code == TK_NUMBER)
            {
                emitValue(OP_PUSHK, t.value);
            }
            else if (t.code == TK_STRING)
            {
                int at = emit(OP_PUSHS);
                program->code[static_cast<size_t>(at)].text = t.ident->text.c_str();
            }
            else
            {
                Variable* variable = t.ident != nullptr ? t.ident->variable : nullptr;
                if (variable == nullptr)
                    return fail("Undeclared variable", t);
                // An array name directly followed by [ opens an Index entry and skips the bracket;
                // the index expression then compiles until the matching ] emits OP_INDEX on the
                // variable.
                if (i + 1 < end && tokens[i + 1].code == TK_LBRACKET)
                {
                    stack.push_back({Pending::Index, 0, nullptr, variable, 0, 0, i});
                    ++i;
                    previous = ClassLBracket;
                    continue;
                }
                emitVariable(OP_PUSHV, variable);
            }
            break;
        case ClassFunction:
        {
            const Builtin* builtin = t.ident->builtin;
            // A built-in that returns nothing is accepted only as the first token of a statement
            // call; control declarations are refused anywhere in an expression.
            if (!builtin->returnsValue() && !(statementCall && i == begin))
                return fail("Function does not return a value", t);
            if (Builtins::isControlDeclaration(builtin))
                return fail("Unexpected ui control", t);
            int32_t line = lines.lineOf(t.pos);
            // With empty parentheses the call is emitted at once and no Call entry is pushed.
            if (i + 2 < end && tokens[i + 1].code == TK_LPAREN && tokens[i + 2].code == TK_RPAREN)
            {
                // f() counts as one closing parenthesis.
                emitCall(builtin, program->size(), line);
                i += 2;
                previous = ClassRParen;
                continue;
            }
            if (i + 1 >= end || tokens[i + 1].code != TK_LPAREN)
                return fail("Missing (", t);
            // Otherwise a Call entry remembers the code size before its arguments and the '(' is
            // consumed, so the arguments compile as a group that the matching ) closes.
            stack.push_back({Pending::Call, 0, builtin, nullptr, program->size(), line, i});
            ++i;
            previous = ClassLParen;
            continue;
        }
        case ClassUnary:
            // With precedence 0 and right grouping, a unary operator never emits anything that is
            // already waiting.
            popOperators(precedenceOf(t.code), true);
            stack.push_back({Pending::Operator, t.code, nullptr, nullptr, 0, 0, i});
            break;
        case ClassBinary:
            popOperators(precedenceOf(t.code), isRightAssociative(t.code));
            stack.push_back({Pending::Operator, t.code, nullptr, nullptr, 0, 0, i});
            break;
        case ClassLParen:
            stack.push_back({Pending::Paren, 0, nullptr, nullptr, 0, 0, i});
            break;
        case ClassLBracket:
            // Only an array name takes an index (handled with the operand).
            return fail("Syntax Error", t);
        case ClassComma:
        {
            // Each comma first emits the operators of the argument before it, and is valid only
            // directly inside a call's parentheses.
            emitOperatorsOfGroup();
            if (stack.empty() || stack.back().kind != Pending::Call)
                return fail("Missing (", t);
            stack.back().argumentStart = -1; // more than one argument: never a lone variable
            break;
        }
        case ClassRParen:
        {
            emitOperatorsOfGroup();
            if (stack.empty() || (stack.back().kind != Pending::Paren && stack.back().kind != Pending::Call))
                return fail("Missing )", t);
            Pending open = stack.back();
            stack.pop_back();
            // Closing a call emits it after its last argument; a plain ) only drops its Paren
            // entry, since the grouped code is already in place.
            if (open.kind == Pending::Call)
                emitCall(open.builtin, open.argumentStart < 0 ? -1 : open.argumentStart, open.line);
            break;
        }
        case ClassRBracket:
        {
            // The operators of the index expression are emitted before OP_INDEX, which takes the
            // array from its variable field.
            emitOperatorsOfGroup();
            if (stack.empty() || stack.back().kind != Pending::Index)
                return fail("Missing ]", t);
            emitVariable(OP_INDEX, stack.back().variable);
            stack.pop_back();
            break;
        }
        default:
            return fail("Syntax Error", t);
        }
        previous = cls;
    }
    // The expression must end after an operand, a call or a closing bracket; e.g. a trailing +
    // fails here.
    if (!allowed(previous, ClassEnd))
        return fail("Syntax Error", end < tokens.size() ? tokens[end] : tokens[end - 1]);
    // Operators still waiting are emitted from the top, last pushed first; any parenthesis, call
    // or index entry left means its closing token never came.
    while (!stack.empty())
    {
        const Pending& p = stack.back();
        if (p.kind == Pending::Paren || p.kind == Pending::Call)
            return fail("Unexpected )", tokens[p.token]);
        if (p.kind == Pending::Index)
            return fail("Unexpected ]", tokens[p.token]);
        emitOperator(p);
        stack.pop_back();
    }
    return true;
}
