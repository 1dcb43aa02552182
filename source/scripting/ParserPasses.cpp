// The passes of the script compiler before code is made: linking names to built-ins, inlining user
// functions, checking calls and their arguments, creating the declared variables and resolving the
// remaining names.

#include "scripting/Parser.h"

#include "scripting/Builtin.h"
#include "scripting/BuiltinVariables.h"
#include "scripting/PgsKeys.h"
#include "scripting/Variable.h"

#include <cstring>
#include <unordered_map>

namespace
{
// Inlining copies function bodies into every call; a script whose expansion grows past this many
// tokens is refused instead of exhausting memory.
constexpr size_t kMaxTokens = 2000000;

// A name is text-typed when it starts with '!' or '@' or ends with '$'; e.g. "@title" and "name$"
// are, "$count" is not, and an empty name never is.
bool isStringName(const std::string& name)
{
    return !name.empty() && (name[0] == '!' || name[0] == '@' || name.back() == '$');
}

// Lower-case only A-Z.
char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths are compared first, then each character after folding, so "Abc" equals "aBC"; only ASCII
// letters match across case.
bool equalsFolded(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i]))
            return false;
    return true;
}

// Compares the first strlen(prefix) characters of text with prefix; a text shorter than the prefix
// does not match.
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
} // namespace

// ---- Linking ------------------------------------------------------------------------------------

bool Parser::link()
{
    // Each identifier, in lexer order, that is still plain is bound to a built-in function or,
    // failing that, to a built-in variable; a name that matches a function is never looked up as a
    // variable. Always returns true.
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
        // A leading '$' or '%' is not part of a built-in variable's name, so "$x" and "%x" both
        // look up "x".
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
    // functions maps each defined function's name to its body tokens; target is where each token
    // goes, output for the program or body while a function is being defined.
    std::unordered_map<const Ident*, std::vector<Token>> functions;
    std::vector<Token> output;
    output.reserve(tokens.size());
    std::vector<Token>* target = &output;
    std::vector<Token> body;
    const Ident* defining = nullptr;

    // A statement starts when nothing has been written to the vector yet or its last token is a
    // line end.
    auto atStatementStart = [&](const std::vector<Token>& into) { return into.empty() || into.back().code == TK_EOS; };
    // Pastes a copy of a function's stored body at the end of target. A function must be defined
    // earlier in the text than any use, and cannot be used inside its own body. Because calls in a
    // body are expanded as the body is read, stored bodies hold no calls and each paste is a flat
    // copy.
    auto expand = [&](const Token& at, const Ident* name) -> bool {
        auto found = functions.find(name);
        if (found == functions.end() || found->first == defining)
            return fail("Undefined function", at);
        // The size check comes before the insert, so an expansion past kMaxTokens fails without
        // growing target.
        if (target->size() + found->second.size() > kMaxTokens)
            return fail("", at);
        target->insert(target->end(), found->second.begin(), found->second.end());
        return true;
    };

    for (size_t i = 0; i < tokens.size(); ++i)
    {
        const Token& t = tokens[i];
        // Definitions may not nest; the header token carries the function's identity and stays as
        // the first token of its body.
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
        // An end whose word starts with 'f' closes the function being defined; the body is stored
        // with its end token, replacing any earlier body of the same name.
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
        // call f is replaced by the body; the call token itself is dropped.
        if (t.code == TK_CALL)
        {
            if (t.ident == nullptr)
                return fail("Undefined function", t);
            if (!expand(t, t.ident))
                return false;
            continue;
        }
        // A bare name counts as a call only at the start of a statement, when a function of that
        // name is already defined and is not the one being defined; otherwise the token is kept.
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
                // Set so the loop's increment lands on the line end, which is then copied
                // normally; e.g. for "f ( ) EOS" at i, next is i + 3 and i becomes i + 2.
                i = next - 1;
                continue;
            }
        }
        target->push_back(t);
    }
    // A function left open at the end of the text is reported at the last token's position, or at
    // 0 when there are no tokens.
    if (defining != nullptr)
        return fail("Expected end function", tokens.empty() ? 0 : tokens.back().pos);
    // Definitions went to their bodies, not to output, so the new list holds the bodies only where
    // they were pasted.
    tokens.swap(output);
    return true;
}

// ---- Calls and their arguments --------------------------------------------------------------------

bool Parser::checkCalls()
{
    // Number of calls whose argument list is open, to find control declarations inside calls.
    std::vector<size_t> openCalls;
    // Where a call without arguments written without parentheses gets its "()", put in after the scan
    // (each pair would otherwise move every token after it).
    std::vector<size_t> emptyParentheses;
    // parenDepth counts open parentheses in the current statement, brackets not included; each
    // entry of openCalls is the depth a call's '(' brings, so a ')' that drops below it closes
    // that call.
    int parenDepth = 0;
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        Token& t = tokens[i];
        // A line end resets both, so an unclosed parenthesis does not carry into the next
        // statement.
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
        // A control declaration inside the arguments of another call is refused.
        const bool control = Builtins::isControlDeclaration(builtin);
        if (control && !openCalls.empty())
            return fail("Unexpected ui control", t);

        size_t open = i + 1;
        int expected = builtin->argumentCount();
        // For a control the count excludes the variable; e.g. a built-in with argumentCount 3
        // needs 2 arguments in the parentheses.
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
                // The size in brackets runs to the matching ] within the statement and may not
                // call a built-in function.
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
            // A built-in that takes no arguments may be written without parentheses: for an
            // ordinary call the position just after the name is recorded, while a control is left
            // as it is. A built-in with arguments but no parentheses fails.
            if (expected == 0)
            {
                if (!control)
                    emptyParentheses.push_back(open);
                continue;
            }
            return fail("Missing (", t);
        }
        // Count the non-empty arguments up to the matching parenthesis.
        int depth = 0;
        // Arguments are counted from the '(' at open to its matching ), with both kinds of bracket
        // sharing depth; a comma at depth 1 ends a segment and a segment with no tokens is not
        // counted, so f() counts 0 and f(a, , b) counts 2. Reaching a line end first fails with
        // Missing ).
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
        // The last segment before ) is counted here, as no comma follows it.
        if (segmentHasTokens)
            ++count;
        if (count != expected)
            return fail(argumentCountMessage(expected).c_str(), t);
        // Only ordinary calls are recorded as open; parenDepth + 1 is the depth once this call's
        // '(' has been read.
        if (!control)
            openCalls.push_back(static_cast<size_t>(parenDepth + 1));
        // pgs_ functions name a shared key as their first argument.
        if (startsWith(builtin->name, "pgs_"))
        {
            // The first argument is the token right after '(' and must be a plain identifier; it
            // is bound to the shared key's variable unless it already names a variable, and stays
            // unbound when there are no shared keys.
            size_t key = open + 1;
            if (key >= tokens.size() || tokens[key].code != TK_IDENT || tokens[key].ident == nullptr
                || tokens[key].ident->kind == Ident::BuiltinFunction)
                return fail("Expected PGS key", t);
            Ident* ident = tokens[key].ident;
            if (ident->variable == nullptr && env.pgsKeys != nullptr)
                ident->variable = env.pgsKeys->variableFor(ident->text);
        }
    }
    // Positions were recorded in ascending order, so one pass copies the tokens between them and
    // adds ( and ) at each; e.g. for "x := f EOS" with f at index 2 the position is 3 and the
    // result is "x := f ( ) EOS".
    if (emptyParentheses.empty())
        return true;
    // Each pair takes the place of its call (the call's token stands before it).
    std::vector<Token> withParentheses;
    withParentheses.reserve(tokens.size() + 2 * emptyParentheses.size());
    size_t copied = 0;
    for (size_t at : emptyParentheses)
    {
        withParentheses.insert(withParentheses.end(), tokens.begin() + static_cast<std::ptrdiff_t>(copied),
                               tokens.begin() + static_cast<std::ptrdiff_t>(at));
        // Both new tokens copy the call name's token, so they carry its position for error
        // messages, with no identifier.
        Token lp = tokens[at - 1];
        lp.code = TK_LPAREN;
        lp.ident = nullptr;
        Token rp = lp;
        rp.code = TK_RPAREN;
        withParentheses.push_back(lp);
        withParentheses.push_back(rp);
        copied = at;
    }
    withParentheses.insert(withParentheses.end(), tokens.begin() + static_cast<std::ptrdiff_t>(copied), tokens.end());
    tokens = std::move(withParentheses);
    return true;
}

// ---- Declarations ----------------------------------------------------------------------------------

bool Parser::collectDeclarations()
{
    // Only statement starts are examined. A declaration is declare followed by at most one of
    // const or polyphonic, or a bare const, in either case optionally followed by a control
    // declaration built-in; a control built-in alone also declares. Any other statement is
    // skipped.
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
        // The name must follow directly and be a plain identifier not yet bound, so declaring a
        // name twice or reusing a built-in's name fails.
        if (k >= tokens.size() || tokens[k].code != TK_IDENT || tokens[k].ident == nullptr)
            return fail("Expected variable name", k < tokens.size() ? tokens[k] : tokens[i]);
        Ident* name = tokens[k].ident;
        if (name->kind != Ident::Identifier || name->variable != nullptr)
            return fail("Expected variable name", tokens[k]);

        size_t after = k + 1;
        // A [ right after the name makes an array, typed by the name; its size is read when the
        // declaration is compiled.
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
            // For a scalar, the first TK_EQ in the statement is checked: a string literal right
            // after it, or after one '(', makes the variable a string whatever its name says.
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
        // A control's kind and then polyphonic override what the name and initial value gave; a
        // polyphonic variable becomes an integer array that insertPolyIds indexes with POLY ID.
        if (control != nullptr)
            kind = controlKind(control, kind);
        if (polyphonic)
            kind = Variable::IntegerArray;

        std::string variableName = name->text;
        // Control variables lose a leading '$', '%' or '@', so "$x" declared by a control is named
        // "x".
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
        // Controls and other variables are kept apart so compile can place the controls first.
        if (control != nullptr)
            controlVariables.push_back(variable);
        else
            otherVariables.push_back(variable);
    }
    return true;
}

// A name still unbound takes the binding of the first other identifier, in lexer order, that has
// the same text ignoring ASCII case and is bound to a variable or a built-in function, and becomes
// a function itself if that one is; e.g. "Foo" used after declaring "foo" gets foo's variable.
// Bindings made earlier in this loop count for later names.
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
    // Any identifier token still without a variable is an error, reported at the first such token.
    for (const Token& t : tokens)
    {
        if (t.code == TK_IDENT && t.ident != nullptr && t.ident->kind == Ident::Identifier && t.ident->variable == nullptr)
            return fail("Unknown identifier", t);
    }
    return true;
}

// Rewrites each token naming a polyphonic variable x into x [ POLY ID ], the new tokens copying
// x's position. Nothing changes when no polyphonic variable is used or there are no built-in
// variables.
void Parser::insertPolyIds()
{
    bool any = false;
    for (const Token& t : tokens)
        if (t.code == TK_IDENT && t.ident != nullptr && t.ident->variable != nullptr && t.ident->variable->polyphonic)
            any = true;
    if (!any || env.builtinVariables == nullptr)
        return;
    // The "POLY ID" identifier is interned in the lexer and bound to the built-in variable
    // kPolyId, so the inserted index resolves like any other name.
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
