// The reader of module descriptions and the tokenizer of their JSON-like text. The writer is in
// DescriptionTextWriter.cpp.

#include "state/DescriptionText.h"

#include "state/DebugText.h"
#include "state/Module.h"
#include "state/ModuleFactory.h"
#include "state/StringUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// Module types nest a handful of levels at most (instrument, group, filter, routing); anything much
// deeper is not a description of ours, and refusing it keeps the reader's stack bounded.
constexpr int kMaxNesting = 24;

// ASCII letters, digits and underscore count as word characters.
bool isWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A keyword matches only when no word character follows it, so "trueish" is not read as true.
bool matchWord(const char* p, const char* word)
{
    size_t n = std::strlen(word);
    return std::strncmp(p, word, n) == 0 && !isWordChar(p[n]);
}

// Encodes a code point as 1 to 4 UTF-8 bytes. For example, 0xE9 gives 0xC0 | 3 = 0xC3 followed by
// 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80)
    {
        out += static_cast<char>(code);
    }
    else if (code < 0x800)
    {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Needs four hex digits within [p, end). For example, "00e9" gives 0xE9.
bool readHex4(const char* p, const char* end, unsigned& out)
{
    if (end - p < 4)
        return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i)
    {
        int h = hexValue(p[i]);
        if (h < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(h);
    }
    out = value;
    return true;
}

// Skips a UTF-8 byte order mark. The comparison stops at the first byte that differs, so it never
// reads past a terminator.
const char* skipByteOrderMark(const char* text)
{
    if (static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB
        && static_cast<unsigned char>(text[2]) == 0xBF)
        return text + 3;
    return text;
}

// Compares the token's raw, still-escaped bytes. The lengths must match, so a prefix does not
// count as equal.
bool rawEquals(const JSON::TokenValue& value, const char* text)
{
    size_t n = std::strlen(text);
    return value.length == static_cast<int>(n) && std::strncmp(value.raw, text, n) == 0;
}

// Reading state of one description: the failure message of the innermost failure, if any.
struct Reader
{
    const char* failure = nullptr;
    // The nesting depth of the modules now being read, checked against kMaxNesting before a module
    // is created.
    int depth = 0;
};

// Declared ahead because readValue reads nested module objects through it.
Module* readModule(const char** cursor, Module* parent, Reader& reader);

// Skips the rest of a value whose first token has been read already.
void skipRestOfValue(const char** cursor, JSON::Token first)
{
    // A scalar value is a single token, so there is nothing more to skip.
    if (first != JSON::ListStart && first != JSON::ObjectStart)
        return;
    int depth = 1;
    JSON::TokenValue value;
    while (depth > 0)
    {
        JSON::Token t = JSON::parse(cursor, value);
        // The end of the text stops the skipping even when brackets are left open.
        if (t == JSON::Nothing)
            return;
        if (t == JSON::ListStart || t == JSON::ObjectStart)
            ++depth;
        else if (t == JSON::ListEnd || t == JSON::ObjectEnd)
            --depth;
    }
}

// Applies one value token to element `element` of row `row`. Returns false on failure (the message is
// left in reader.failure; an empty message means a nested module failed and printed already).
bool readValue(const char** cursor, Module* module, int row, int element, JSON::Token token,
               const JSON::TokenValue& value, Reader& reader)
{
    // The table is fetched again on each call because rows may be added while the module is read.
    const Param& p = module->getParameterList()[row];
    switch (token)
    {
    case JSON::String:
    {
        std::string text = JSON::unescape(value.raw, value.length);
        if (p.type == Param::String)
        {
            const char* str = text.c_str();
            ParamValue pv = ParamValue::element(&str, element);
            module->setParameter(row, pv);
            return true;
        }
        if (p.type == Param::Integer)
        {
            int n = 0;
            // A string for an integer row is matched against the row's value names. When none
            // matches, a message is printed and the row's default is used; this is not a failure.
            if (!p.valueStringToInt(n, text.c_str(), static_cast<int>(text.size())))
            {
                std::string message = " no value matches string: " + text;
                debugLine(message.c_str());
                n = clampToInt32(p.def);
            }
            int32_t v = n;
            ParamValue pv = ParamValue::element(&v, element);
            module->setParameter(row, pv);
            return true;
        }
        reader.failure = "not a string param";
        return false;
    }
    case JSON::Number:
        if (p.type == Param::Real || p.type == Param::Normalized)
        {
            double d = value.number;
            ParamValue pv = ParamValue::element(&d, element);
            module->setParameter(row, pv);
            return true;
        }
        if (p.type == Param::Integer)
        {
            // Numbers for integer rows are clamped to the int32 range.
            int32_t v = clampToInt32(value.number);
            ParamValue pv = ParamValue::element(&v, element);
            module->setParameter(row, pv);
            return true;
        }
        reader.failure = "not a numeric param";
        return false;
    case JSON::ObjectStart:
    {
        if (p.type != Param::ModuleType)
        {
            reader.failure = "not a module param";
            return false;
        }
        // After the "{", readModule reads the "Module" marker and the type name. The child is
        // created with this module as its parent.
        Module* child = readModule(cursor, module, reader);
        if (child == nullptr)
        {
            reader.failure = "";
            return false;
        }
        if (!module->acceptsChild(row, child))
        {
            // The child was never handed to the module, so it is deleted here.
            delete child;
            reader.failure = "not a module param";
            return false;
        }
        ParamValue pv = ParamValue::element(&child, element);
        module->setParameter(row, pv);
        return true;
    }
    case JSON::Null:
        if (p.type == Param::String)
        {
            const char* none = nullptr;
            ParamValue pv = ParamValue::element(&none, element);
            module->setParameter(row, pv);
            return true;
        }
        if (p.type == Param::ModuleType)
        {
            Module* none = nullptr;
            ParamValue pv = ParamValue::element(&none, element);
            module->setParameter(row, pv);
            return true;
        }
        reader.failure = "not a nullable param";
        return false;
    default:
        reader.failure = "expected a parameter value";
        return false;
    }
}

// Reads the members of an object after its type name. Returns false on failure.
bool readMembers(const char** cursor, Module* module, const char* typeName, Reader& reader)
{
    JSON::TokenValue key;
    for (;;)
    {
        JSON::Token t = JSON::parse(cursor, key);
        if (t == JSON::ObjectEnd)
            return true;
        // A key that is not a string fails without a message, and this includes the end of the
        // text. readModule then prints " missing }".
        if (t != JSON::String)
        {
            reader.failure = "";
            return false;
        }
        std::string name = JSON::unescape(key.raw, key.length);
        // Always the current table: a module may grow rows while it is read (script controls).
        int row = Param::find(module->getParameterList(), name.c_str(), static_cast<int>(name.size()));
        // An unknown key prints a message and skips its value, and reading goes on with the next
        // key.
        if (row < 0)
        {
            std::string message = name + " parameter not found in " + typeName + " module!";
            debugLine(message.c_str());
            JSON::skip_value(cursor);
            continue;
        }

        JSON::TokenValue value;
        JSON::Token v = JSON::parse(cursor, value);
        if (v == JSON::ListStart)
        {
            // List items go to elements 0, 1, 2 and so on. Items for read-only rows, and items
            // past the count of a row whose count is 1 or more, are skipped whole, even when they
            // are nested lists or objects.
            for (int k = 0;; ++k)
            {
                JSON::TokenValue elementValue;
                JSON::Token e = JSON::parse(cursor, elementValue);
                // The end of the text also ends the list.
                if (e == JSON::ListEnd || e == JSON::Nothing)
                    break;
                const Param& p = module->getParameterList()[row];
                if (p.isReadOnly() || (p.count >= 1 && k >= p.count))
                {
                    skipRestOfValue(cursor, e);
                    continue;
                }
                if (!readValue(cursor, module, row, k, e, elementValue, reader))
                    return false;
            }
            continue;
        }
        if (v == JSON::ListEnd)
            continue; // a stray list end is ignored
        if (module->getParameterList()[row].isReadOnly())
        {
            skipRestOfValue(cursor, v);
            continue;
        }
        if (!readValue(cursor, module, row, 0, v, value, reader))
            return false;
    }
}

Module* readModule(const char** cursor, Module* parent, Reader& reader)
{
    JSON::TokenValue value;
    JSON::Token t = JSON::parse(cursor, value);
    // An object must begin with the marker "Module" and then a type name. Because commas and
    // colons count as whitespace, {"Module":"DataFile","Name":"x"} reads as the tokens { Module
    // DataFile Name x }.
    bool ok = t == JSON::String && rawEquals(value, "Module");
    std::string typeName;
    if (ok)
    {
        t = JSON::parse(cursor, value);
        ok = t == JSON::String;
        if (ok)
            typeName = JSON::unescape(value.raw, value.length);
    }
    Module* module = nullptr;
    // Past kMaxNesting no module is created, and the read fails the same way an unknown type does.
    if (ok && reader.depth < kMaxNesting)
        module = ModuleFactory::create(typeName.c_str(), parent, -1);
    if (module == nullptr)
    {
        debugLine("could not create module");
        return nullptr;
    }

    // The depth is raised around the members, so a nested readModule reached through readValue
    // sees the deeper level.
    ++reader.depth;
    bool read = readMembers(cursor, module, typeName.c_str(), reader);
    --reader.depth;
    if (!read)
    {
        // The innermost message is printed once and then cleared to "". Each enclosing level then
        // prints only its own " missing }".
        if (reader.failure != nullptr && reader.failure[0] != 0)
            debugLine(reader.failure);
        debugLine(" missing }");
        reader.failure = "";
        // The partly read module is deleted, together with whatever children it already holds.
        delete module;
        return nullptr;
    }
    return module;
}
} // namespace

namespace JSON
{
Token parse(const char** cursor, TokenValue& value)
{
    const char* p = *cursor;
    // Any byte up to 32, and every comma and colon, is skipped. Separators are therefore optional
    // and never checked.
    while (*p != 0 && (static_cast<unsigned char>(*p) <= 32 || *p == ',' || *p == ':'))
        ++p;
    char c = *p;
    value.raw = nullptr;
    value.length = 0;
    switch (c)
    {
    case 0:
        *cursor = p;
        return Nothing;
    case '"':
    case '\'':
    {
        // Both quote characters start a string, and a backslash skips the next byte so that an
        // escaped quote does not end it. value.raw points into the source text and is still
        // escaped.
        const char* start = ++p;
        while (*p != 0 && *p != c)
        {
            if (*p == '\\' && p[1] != 0)
                p += 2;
            else
                ++p;
        }
        value.raw = start;
        value.length = static_cast<int>(p - start);
        if (*p == c)
            ++p; // an unterminated string runs to the end of the text
        *cursor = p;
        return String;
    }
    case '{':
        *cursor = p + 1;
        return ObjectStart;
    case '}':
        *cursor = p + 1;
        return ObjectEnd;
    case '[':
        *cursor = p + 1;
        return ListStart;
    case ']':
        *cursor = p + 1;
        return ListEnd;
    default:
        break;
    }
    if (c == '-' || (c >= '0' && c <= '9'))
    {
        // The cursor moves at least one byte, so a lone '-' that reads as no number cannot stall
        // the reader.
        int used = StringUtils::readNumber(value.number, p);
        *cursor = p + std::max(used, 1);
        return Number;
    }
    if (matchWord(p, "true"))
    {
        *cursor = p + 4;
        return True;
    }
    if (matchWord(p, "false"))
    {
        *cursor = p + 5;
        return False;
    }
    if (matchWord(p, "null"))
    {
        *cursor = p + 4;
        return Null;
    }
    *cursor = p;
    return Nothing;
}

std::string unescape(const char* raw, int length)
{
    std::string out;
    if (raw == nullptr || length <= 0)
        return out;
    out.reserve(static_cast<size_t>(length));
    const char* p = raw;
    const char* end = raw + length;
    while (p < end)
    {
        // Text without escapes is appended in one piece.
        if (*p != '\\')
        {
            // The text up to the next escape as it stands, in one piece.
            const void* slash = std::memchr(p, '\\', static_cast<size_t>(end - p));
            const char* stop = slash != nullptr ? static_cast<const char*>(slash) : end;
            out.append(p, static_cast<size_t>(stop - p));
            p = stop;
            continue;
        }
        // A backslash as the last byte is kept as it stands.
        if (p + 1 >= end)
        {
            out += *p++;
            continue;
        }
        char e = p[1];
        switch (e)
        {
        case '"': out += '"'; p += 2; continue;
        case '/': out += '/'; p += 2; continue;
        case '\\': out += '\\'; p += 2; continue;
        case 'b': out += '\b'; p += 2; continue;
        case 'f': out += '\f'; p += 2; continue;
        case 'n': out += '\n'; p += 2; continue;
        case 'r': out += '\r'; p += 2; continue;
        case 't': out += '\t'; p += 2; continue;
        case 'u':
        {
            unsigned code = 0;
            if (readHex4(p + 2, end, code))
            {
                p += 6;
                unsigned low = 0;
                if (code >= 0xD800 && code < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u'
                    && readHex4(p + 2, end, low) && low >= 0xDC00 && low < 0xE000)
                {
                    // Combines a surrogate pair: high 0xD800 with low 0xDC00 gives 0x10000.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                }
                if (code == 0 || (code >= 0xD800 && code < 0xE000))
                    code = 0xFFFD; // no terminators or lone surrogates inside texts
                appendUtf8(out, code);
                continue;
            }
            break;
        }
        default:
            break;
        }
        // Any other escape is copied as it stands.
        out += *p++;
    }
    return out;
}

int unescape(char* out, const char* raw, int length)
{
    // out must hold at least length + 1 bytes. The function writes the terminator and returns the
    // length without it.
    std::string text = unescape(raw, length);
    // Escapes only ever shorten the text, except \u for characters above the ASCII range, which is
    // never longer than its escape either (six bytes for at most four).
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

void skip_value(const char** cursor)
{
    // Reads one token, and for a list or object everything up to the matching close.
    TokenValue value;
    Token first = parse(cursor, value);
    skipRestOfValue(cursor, first);
}
} // namespace JSON

// The text must open with "{". On failure the line of the cursor and up to 50 characters before it
// are printed.
Module* deserialize(const char* text, Module* parent)
{
    if (text == nullptr)
        return nullptr;
    const char* start = text;
    const char* cursor = skipByteOrderMark(text);
    JSON::TokenValue value;
    if (JSON::parse(&cursor, value) != JSON::ObjectStart)
        return nullptr;
    // The cursor is already past the opening "{", which is what readModule expects.
    Module* module = deserialize_module(&cursor, parent);
    if (module != nullptr)
        return module;

    int line = 1;
    for (const char* p = start; p < cursor; ++p)
        if (*p == '\n')
            ++line;
    const char* context = std::max(start, cursor - 50);
    std::string message = " deserialize failed at line " + std::to_string(line) + ": "
                          + std::string(context, static_cast<size_t>(cursor - context));
    debugLine(message.c_str());
    return nullptr;
}

Module* deserialize_module(const char** cursor, Module* parent)
{
    // A fresh Reader, so the depth starts at 0 for every top-level call.
    Reader reader;
    return readModule(cursor, parent, reader);
}

void deserializeTypeOnly(char* out, int outSize, const char* text)
{
    if (out == nullptr || outSize <= 0)
        return;
    std::string name = deserializeTypeOnly(text);
    // The name is cut to outSize - 1 bytes plus a terminator. For example, outSize 5 turns
    // "DataFile" into "Data".
    size_t n = std::min(name.size(), static_cast<size_t>(outSize - 1));
    std::memcpy(out, name.c_str(), n);
    out[n] = 0;
}

// Only the first four tokens are read, so the rest of the text need not be valid.
std::string deserializeTypeOnly(const char* text)
{
    if (text == nullptr)
        return std::string();
    const char* cursor = skipByteOrderMark(text);
    JSON::TokenValue value;
    if (JSON::parse(&cursor, value) != JSON::ObjectStart)
        return std::string();
    if (JSON::parse(&cursor, value) != JSON::String || !rawEquals(value, "Module"))
        return std::string();
    if (JSON::parse(&cursor, value) != JSON::String)
        return std::string();
    return JSON::unescape(value.raw, value.length);
}
