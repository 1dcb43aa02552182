#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct Builtin;
struct Variable;

// Token codes of the script compiler. Codes 0-33 are also instruction codes of the machine.
enum TokenCode : int32_t
{
    TK_NOT = 0,
    TK_BNOT = 1,
    TK_NEG = 2,
    TK_MUL = 3,
    TK_DIV = 4,
    TK_MOD = 5,
    TK_ADD = 6,
    TK_SUB = 7,
    TK_SHL = 8,
    TK_SHR = 9,
    TK_EQ = 10,
    TK_LT = 11,
    TK_GT = 12,
    TK_NE = 13,
    TK_GTE = 14,
    TK_LTE = 15,
    TK_AND = 16,
    TK_OR = 17,
    TK_BAND = 18,
    TK_BOR = 19,
    TK_CONCAT = 20,
    TK_CALL = 32,
    TK_EXIT = 33,
    TK_DECLARE = 34,
    TK_CONST = 35,
    TK_POLYPHONIC = 36,
    TK_EOS = 37,
    TK_ON = 38,
    TK_FUNCTION = 39,
    TK_END = 40,
    TK_IF = 41,
    TK_ELSE = 42,
    TK_WHILE = 43,
    TK_SELECT = 44,
    TK_CASE = 45,
    TK_TO = 46,
    TK_LBRACKET = 47,
    TK_LPAREN = 48,
    TK_COMMA = 49,
    TK_RBRACKET = 50,
    TK_RPAREN = 51,
    TK_IDENT = 52,
    TK_NUMBER = 53,
    TK_STRING = 54
};

// One distinct word or string text of a script; equal texts share one Ident.
struct Ident
{
    enum Kind
    {
        NameWord = 0,   // the word attached to on, function, end or call
        StringLiteral = 1,
        Identifier = 2,
        BuiltinFunction = 3
    };

    std::string text;
    Kind kind = Identifier;
    const Builtin* builtin = nullptr;
    Variable* variable = nullptr;
};

struct Token
{
    int32_t pos = 0; // byte offset in the source
    int32_t code = TK_EOS;
    Ident* ident = nullptr;
    int32_t value = 0;
};

// A compile error: its message (empty: "Error") and the byte offset it refers to.
struct CompileError
{
    std::string message;
    int32_t pos = 0;
};

// Turns script text into tokens: comments, block comments that nest, "..." continuation, numbers
// with unary minus merged in, string literals, keywords and operators (tried in a fixed order),
// named constants, and conditional compilation against the instrument's defines.
class ScriptLexer
{
public:
    ScriptLexer(const char* text, const char* defines);

    // False on the first error (in `error`).
    bool tokenize(std::vector<Token>& tokens);

    // Interned identifiers and literals, owned by the lexer.
    Ident* intern(const std::string& text, Ident::Kind kind);
    const std::unordered_map<std::string, std::unique_ptr<Ident>>& identifiers() const { return idents; }
    // Every interned identifier in the order it was first met.
    const std::vector<Ident*>& identifiersInOrder() const { return order; }
    const std::deque<Ident>& literals() const { return stringLiterals; }

    CompileError error;

    static bool isIdentifierChar(char c);

private:
    bool fail(const char* message, int32_t pos);
    bool matchKeyword(int& code, int& length) const;
    bool readWord(std::string& word);
    void addToken(int32_t code, int32_t pos, Ident* ident = nullptr, int32_t value = 0);
    bool previousIsOperandEnd() const;
    bool handleDirective(const std::string& word, bool negated);
    bool isDefined(const std::string& symbol) const;
    void skipUnkeptCode();

    const char* text;
    size_t length;
    size_t pos = 0;
    std::string defines;
    std::vector<Token>* out = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Ident>> idents;
    std::vector<Ident*> order;
    std::deque<Ident> stringLiterals;
};

// Line (from 1) of a byte offset; CR LF and LF CR pairs count as one line end.
int lineOfOffset(const char* text, int32_t offset);

// The line ends of a text, found once, so that the lines of many offsets (every call a program makes
// records its line) cost a search each instead of a scan from the start. Same lines as lineOfOffset.
class LineIndex
{
public:
    explicit LineIndex(const char* text = "");
    int lineOf(int32_t offset) const;

private:
    std::vector<int32_t> lineEnds; // offset of each line end's first character
};
