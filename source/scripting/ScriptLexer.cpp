/*
 * Turns a script's text into a vector of tokens and owns the words and string literals those
 * tokens point to. tokenize walks the text once and dispatches on each character: blanks, comments
 * and continuations vanish, line ends collapse into one TK_EOS, and the rest becomes numbers,
 * strings, keywords or identifiers. addToken and previousIsOperandEnd use the vector that tokenize
 * stores in out, so they only work during tokenize. USE_CODE_IF directives are tested against the
 * defines text, and lineOfOffset and LineIndex map a byte offset back to its line.
 */
#include "scripting/ScriptLexer.h"

#include "scripting/Constants.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
struct Keyword
{
    const char* text;
    int32_t code;
};

// Tried in exactly this order; the first match wins.
constexpr Keyword kKeywords[] = {
    {"not", TK_NOT},     {".not.", TK_BNOT},   {"*", TK_MUL},          {"/", TK_DIV},         {"mod", TK_MOD},
    {"+", TK_ADD},       {"-", TK_SUB},        {"<<", TK_SHL},         {">>", TK_SHR},        {"==", TK_EQ},
    {"=", TK_EQ},        {":=", TK_EQ},        {"!=", TK_NE},          {"<>", TK_NE},         {"#", TK_NE},
    {">=", TK_GTE},      {"<=", TK_LTE},       {"<", TK_LT},           {">", TK_GT},          {";", TK_EOS},
    {"and", TK_AND},     {"or", TK_OR},        {".and.", TK_BAND},     {".or.", TK_BOR},      {"&", TK_CONCAT},
    {"[", TK_LBRACKET},  {"]", TK_RBRACKET},   {"(", TK_LPAREN},       {",", TK_COMMA},       {")", TK_RPAREN},
    {"on", TK_ON},       {"function", TK_FUNCTION}, {"end", TK_END},   {"call", TK_CALL},     {"exit", TK_EXIT},
    {"return", TK_EXIT}, {"if", TK_IF},        {"else", TK_ELSE},      {"while", TK_WHILE},   {"select", TK_SELECT},
    {"case", TK_CASE},   {"to", TK_TO},        {"declare", TK_DECLARE}, {"var", TK_DECLARE},  {"const", TK_CONST},
    {"polyphonic", TK_POLYPHONIC},
};
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 46, "the keyword table has 46 entries");

// The characters a keyword may start with, so that most words need no look at the table.
constexpr std::array<bool, 256> kKeywordStarts = [] {
    std::array<bool, 256> starts{};
    for (const Keyword& k : kKeywords)
        starts[static_cast<unsigned char>(k.text[0])] = true;
    return starts;
}();

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

bool ScriptLexer::isIdentifierChar(char c)
{
    // The marks !, $, %, @ and _ are word characters, so $count reads as one word. A digit is one
    // too, but tokenize reads a leading digit as a number, so 3x gives 3 and then x.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '!' || c == '$' || c == '%'
           || c == '@' || c == '_';
}

LineIndex::LineIndex(const char* text)
{
    for (int32_t i = 0; text != nullptr && text[i] != 0; ++i)
    {
        const char c = text[i];
        if (!isLineEnd(c))
            continue;
        // Each line end records the offset of its first character. The second half of a CR LF or
        // LF CR pair is skipped, while LF LF counts as two line ends.
        lineEnds.push_back(i);
        const char next = text[i + 1];
        if (isLineEnd(next) && next != c)
            ++i; // CR LF or LF CR is one line end
    }
}

int LineIndex::lineOf(int32_t offset) const
{
    return 1 + static_cast<int>(std::lower_bound(lineEnds.begin(), lineEnds.end(), offset) - lineEnds.begin());
}

int lineOfOffset(const char* text, int32_t offset)
{
    int line = 1;
    for (int32_t i = 0; i < offset && text[i] != 0; ++i)
    {
        char c = text[i];
        if (!isLineEnd(c))
            continue;
        ++line;
        char next = text[i + 1];
        // The pair is skipped only when its second half is also before offset; an offset on that
        // second half gets the same line either way.
        if (i + 1 < offset && isLineEnd(next) && next != c)
            ++i; // CR LF or LF CR is one line end
    }
    return line;
}

ScriptLexer::ScriptLexer(const char* text_, const char* defines_)
    : text(text_ != nullptr ? text_ : ""), length(std::strlen(text)), defines(defines_ != nullptr ? defines_ : "")
{
}

Ident* ScriptLexer::intern(const std::string& word, Ident::Kind kind)
{
    // An existing entry is returned whatever kind is asked for, so a word keeps the first kind it
    // got. Each Ident is held by unique_ptr, so its address survives a rehash.
    auto found = idents.find(word);
    if (found != idents.end())
        return found->second.get();
    auto ident = std::make_unique<Ident>();
    ident->text = word;
    ident->kind = kind;
    Ident* raw = ident.get();
    idents.emplace(word, std::move(ident));
    order.push_back(raw);
    return raw;
}

bool ScriptLexer::fail(const char* message, int32_t at)
{
    error.message = message;
    error.pos = at;
    return false;
}

void ScriptLexer::addToken(int32_t code, int32_t at, Ident* ident, int32_t value)
{
    Token t;
    t.pos = at;
    t.code = code;
    t.ident = ident;
    t.value = value;
    out->push_back(t);
}

bool ScriptLexer::previousIsOperandEnd() const
{
    if (out->empty())
        return false;
    int32_t code = out->back().code;
    // A sign after a closing bracket or parenthesis, a name, a number or a string is binary;
    // anywhere else it is unary. So a - 3 subtracts, while (-3 negates.
    return code == TK_RBRACKET || code == TK_RPAREN || code == TK_IDENT || code == TK_NUMBER || code == TK_STRING;
}

bool ScriptLexer::matchKeyword(int& code, int& matched) const
{
    const char first = text[pos];
    if (!kKeywordStarts[static_cast<unsigned char>(first)])
        return false;
    for (const Keyword& k : kKeywords)
    {
        if (k.text[0] != first)
            continue;
        size_t n = std::strlen(k.text);
        if (pos + n > length || std::strncmp(text + pos, k.text, n) != 0)
            continue;
        // A match is refused only when the keyword ends in a word character and the text goes on
        // with one. So to does not match inside tone, ifx is a name, and .not. matches even before
        // a letter.
        char last = k.text[n - 1];
        char after = text[pos + n];
        if (!isIdentifierChar(last) || !isIdentifierChar(after))
        {
            code = k.code;
            matched = static_cast<int>(n);
            return true;
        }
    }
    return false;
}

bool ScriptLexer::readWord(std::string& word)
{
    size_t start = pos;
    while (pos < length && isIdentifierChar(text[pos]))
        ++pos;
    word.assign(text + start, pos - start);
    return !word.empty();
}

bool ScriptLexer::isDefined(const std::string& symbol) const
{
    if (symbol.empty())
        return false;
    size_t i = 0;
    while (i < defines.size())
    {
        // Any byte up to ',' or a semicolon separates defines, so "A, B;C" defines A, B and C, and
        // a symbol must equal a whole define.
        auto separates = [](char c) { return static_cast<unsigned char>(c) <= ',' || c == ';'; };
        while (i < defines.size() && separates(defines[i]))
            ++i;
        size_t start = i;
        while (i < defines.size() && !separates(defines[i]))
            ++i;
        if (i > start && defines.compare(start, i - start, symbol) == 0 && i - start == symbol.size())
            return true;
    }
    return false;
}

void ScriptLexer::skipUnkeptCode()
{
    static const char kOpen[] = "USE_CODE_IF";
    static const char kClose[] = "END_USE_CODE";
    int depth = 1;
    while (pos < length)
    {
        // strstr searches the raw text, so markers count even inside comments or strings, and
        // USE_CODE_IF_NOT also opens a level. Without a matching END_USE_CODE the rest of the text
        // is skipped.
        const char* open = std::strstr(text + pos, kOpen);
        const char* close = std::strstr(text + pos, kClose);
        if (close == nullptr)
        {
            pos = length;
            return;
        }
        if (open != nullptr && open < close)
        {
            ++depth;
            pos = static_cast<size_t>(open - text) + sizeof(kOpen) - 1;
            continue;
        }
        pos = static_cast<size_t>(close - text) + sizeof(kClose) - 1;
        if (--depth == 0)
            return;
    }
}

bool ScriptLexer::handleDirective(const std::string& word, bool negated)
{
    (void)word;
    // The symbol may sit in parentheses with blanks around it. After it, pos jumps past the next
    // ')' wherever it is, or to the end of the text if there is none.
    while (pos < length && (isBlank(text[pos]) || text[pos] == '('))
        ++pos;
    size_t start = pos;
    while (pos < length && !isBlank(text[pos]) && text[pos] != ')')
        ++pos;
    std::string symbol(text + start, pos - start);
    const char* closing = std::strchr(text + pos, ')');
    pos = closing != nullptr ? static_cast<size_t>(closing - text) + 1 : length;
    bool keep = isDefined(symbol) != negated;
    if (!keep)
        skipUnkeptCode();
    return true;
}

bool ScriptLexer::tokenize(std::vector<Token>& tokens)
{
    out = &tokens;
    tokens.clear();
    pos = 0;
    if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB
        && static_cast<unsigned char>(text[2]) == 0xBF)
        pos = 3;

    // The word after on, function, call and end belongs to that token.
    int attachTo = -1;

    while (pos < length)
    {
        char c = text[pos];
        if (isBlank(c))
        {
            ++pos;
            continue;
        }
        if (isLineEnd(c))
        {
            if (tokens.empty() || tokens.back().code != TK_EOS)
                addToken(TK_EOS, static_cast<int32_t>(pos));
            attachTo = -1;
            ++pos;
            continue;
        }
        if (c == '\'')
        {
            while (pos < length && !isLineEnd(text[pos]))
                ++pos;
            continue;
        }
        if (c == '{')
        {
            // Braces nest, so { a { b } c } is one comment; a comment left open runs to the end of
            // the text.
            int depth = 0;
            while (pos < length)
            {
                if (text[pos] == '{')
                    ++depth;
                else if (text[pos] == '}' && --depth == 0)
                {
                    ++pos;
                    break;
                }
                ++pos;
            }
            continue;
        }
        if (c == '.' && std::strncmp(text + pos, "...", 3) == 0)
        {
            while (pos < length && !isLineEnd(text[pos]))
                ++pos;
            while (pos < length && (isBlank(text[pos]) || isLineEnd(text[pos])))
                ++pos;
            continue;
        }
        int32_t at = static_cast<int32_t>(pos);
        // This check runs before keyword matching, so in end if the word if becomes the END
        // token's name instead of a TK_IF. A non-word character cancels the attachment.
        if (attachTo >= 0 && isIdentifierChar(c))
        {
            std::string word;
            readWord(word);
            tokens[static_cast<size_t>(attachTo)].ident = intern(word, Ident::NameWord);
            attachTo = -1;
            continue;
        }
        attachTo = -1;
        if (isDigit(c))
        {
            uint32_t value = 0;
            while (pos < length && isDigit(text[pos]))
                value = value * 10u + static_cast<uint32_t>(text[pos++] - '0');
            int32_t number = static_cast<int32_t>(value);
            // A number right after TK_NEG replaces it and keeps the minus sign's position. 0u -
            // value negates without signed overflow, so -2147483648 becomes the int32 minimum.
            if (!tokens.empty() && tokens.back().code == TK_NEG)
            {
                tokens.back().code = TK_NUMBER;
                tokens.back().value = static_cast<int32_t>(0u - value);
            }
            else
            {
                addToken(TK_NUMBER, at, nullptr, number);
            }
            continue;
        }
        if (c == '"')
        {
            std::string literal;
            size_t p = pos + 1;
            bool closed = false;
            while (p < length)
            {
                // Only \" is an escape, and any other backslash is kept as written. An unclosed
                // string fails at its opening quote.
                if (text[p] == '\\' && p + 1 < length && text[p + 1] == '"')
                {
                    literal += '"';
                    p += 2;
                    continue;
                }
                if (text[p] == '"')
                {
                    closed = true;
                    break;
                }
                literal += text[p++];
            }
            if (!closed)
                return fail("Missing \"", at);
            pos = p + 1;
            // Every literal gets its own entry, equal texts included. The deque keeps earlier
            // entries in place as it grows, so the token's pointer stays valid.
            stringLiterals.push_back(Ident{literal, Ident::StringLiteral, nullptr, nullptr});
            addToken(TK_STRING, at, &stringLiterals.back());
            continue;
        }
        int code = 0;
        int matched = 0;
        if (matchKeyword(code, matched))
        {
            pos += static_cast<size_t>(matched);
            if (code == TK_SUB || code == TK_ADD)
            {
                if (!previousIsOperandEnd())
                {
                    if (code == TK_SUB)
                        addToken(TK_NEG, at);
                    continue; // a unary plus is dropped
                }
            }
            addToken(code, at);
            if (code == TK_ON || code == TK_FUNCTION || code == TK_CALL || code == TK_END)
                attachTo = static_cast<int>(tokens.size()) - 1;
            continue;
        }
        if (isIdentifierChar(c))
        {
            std::string word;
            readWord(word);
            // Any word starting with USE_CODE_IF is a directive, and it is negated when it starts
            // with USE_CODE_IF_NOT. Its symbol is read from the text after the word.
            if (word.size() >= 11 && word.compare(0, 11, "USE_CODE_IF") == 0)
            {
                handleDirective(word, word.compare(0, 15, "USE_CODE_IF_NOT") == 0);
                continue;
            }
            if (word == "END_USE_CODE")
                continue; // met while code is kept: nothing to close
            auto existing = idents.find(word);
            // Interned words, names attached earlier included, are found before the constants, so
            // such a word stays an identifier.
            if (existing != idents.end())
            {
                addToken(TK_IDENT, at, existing->second.get());
                continue;
            }
            const char* lookup = word.c_str();
            int lookupLength = static_cast<int>(word.size());
            // One leading $ or % is ignored for the constant lookup only; the token keeps the full
            // word.
            if (lookup[0] == '$' || lookup[0] == '%')
            {
                ++lookup;
                --lookupLength;
            }
            int32_t value = 0;
            if (ScriptConstants::find(lookup, lookupLength, value) || ScriptConstants::isZeroFamily(lookup, lookupLength))
            {
                if (!tokens.empty() && tokens.back().code == TK_NEG)
                {
                    tokens.back().code = TK_NUMBER;
                    tokens.back().value = static_cast<int32_t>(0u - static_cast<uint32_t>(value));
                }
                else
                {
                    addToken(TK_NUMBER, at, nullptr, value);
                }
                continue;
            }
            addToken(TK_IDENT, at, intern(word, Ident::Identifier));
            continue;
        }
        return fail("Unexpected character", at);
    }
    if (tokens.empty() || tokens.back().code != TK_EOS)
        addToken(TK_EOS, static_cast<int32_t>(length));
    return true;
}
