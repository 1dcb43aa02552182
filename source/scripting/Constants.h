#pragma once

#include <cstdint>

// The named constants of the script language. The tokenizer replaces each by its value; callers
// strip a leading '$' or '%' before asking.
namespace ScriptConstants
{
struct Constant
{
    const char* name;
    int32_t value;
};

// Every constant, sorted by name in byte order.
const Constant* table();
int count();

// Exact lookup; length -1 means up to the terminator. False (value untouched) when there is no such
// constant.
bool find(const char* name, int length, int32_t& value);

// Whether the name belongs to one of the families of module, effect and envelope names that a
// larger host defines: such names are accepted as 0 when they are not in the table.
bool isZeroFamily(const char* name, int length = -1);
} // namespace ScriptConstants
