// The script compiler's driver: compile() runs the passes over the tokens (ParserPasses.cpp), then
// compiles the statements (ParserStatements.cpp) with the expression compiler (ParserExpressions.cpp).

#include "scripting/Parser.h"

#include "scripting/Variable.h"

#include <cstring>

Parser::Parser(const Environment& environment) : env(environment) {}

Parser::~Parser() = default;

// The singular form is used only for 1; e.g. 3 gives "Expected 3 arguments" and 0 gives "Expected
// 0 arguments".
std::string Parser::argumentCountMessage(int expected)
{
    return expected == 1 ? "Expected 1 argument" : "Expected " + std::to_string(expected) + " arguments";
}

// Only the first failure is kept: once errorPosition is set, later calls leave status and position
// alone. A null or empty message is stored as "Error". The result is always false, so a pass can
// return fail(...) directly.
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
    // A null text compiles as an empty script, and out is reset before any pass so nothing from an
    // earlier program remains.
    source = text != nullptr ? text : "";
    lines = LineIndex(source);
    program = &out;
    out = Program{};
    status.clear();
    errorPosition = -1;

    ScriptLexer scanner(source, env.defines);
    lexer = &scanner;
    bool ok = scanner.tokenize(tokens);
    if (!ok)
        fail(scanner.error.message.c_str(), scanner.error.pos);
    // The passes run in this order and the && chain stops at the first that fails; each pass works
    // on the token vector as the previous one rewrote it.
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
            // PUSHS instructions point into identifier strings reached through the local scanner,
            // which ends with this call, so each text is copied into a buffer held by out.literals
            // and the instruction is repointed at the copy.
            size_t n = std::strlen(ins.text);
            std::unique_ptr<char[]> copy(new char[n + 1]);
            std::memcpy(copy.get(), ins.text, n + 1);
            ins.text = copy.get();
            out.literals.push_back(std::move(copy));
        }
        // Control variables go first, so for i below numControlVariables the variable at index i
        // is the one behind control i, whose uiId is also i.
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
        // On failure no variable has been handed to out, so the pointers made by newVariable are
        // deleted here.
        for (Variable* v : controlVariables)
            delete v;
        for (Variable* v : otherVariables)
            delete v;
        controlVariables.clear();
        otherVariables.clear();
        out = Program{};
        status += " at line " + std::to_string(lines.lineOf(errorPosition));
    }
    // The scanner lives on this call's stack, so the pointer is cleared before it goes away.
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
