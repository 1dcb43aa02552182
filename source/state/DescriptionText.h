#pragma once

#include <string>

class Module;

// The module description text: a JSON-like object whose first key is "Module" (the type name),
// followed by any of the type's parameters by name. The reader is lenient (single or double quotes,
// commas and colons optional) and strict elsewhere (no booleans, "Module" first); the writer produces
// one fixed, indented layout with CR LF line ends and double quotes.

namespace JSON
{
enum Token
{
    Nothing,
    String,
    Number,
    ObjectStart,
    ObjectEnd,
    ListStart,
    ListEnd,
    True,
    False,
    Null
};

// The current token's value: its number, or for strings the raw content (escapes not resolved).
struct TokenValue
{
    double number = 0;
    const char* raw = nullptr;
    int length = 0;
};

// Reads one token at *cursor and advances it. Bytes 1-32, ',' and ':' separate nothing and are
// skipped; anything unknown, and the end of the text, is the Nothing token.
Token parse(const char** cursor, TokenValue& value);
// Resolves the escapes of a string token's raw content (\" \/ \\ \b \f \n \r \t, and \uXXXX).
std::string unescape(const char* raw, int length);
// Writes the unescaped text to out (at least length + 1 bytes) and returns its length.
int unescape(char* out, const char* raw, int length);
// Skips one value: a single token, or a whole list or object with everything nested in it.
void skip_value(const char** cursor);
} // namespace JSON

// Growable output buffer; grows to 1.5 times the needed size and keeps a terminator after the text.
class StringBuffer
{
public:
    StringBuffer() = default;
    ~StringBuffer();
    StringBuffer(const StringBuffer&) = delete;
    StringBuffer& operator=(const StringBuffer&) = delete;

    // Appends length bytes of text (length -1: up to the terminator).
    void add(const char* text, int length = -1);
    void addSpaces(int count);
    const char* get(int& length) const;
    // Hands the buffer to the caller (who frees it with delete[]).
    char* release(int& length);

private:
    char* data = nullptr;
    int size = 0;
    int capacity = 0;
};

// Reads a module description (a leading UTF-8 byte order mark is skipped). On failure prints one line
// per failure and " deserialize failed at line N: <the text before the failure>" and returns nullptr.
Module* deserialize(const char* text, Module* parent);
// Reads one module object; entered after its '{'. Advances *cursor.
Module* deserialize_module(const char** cursor, Module* parent);
// Copies the type name of a description (its "Module" value) to out, or makes out empty.
void deserializeTypeOnly(char* out, int outSize, const char* text);
std::string deserializeTypeOnly(const char* text);

// Writes a module as text. The caller owns the result (delete[]); nullptr for no module.
char* serialize(Module* module, int& length, bool full);
std::string serializeToString(Module* module, bool full);
// Writes one element of a row the way the writer does (numbers, option texts in quotes, strings).
void serialize_value(StringBuffer& buffer, Module* module, int row, int element, bool full, int indent);
// Writes a string in double quotes with the writer's escapes.
void serialize_string(StringBuffer& buffer, const char* text);
