#include "Parser.h"

#include "Builtin.h"
#include "BuiltinVariables.h"
#include "PgsKeys.h"
#include "VM.h"
#include "Variable.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace
{
// Inlining copies function bodies into every call; a script whose expansion grows past this many
// tokens is refused instead of exhausting memory.
constexpr size_t kMaxTokens = 2000000;

struct CallbackName
{
    const char* name;
    int32_t type;
};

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

bool isBinaryOperator(int32_t code)
{
    return code >= TK_MUL && code <= TK_CONCAT;
}

bool isUnaryOperator(int32_t code)
{
    return code == TK_NOT || code == TK_BNOT || code == TK_NEG;
}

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

bool isRightAssociative(int32_t code)
{
    return precedenceOf(code) == 0 || code == TK_CONCAT;
}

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

bool isStringName(const std::string& name)
{
    return !name.empty() && (name[0] == '!' || name[0] == '@' || name.back() == '$');
}

// Lower-case only A-Z.
char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsFolded(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i]))
            return false;
    return true;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Control declarations that make the variable a text or an integer array whatever its name says.
Variable::Kind controlKind(const Builtin* builtin, Variable::Kind byName)
{
    const char* name = builtin->name;
    if (std::strcmp(name, "ui_label") == 0 || std::strcmp(name, "ui_text_edit") == 0 || std::strcmp(name, "prop_text") == 0)
        return Variable::String;
    if (std::strcmp(name, "ui_table") == 0 || std::strcmp(name, "prop_array") == 0 || std::strcmp(name, "prop_meter") == 0)
        return Variable::IntegerArray;
    return byName;
}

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

struct Parser::Block
{
    enum Kind
    {
        If,
        While,
        Select
    };
    Kind kind = If;
    int32_t pos = 0;             // token offset that opened it
    int loopStart = 0;           // while: position of the condition
    int pendingJump = -1;        // if: the JUMPF to the next branch; while: the JUMPF past the loop
    std::vector<int> caseJumps;  // select: the JUMPFs of the current case
    std::vector<int> endJumps;   // JUMPs to the end of the block
    bool firstCase = true;
};

struct Parser::InlineFrame
{
    std::vector<int> exits; // JUMPs to the end of the inlined body
};

Parser::Parser(const Environment& environment) : env(environment) {}

Parser::~Parser() = default;

std::string Parser::argumentCountMessage(int expected)
{
    return expected == 1 ? "Expected 1 argument" : "Expected " + std::to_string(expected) + " arguments";
}

bool Parser::fail(const char* message, int32_t pos)
{
    if (errorPosition < 0)
    {
        status = message != nullptr && message[0] != 0 ? message : "Error";
        errorPosition = pos;
    }
    return false;
}

bool Parser::compile(const char* text, Program& out)
{
    source = text != nullptr ? text : "";
    program = &out;
    out = Program{};
    status.clear();
    errorPosition = -1;

    ScriptLexer scanner(source, env.defines);
    lexer = &scanner;
    bool ok = scanner.tokenize(tokens);
    if (!ok)
        fail(scanner.error.message.c_str(), scanner.error.pos);
    ok = ok && link() && inlineFunctions() && checkCalls() && collectDeclarations() && resolveRemaining();
    if (ok)
    {
        insertPolyIds();
        ok = compileProgram();
    }
    if (ok)
    {
        // Literal texts live as long as the program.
        for (Instruction& ins : out.code)
        {
            if (ins.code != OP_PUSHS || ins.text == nullptr)
                continue;
            size_t n = std::strlen(ins.text);
            std::unique_ptr<char[]> copy(new char[n + 1]);
            std::memcpy(copy.get(), ins.text, n + 1);
            ins.text = copy.get();
            out.literals.push_back(std::move(copy));
        }
        for (Variable* v : controlVariables)
            out.variables.emplace_back(v);
        for (Variable* v : otherVariables)
            out.variables.emplace_back(v);
        out.numControlVariables = static_cast<int>(controlVariables.size());
        out.controlEntries.resize(controlVariables.size(), 0);
        for (size_t i = 0; i < controlVariables.size(); ++i)
        {
            auto control = std::make_unique<UIControl>();
            Variable* variable = controlVariables[i];
            control->name = variable->name;
            control->variable = variable;
            control->uiId = static_cast<int32_t>(i);
            control->callbackEntry = out.controlEntries[i];
            variable->control = control.get();
            out.controls.push_back(std::move(control));
        }
        controlVariables.clear();
        otherVariables.clear();
    }
    else
    {
        for (Variable* v : controlVariables)
            delete v;
        for (Variable* v : otherVariables)
            delete v;
        controlVariables.clear();
        otherVariables.clear();
        out = Program{};
        status += " at line " + std::to_string(lineOfOffset(source, errorPosition));
    }
    lexer = nullptr;
    tokens.clear();
    return ok;
}

Variable* Parser::newVariable(const std::string& name)
{
    auto* v = new Variable;
    v->name = name;
    return v;
}

// ---- Linking ------------------------------------------------------------------------------------

bool Parser::link()
{
    for (Ident* ident : lexer->identifiersInOrder())
    {
        if (ident->kind != Ident::Identifier)
            continue;
        if (const Builtin* builtin = Builtins::find(ident->text.c_str(), static_cast<int>(ident->text.size())))
        {
            ident->kind = Ident::BuiltinFunction;
            ident->builtin = builtin;
            continue;
        }
        if (env.builtinVariables == nullptr)
            continue;
        const char* name = ident->text.c_str();
        int length = static_cast<int>(ident->text.size());
        if (name[0] == '$' || name[0] == '%')
        {
            ++name;
            --length;
        }
        if (Variable* variable = env.builtinVariables->find(name, length))
            ident->variable = variable;
    }
    return true;
}

// ---- Inlining -----------------------------------------------------------------------------------

bool Parser::inlineFunctions()
{
    std::unordered_map<const Ident*, std::vector<Token>> functions;
    std::vector<Token> output;
    output.reserve(tokens.size());
    std::vector<Token>* target = &output;
    std::vector<Token> body;
    const Ident* defining = nullptr;

    auto atStatementStart = [&](const std::vector<Token>& into) { return into.empty() || into.back().code == TK_EOS; };
    auto expand = [&](const Token& at, const Ident* name) -> bool {
        auto found = functions.find(name);
        if (found == functions.end() || found->first == defining)
            return fail("Undefined function", at);
        if (target->size() + found->second.size() > kMaxTokens)
            return fail("", at);
        target->insert(target->end(), found->second.begin(), found->second.end());
        return true;
    };

    for (size_t i = 0; i < tokens.size(); ++i)
    {
        const Token& t = tokens[i];
        if (t.code == TK_FUNCTION)
        {
            if (defining != nullptr)
                return fail("Expected end function", t);
            if (t.ident == nullptr)
                return fail("Expected variable name", t);
            defining = t.ident;
            body.clear();
            body.push_back(t);
            target = &body;
            continue;
        }
        if (t.code == TK_END && t.ident != nullptr && !t.ident->text.empty() && t.ident->text[0] == 'f')
        {
            if (defining == nullptr)
                return fail("Unexpected end function", t);
            body.push_back(t);
            functions[defining] = body;
            defining = nullptr;
            target = &output;
            // The line end after "end function" stays with the program.
            continue;
        }
        if (t.code == TK_CALL)
        {
            if (t.ident == nullptr)
                return fail("Undefined function", t);
            if (!expand(t, t.ident))
                return false;
            continue;
        }
        if (t.code == TK_IDENT && t.ident != nullptr && atStatementStart(*target) && functions.count(t.ident) != 0
            && t.ident != defining)
        {
            // A statement that is only the function's name, with or without "()".
            size_t next = i + 1;
            if (next + 1 < tokens.size() && tokens[next].code == TK_LPAREN && tokens[next + 1].code == TK_RPAREN)
                next += 2;
            if (next < tokens.size() && tokens[next].code == TK_EOS)
            {
                if (!expand(t, t.ident))
                    return false;
                i = next - 1;
                continue;
            }
        }
        target->push_back(t);
    }
    if (defining != nullptr)
        return fail("Expected end function", tokens.empty() ? 0 : tokens.back().pos);
    tokens.swap(output);
    return true;
}

// ---- Calls and their arguments --------------------------------------------------------------------

bool Parser::checkCalls()
{
    // Number of calls whose argument list is open, to find control declarations inside calls.
    std::vector<size_t> openCalls;
    int parenDepth = 0;
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        Token& t = tokens[i];
        if (t.code == TK_EOS)
        {
            openCalls.clear();
            parenDepth = 0;
            continue;
        }
        if (t.code == TK_LPAREN)
            ++parenDepth;
        if (t.code == TK_RPAREN)
        {
            --parenDepth;
            while (!openCalls.empty() && static_cast<int>(openCalls.back()) > parenDepth)
                openCalls.pop_back();
        }
        if (t.code != TK_IDENT || t.ident == nullptr || t.ident->kind != Ident::BuiltinFunction)
            continue;
        const Builtin* builtin = t.ident->builtin;
        const bool control = Builtins::isControlDeclaration(builtin);
        if (control && !openCalls.empty())
            return fail("Unexpected ui control", t);

        size_t open = i + 1;
        int expected = builtin->argumentCount();
        if (control)
        {
            // The first argument is the variable written before the parentheses, which may carry a
            // size in brackets.
            --expected;
            size_t name = i + 1;
            if (name >= tokens.size() || tokens[name].code != TK_IDENT)
                return fail("Expected variable name", name < tokens.size() ? tokens[name] : t);
            open = name + 1;
            if (open < tokens.size() && tokens[open].code == TK_LBRACKET)
            {
                size_t close = findMatching(open, findStatementEnd(open));
                for (size_t k = open + 1; k < close && k < tokens.size(); ++k)
                    if (tokens[k].code == TK_IDENT && tokens[k].ident != nullptr
                        && tokens[k].ident->kind == Ident::BuiltinFunction)
                        return fail("Unexpected function", tokens[k]);
                if (close >= tokens.size() || tokens[close].code != TK_RBRACKET)
                    return fail("Missing ]", tokens[open]);
                open = close + 1;
            }
        }
        bool hasParen = open < tokens.size() && tokens[open].code == TK_LPAREN;
        if (!hasParen)
        {
            if (expected == 0)
            {
                if (!control)
                {
                    Token lp = t;
                    lp.code = TK_LPAREN;
                    lp.ident = nullptr;
                    Token rp = lp;
                    rp.code = TK_RPAREN;
                    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(open), {lp, rp});
                }
                continue;
            }
            return fail("Missing (", t);
        }
        // Count the non-empty arguments up to the matching parenthesis.
        int depth = 0;
        int count = 0;
        bool segmentHasTokens = false;
        size_t k = open;
        for (; k < tokens.size(); ++k)
        {
            int32_t code = tokens[k].code;
            if (code == TK_EOS)
                return fail("Missing )", tokens[k]);
            if (code == TK_LPAREN || code == TK_LBRACKET)
            {
                if (depth > 0)
                    segmentHasTokens = true;
                ++depth;
                continue;
            }
            if (code == TK_RPAREN || code == TK_RBRACKET)
            {
                --depth;
                if (depth == 0)
                    break;
                segmentHasTokens = true;
                continue;
            }
            if (code == TK_COMMA && depth == 1)
            {
                if (segmentHasTokens)
                    ++count;
                segmentHasTokens = false;
                continue;
            }
            segmentHasTokens = true;
        }
        if (segmentHasTokens)
            ++count;
        if (count != expected)
            return fail(argumentCountMessage(expected).c_str(), t);
        if (!control)
            openCalls.push_back(static_cast<size_t>(parenDepth + 1));
        // pgs_ functions name a shared key as their first argument.
        if (startsWith(builtin->name, "pgs_"))
        {
            size_t key = open + 1;
            if (key >= tokens.size() || tokens[key].code != TK_IDENT || tokens[key].ident == nullptr
                || tokens[key].ident->kind == Ident::BuiltinFunction)
                return fail("Expected PGS key", t);
            Ident* ident = tokens[key].ident;
            if (ident->variable == nullptr && env.pgsKeys != nullptr)
                ident->variable = env.pgsKeys->variableFor(ident->text);
        }
    }
    return true;
}

// ---- Declarations ----------------------------------------------------------------------------------

bool Parser::collectDeclarations()
{
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        bool start = i == 0 || tokens[i - 1].code == TK_EOS;
        if (!start)
            continue;
        size_t k = i;
        bool declared = false;
        bool isConst = false;
        bool polyphonic = false;
        const Builtin* control = nullptr;
        if (tokens[k].code == TK_DECLARE)
        {
            declared = true;
            ++k;
            if (k < tokens.size() && tokens[k].code == TK_CONST)
            {
                isConst = true;
                ++k;
            }
            else if (k < tokens.size() && tokens[k].code == TK_POLYPHONIC)
            {
                polyphonic = true;
                ++k;
            }
        }
        else if (tokens[k].code == TK_CONST)
        {
            declared = true;
            isConst = true;
            ++k;
        }
        if (k < tokens.size() && tokens[k].code == TK_IDENT && tokens[k].ident != nullptr
            && tokens[k].ident->kind == Ident::BuiltinFunction && Builtins::isControlDeclaration(tokens[k].ident->builtin))
        {
            control = tokens[k].ident->builtin;
            declared = true;
            ++k;
        }
        if (!declared)
            continue;
        if (k >= tokens.size() || tokens[k].code != TK_IDENT || tokens[k].ident == nullptr)
            return fail("Expected variable name", k < tokens.size() ? tokens[k] : tokens[i]);
        Ident* name = tokens[k].ident;
        if (name->kind != Ident::Identifier || name->variable != nullptr)
            return fail("Expected variable name", tokens[k]);

        size_t after = k + 1;
        bool isArray = after < tokens.size() && tokens[after].code == TK_LBRACKET;
        Variable::Kind kind = Variable::Integer;
        if (isArray)
        {
            kind = isStringName(name->text) ? Variable::StringArray : Variable::IntegerArray;
        }
        else
        {
            kind = isStringName(name->text) ? Variable::String : Variable::Integer;
            // A string literal (possibly in parentheses) as the initial value makes a string.
            size_t end = findStatementEnd(after);
            for (size_t v = after; v + 1 < end; ++v)
            {
                if (tokens[v].code != TK_EQ)
                    continue;
                size_t value = v + 1;
                if (value < end && tokens[value].code == TK_LPAREN)
                    ++value;
                if (value < end && tokens[value].code == TK_STRING)
                    kind = Variable::String;
                break;
            }
        }
        if (control != nullptr)
            kind = controlKind(control, kind);
        if (polyphonic)
            kind = Variable::IntegerArray;

        std::string variableName = name->text;
        if (control != nullptr && !variableName.empty()
            && (variableName[0] == '$' || variableName[0] == '%' || variableName[0] == '@'))
            variableName.erase(0, 1);
        Variable* variable = newVariable(variableName);
        variable->kind = kind;
        variable->isConst = isConst;
        variable->polyphonic = polyphonic;
        variable->declaredBy = control;
        if (kind == Variable::String)
            variable->allocate(1);
        else if (kind == Variable::IntegerArray || kind == Variable::StringArray)
            variable->count = 0; // sized when its declaration runs
        name->variable = variable;
        if (control != nullptr)
            controlVariables.push_back(variable);
        else
            otherVariables.push_back(variable);
    }
    return true;
}

bool Parser::resolveRemaining()
{
    const std::vector<Ident*>& all = lexer->identifiersInOrder();
    for (Ident* ident : all)
    {
        if (ident->kind != Ident::Identifier || ident->variable != nullptr)
            continue;
        for (Ident* candidate : all)
        {
            if (candidate == ident)
                continue;
            bool resolved = candidate->variable != nullptr || candidate->kind == Ident::BuiltinFunction;
            if (!resolved || !equalsFolded(candidate->text, ident->text))
                continue;
            ident->variable = candidate->variable;
            if (candidate->kind == Ident::BuiltinFunction)
            {
                ident->kind = Ident::BuiltinFunction;
                ident->builtin = candidate->builtin;
            }
            break;
        }
    }
    for (const Token& t : tokens)
    {
        if (t.code == TK_IDENT && t.ident != nullptr && t.ident->kind == Ident::Identifier && t.ident->variable == nullptr)
            return fail("Unknown identifier", t);
    }
    return true;
}

void Parser::insertPolyIds()
{
    bool any = false;
    for (const Token& t : tokens)
        if (t.code == TK_IDENT && t.ident != nullptr && t.ident->variable != nullptr && t.ident->variable->polyphonic)
            any = true;
    if (!any || env.builtinVariables == nullptr)
        return;
    polyIdIdent = lexer->intern("POLY ID", Ident::Identifier);
    polyIdIdent->variable = env.builtinVariables->get(BuiltinVariables::kPolyId);
    std::vector<Token> output;
    output.reserve(tokens.size() + 16);
    for (const Token& t : tokens)
    {
        output.push_back(t);
        if (t.code == TK_IDENT && t.ident != nullptr && t.ident->variable != nullptr && t.ident->variable->polyphonic)
        {
            Token open = t;
            open.code = TK_LBRACKET;
            open.ident = nullptr;
            Token id = t;
            id.ident = polyIdIdent;
            Token close = open;
            close.code = TK_RBRACKET;
            output.push_back(open);
            output.push_back(id);
            output.push_back(close);
        }
    }
    tokens.swap(output);
}

// ---- Code ------------------------------------------------------------------------------------------

int Parser::emit(int32_t code)
{
    Instruction ins;
    ins.code = code;
    program->code.push_back(ins);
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

void Parser::patchJump(int at, int target)
{
    program->code[static_cast<size_t>(at)].value = target - 1;
}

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

void Parser::foldConstants()
{
    std::vector<Instruction>& code = program->code;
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
    if (std::strcmp(builtin->name, "message") == 0 || std::strcmp(builtin->name, "print") == 0)
        emitValue(OP_PUSHK, line);
    int at = emit(OP_CALL);
    program->code[static_cast<size_t>(at)].builtin = builtin;
}

size_t Parser::findStatementEnd(size_t i) const
{
    while (i < tokens.size() && tokens[i].code != TK_EOS)
        ++i;
    return i;
}

size_t Parser::findTopLevelComma(size_t from, size_t limit) const
{
    int depth = 0;
    for (size_t k = from; k < limit; ++k)
    {
        int32_t code = tokens[k].code;
        if (code == TK_LPAREN || code == TK_LBRACKET)
            ++depth;
        else if (code == TK_RPAREN || code == TK_RBRACKET)
            --depth;
        else if (code == TK_COMMA && depth == 0)
            return k;
    }
    return limit;
}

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

bool Parser::compileExpression(size_t begin, size_t end, bool statementCall)
{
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
            if (!builtin->returnsValue() && !(statementCall && i == begin))
                return fail("Function does not return a value", t);
            if (Builtins::isControlDeclaration(builtin))
                return fail("Unexpected ui control", t);
            int32_t line = lineOfOffset(source, t.pos);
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
            stack.push_back({Pending::Call, 0, builtin, nullptr, program->size(), line, i});
            ++i;
            previous = ClassLParen;
            continue;
        }
        case ClassUnary:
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
            while (!stack.empty() && stack.back().kind == Pending::Operator)
            {
                emitOperator(stack.back());
                stack.pop_back();
            }
            if (stack.empty() || stack.back().kind != Pending::Call)
                return fail("Missing (", t);
            stack.back().argumentStart = -1; // more than one argument: never a lone variable
            break;
        }
        case ClassRParen:
        {
            while (!stack.empty() && stack.back().kind == Pending::Operator)
            {
                emitOperator(stack.back());
                stack.pop_back();
            }
            if (stack.empty() || (stack.back().kind != Pending::Paren && stack.back().kind != Pending::Call))
                return fail("Missing )", t);
            Pending open = stack.back();
            stack.pop_back();
            if (open.kind == Pending::Call)
                emitCall(open.builtin, open.argumentStart < 0 ? -1 : open.argumentStart, open.line);
            break;
        }
        case ClassRBracket:
        {
            while (!stack.empty() && stack.back().kind == Pending::Operator)
            {
                emitOperator(stack.back());
                stack.pop_back();
            }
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
    if (!allowed(previous, ClassEnd))
        return fail("Syntax Error", end < tokens.size() ? tokens[end] : tokens[end - 1]);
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

// ---- Statements --------------------------------------------------------------------------------------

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
        inlineFrames.emplace_back();
        if (inlineFrames.size() > static_cast<size_t>(ScriptConfig::kMaxInlineDepth))
            return fail("", t);
        ++i;
        return true;
    case TK_IF:
        return compileIf(i);
    case TK_ELSE:
        return compileElse(i);
    case TK_WHILE:
        return compileWhile(i);
    case TK_SELECT:
        return compileSelect(i);
    case TK_CASE:
        return compileCase(i);
    case TK_EXIT:
        if (!inlineFrames.empty())
            inlineFrames.back().exits.push_back(emitValue(OP_JUMP, 0));
        else
            emit(OP_END);
        ++i;
        return true;
    case TK_IDENT:
        if (t.ident != nullptr && t.ident->kind == Ident::BuiltinFunction)
        {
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
        if (isConstantPush(program->code.back(), size))
            reserve = size;
        else if (variable->polyphonic)
            reserve = ScriptConfig::kPolyIdInInit;
        if (reserve >= 0)
        {
            size_t bytes = variable->bytesFor(reserve);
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
            if (stop == value)
                return fail("Expected initializer value", tokens[stop < tokens.size() ? stop : value]);
            if (!compileExpression(value, stop))
                return false;
            Instruction& lastInstruction = program->code.back();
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
    if (!compileExpression(i, end, true))
        return false;
    const Builtin* builtin = tokens[i].ident->builtin;
    if (builtin->returnsValue())
        emit(OP_POP);
    i = end;
    return true;
}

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
        if (program->controlEntries.size() < controlVariables.size())
            program->controlEntries.resize(controlVariables.size(), 0);
        program->controlEntries[static_cast<size_t>(index)] = entry;
    }
    else
    {
        for (const CallbackName& callback : kCallbacks)
            if (name == callback.name)
                program->entries[callback.type] = entry;
    }
    inCallback = true;
    i = end;
    return true;
}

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

bool Parser::compileIf(size_t& i)
{
    if (blocks.size() >= static_cast<size_t>(ScriptConfig::kMaxBlockDepth))
        return fail("", tokens[i]);
    size_t end = findStatementEnd(i);
    if (!compileExpression(i + 1, end))
        return false;
    Block block;
    block.kind = Block::If;
    block.pos = tokens[i].pos;
    block.pendingJump = emitValue(OP_JUMPF, 0);
    blocks.push_back(block);
    i = end;
    return true;
}

bool Parser::compileElse(size_t& i)
{
    if (blocks.empty() || blocks.back().kind != Block::If || blocks.back().pendingJump < 0)
        return fail("No 'if' to end", tokens[i]);
    Block& block = blocks.back();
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

bool Parser::compileWhile(size_t& i)
{
    if (blocks.size() >= static_cast<size_t>(ScriptConfig::kMaxBlockDepth))
        return fail("", tokens[i]);
    size_t end = findStatementEnd(i);
    Block block;
    block.kind = Block::While;
    block.pos = tokens[i].pos;
    block.loopStart = program->size();
    if (!compileExpression(i + 1, end))
        return false;
    block.pendingJump = emitValue(OP_JUMPF, 0);
    blocks.push_back(block);
    i = end;
    return true;
}

bool Parser::compileSelect(size_t& i)
{
    if (blocks.size() >= static_cast<size_t>(ScriptConfig::kMaxBlockDepth))
        return fail("", tokens[i]);
    size_t end = findStatementEnd(i);
    if (!compileExpression(i + 1, end))
        return false;
    Block block;
    block.kind = Block::Select;
    block.pos = tokens[i].pos;
    blocks.push_back(block);
    expectCase = true;
    i = end;
    return true;
}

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
    while (to < end && tokens[to].code != TK_TO)
        ++to;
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
