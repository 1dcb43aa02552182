// The writer of module descriptions: one fixed, indented layout with CR LF line ends and double quotes
// (zones on one line), rows at their defaults left out unless the whole text is asked for.

#include "state/DescriptionText.h"

#include "state/Module.h"
#include "state/StringUtils.h"

#include <cmath>
#include <cstring>

namespace
{
// Each stored element is compared with the row's default: integers with the default clamped to 32
// bits, reals and normalized values within 1e-10, and any other type counts as changed once it
// holds an element. A row whose table count is zero is default only while empty; otherwise a row
// holding no elements passes as default.
bool isDefault(Module* module, int row)
{
    const Param& p = module->getParameterList()[row];
    const ParamValue& v = module->getParameterValues()[row];
    if (p.count == 0)
        return v.count == 0;
    for (int i = 0; i < v.count; ++i)
    {
        if (p.type == Param::Integer)
        {
            if (static_cast<const int32_t*>(v.data)[i] != clampToInt32(p.def))
                return false;
        }
        else if (p.type == Param::Real || p.type == Param::Normalized)
        {
            if (std::fabs(static_cast<const double*>(v.data)[i] - p.def) > 1e-10)
                return false;
        }
        else
        {
            return false;
        }
    }
    return true;
}

bool isZone(Module* module)
{
    return std::strcmp(module->getTypeName(), "Zone") == 0;
}

// Row 0 (the type name) and string rows are always written; with full false, read-only rows and
// rows at their defaults are left out. A zone stays on one line with single spaces; any other
// module puts each row on its own line at indent and its closing brace two spaces less.
void serializeRecursive(StringBuffer& buffer, Module* module, bool full, int indent)
{
    const bool zone = isZone(module);
    const Param* table = module->getParameterList();
    const ParamValue* values = module->getParameterValues();
    buffer.add("{");
    bool first = true;
    for (int row = 0; row < module->getNumParameters(); ++row)
    {
        const Param& p = table[row];
        // row > 0 keeps the "Module" row, which the reader needs first.
        if (!full && row > 0 && p.type != Param::String)
        {
            if (p.isReadOnly() || isDefault(module, row))
                continue;
        }
        if (!first)
            buffer.add(",");
        first = false;
        if (zone)
        {
            buffer.add(" ");
        }
        else
        {
            buffer.add("\r\n");
            buffer.addSpaces(indent);
        }
        buffer.add("\"");
        buffer.add(p.name);
        buffer.add("\": ");
        const ParamValue& v = values[row];
        if (p.count == 1)
        {
            // A lone child module is indented two more, so its closing brace, at that indent less
            // two, lines up with this row's name.
            serialize_value(buffer, module, row, 0, full, p.type == Param::ModuleType ? indent + 2 : indent);
        }
        else if (p.type == Param::ModuleType)
        {
            buffer.add("[");
            for (int i = 0; i < v.count; ++i)
            {
                if (i > 0)
                    buffer.add(",");
                buffer.add("\r\n");
                buffer.addSpaces(indent + 2);
                // Each list element opens at indent + 2 with its rows at indent + 4, so its
                // closing brace also lands at indent + 2.
                serialize_value(buffer, module, row, i, full, indent + 4);
            }
            buffer.add("\r\n");
            buffer.addSpaces(indent);
            buffer.add("]");
        }
        else
        {
            buffer.add("[ ");
            for (int i = 0; i < v.count; ++i)
            {
                if (i > 0)
                    buffer.add(", ");
                serialize_value(buffer, module, row, i, full, indent);
            }
            buffer.add(" ]");
        }
    }
    if (zone)
    {
        buffer.add(" ");
    }
    else
    {
        buffer.add("\r\n");
        // Example: serialize starts at indent 2, so the outer rows sit two spaces in and the final
        // brace at column zero.
        buffer.addSpaces(indent - 2);
    }
    buffer.add("}");
}
} // namespace

StringBuffer::~StringBuffer()
{
    delete[] data;
}

void StringBuffer::add(const char* text, int length)
{
    if (text == nullptr)
        return;
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    // The + 1 keeps room for the terminator. Example: size 10 plus 5 bytes needs 16, so capacity
    // grows to 24.
    int needed = size + length + 1;
    if (needed > capacity)
    {
        int grown = needed + needed / 2;
        char* bigger = new char[static_cast<size_t>(grown)];
        if (data != nullptr)
            std::memcpy(bigger, data, static_cast<size_t>(size));
        delete[] data;
        data = bigger;
        capacity = grown;
    }
    std::memcpy(data + size, text, static_cast<size_t>(length));
    size += length;
    data[size] = 0;
}

void StringBuffer::addSpaces(int count)
{
    static const char kBlanks[] = "                                ";
    while (count > 0)
    {
        // kBlanks holds 32 spaces, so longer runs are added in pieces of at most 32.
        int n = std::min(count, 32);
        add(kBlanks, n);
        count -= n;
    }
}

const char* StringBuffer::get(int& length) const
{
    length = size;
    return data != nullptr ? data : "";
}

char* StringBuffer::release(int& length)
{
    // Allocates a one-byte empty text when nothing was written, so the caller gets a terminated
    // array and not nullptr.
    if (data == nullptr)
        add("", 0);
    char* out = data;
    length = size;
    // Cleared so the destructor does not free what the caller now owns.
    data = nullptr;
    size = 0;
    capacity = 0;
    return out;
}

void serialize_string(StringBuffer& buffer, const char* text)
{
    if (text == nullptr)
    {
        buffer.add("null");
        return;
    }
    buffer.add("\"");
    const char* p = text;
    // run marks the first byte not yet copied; plain bytes are copied together by flush, in one
    // add per run.
    const char* run = p;
    auto flush = [&]() {
        if (p > run)
            buffer.add(run, static_cast<int>(p - run));
    };
    while (*p != 0)
    {
        unsigned char c = static_cast<unsigned char>(*p);
        // Bytes 128 to 255 count as plain, so multi-byte UTF-8 passes through unchanged.
        if (c >= 32 && c != '"' && c != '\\')
        {
            ++p;
            continue;
        }
        flush();
        if (c == '\t')
        {
            buffer.add("\\t");
            ++p;
        }
        else if (c == '\n')
        {
            buffer.add("\\n");
            ++p;
        }
        else if (c == '\r')
        {
            // A carriage return, any carriage returns after it and one line feed make one line end.
            buffer.add("\\n");
            // Example: "a\r\r\nb" is written as a, one \n escape, then b.
            while (*p == '\r')
                ++p;
            if (*p == '\n')
                ++p;
        }
        else if (c == '"')
        {
            buffer.add("\\\"");
            ++p;
        }
        else if (c == '\\')
        {
            buffer.add("\\\\");
            ++p;
        }
        else
        {
            ++p; // other control characters are dropped
        }
        // Copying starts again after the escaped or dropped character.
        run = p;
    }
    flush();
    buffer.add("\"");
}

void serialize_value(StringBuffer& buffer, Module* module, int row, int element, bool full, int indent)
{
    const Param& p = module->getParameterList()[row];
    const ParamValue& v = module->getParameterValues()[row];
    // Missing data or an element out of range writes null instead of reading past the values.
    if (v.data == nullptr || element < 0 || element >= v.count)
    {
        buffer.add("null");
        return;
    }
    char number[64];
    switch (p.type)
    {
    case Param::Integer:
    {
        int n = static_cast<const int32_t*>(v.data)[element];
        int length = 0;
        // An integer with an option text (a choice) is written as that text in quotes; the text
        // comes with a length, so it is copied into a std::string to get a terminator.
        const char* option = p.intToValueString(n, length);
        if (option != nullptr)
        {
            std::string text(option, static_cast<size_t>(length));
            serialize_string(buffer, text.c_str());
        }
        else
        {
            std::snprintf(number, sizeof(number), "%d", n);
            buffer.add(number);
        }
        break;
    }
    case Param::Real:
    case Param::Normalized:
        StringUtils::printReal(number, static_cast<const double*>(v.data)[element]);
        buffer.add(number);
        break;
    case Param::String:
        serialize_string(buffer, static_cast<char* const*>(v.data)[element]);
        break;
    case Param::ModuleType:
    {
        Module* child = static_cast<Module* const*>(v.data)[element];
        if (child == nullptr)
            buffer.add("null");
        else
            serializeRecursive(buffer, child, full, indent);
        break;
    }
    }
}

char* serialize(Module* module, int& length, bool full)
{
    length = 0;
    if (module == nullptr)
        return nullptr;
    StringBuffer buffer;
    serializeRecursive(buffer, module, full, 2);
    // The text ends with one line end after the outer brace.
    buffer.add("\r\n");
    return buffer.release(length);
}

std::string serializeToString(Module* module, bool full)
{
    int length = 0;
    char* text = serialize(module, length, full);
    if (text == nullptr)
        return std::string();
    // Copies exactly length bytes and frees the buffer that serialize handed over.
    std::string result(text, static_cast<size_t>(length));
    delete[] text;
    return result;
}
