#pragma once

#include <cstring>

// Tables of entries with a `name`, kept in byte order of the names so that lookups are binary searches.
namespace SortedNames
{
constexpr int compare(const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// Whether the names are unique and in byte order (checked where a table is written).
template <typename Entry, int Count>
constexpr bool strictlySorted(const Entry (&table)[Count])
{
    for (int i = 1; i < Count; ++i)
        if (compare(table[i - 1].name, table[i].name) >= 0)
            return false;
    return true;
}

// The entry whose name is the `length` bytes at name (not terminated), or nullptr.
template <typename Entry, int Count>
const Entry* find(const Entry (&table)[Count], const char* name, int length)
{
    int low = 0;
    int high = Count - 1;
    while (low <= high)
    {
        const int middle = (low + high) / 2;
        const char* entry = table[middle].name;
        int n = std::strncmp(name, entry, static_cast<size_t>(length));
        if (n == 0 && entry[length] != 0)
            n = -1; // the table name is longer, so it sorts after
        if (n == 0)
            return &table[middle];
        if (n < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return nullptr;
}
} // namespace SortedNames
