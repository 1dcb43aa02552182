/*
 * Element access and storage management for script variables. An integer scalar lives in
 * inlineValue, an integer array in ints, and strings in texts, where each element is a fixed slot
 * of kStringBytes bytes. storageElements records the capacity apart from count, so allocate can
 * reuse storage that is already big enough, and without permission to grow it cuts count to what
 * exists. The accessors check the index against count and return 0, "" or nullptr outside it, so
 * script code never reads past the storage.
 */
#include "scripting/Variable.h"

#include <algorithm>
#include <cstring>
#include <new>

using ScriptConfig::kStringBytes;

int32_t Variable::intAt(int i) const
{
    if (i < 0 || i >= count)
        return 0;
    if (isString())
        return texts != nullptr ? static_cast<unsigned char>(texts[static_cast<size_t>(i) * kStringBytes]) : 0;
    if (kind == Integer)
        return inlineValue;
    return ints != nullptr ? ints[i] : 0;
}

const char* Variable::textAt(int i) const
{
    if (!isString() || texts == nullptr || i < 0 || i >= count)
        return "";
    return texts.get() + static_cast<size_t>(i) * kStringBytes;
}

int32_t* Variable::intSlot(int i)
{
    if (isString() || i < 0 || i >= count)
        return nullptr;
    if (kind == Integer)
        return &inlineValue;
    return ints != nullptr ? ints.get() + i : nullptr;
}

char* Variable::textSlot(int i)
{
    if (!isString() || texts == nullptr || i < 0 || i >= count)
        return nullptr;
    return texts.get() + static_cast<size_t>(i) * kStringBytes;
}

void Variable::setText(int i, const char* text)
{
    char* slot = textSlot(i);
    if (slot == nullptr)
        return;
    if (text == nullptr)
        text = "";
    // The length is capped at kMaxStringLength, which leaves room for the terminator in the
    // kStringBytes slot. memmove rather than memcpy lets the text overlap the slot.
    size_t length = strnlen(text, ScriptConfig::kMaxStringLength);
    std::memmove(slot, text, length);
    slot[length] = 0;
}

void Variable::reserve(int elements)
{
    elements = std::clamp(elements, 0, ScriptConfig::kMaxArrayElements);
    if (isString())
    {
        // Strings always keep at least one buffer, so a string array of no elements still has a
        // slot for the scalar string it becomes.
        int buffers = std::max(elements, 1);
        if (texts != nullptr && storageElements >= buffers)
            return;
        // The new buffer is zeroed and allocated without throwing; on success the old contents are
        // copied, so values survive the growth.
        std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<size_t>(buffers) * kStringBytes]());
        if (grown == nullptr)
            return; // no memory: the variable keeps what it had
        if (texts != nullptr)
            std::memcpy(grown.get(), texts.get(), static_cast<size_t>(storageElements) * kStringBytes);
        texts = std::move(grown);
        storageElements = buffers;
        return;
    }
    // An integer scalar uses inlineValue and never needs heap storage.
    if (kind == Integer || (ints != nullptr && storageElements >= elements) || elements == 0)
        return;
    std::unique_ptr<int32_t[]> grown(new (std::nothrow) int32_t[static_cast<size_t>(elements)]());
    if (grown == nullptr)
        return;
    if (ints != nullptr)
        std::memcpy(grown.get(), ints.get(), static_cast<size_t>(storageElements) * sizeof(int32_t));
    ints = std::move(grown);
    storageElements = elements;
}

void Variable::allocate(int elements, bool mayGrow)
{
    elements = std::clamp(elements, 0, ScriptConfig::kMaxArrayElements);
    if (kind == Integer)
    {
        inlineValue = 0;
        count = 1;
        return;
    }
    if (mayGrow)
        reserve(elements);
    if (isString())
    {
        if (elements == 0)
            kind = String;
        // Only storage that exists is cleared: with mayGrow false, a string array of capacity 4
        // asked for 10 gets count 4. A String scalar gets count 1 when a buffer exists and 0 when
        // allocation failed.
        int usable = std::min(std::max(elements, 1), storageElements);
        if (texts != nullptr)
            std::memset(texts.get(), 0, static_cast<size_t>(usable) * kStringBytes);
        count = kind == String ? (usable > 0 ? 1 : 0) : usable;
        return;
    }
    int usable = std::min(elements, storageElements);
    if (ints != nullptr && usable > 0)
        std::fill(ints.get(), ints.get() + usable, 0);
    count = usable;
}

size_t Variable::storageBytes() const
{
    if (isString())
        return static_cast<size_t>(storageElements) * kStringBytes;
    return static_cast<size_t>(storageElements) * sizeof(int32_t);
}

size_t Variable::bytesFor(int elements) const
{
    elements = std::clamp(elements, 0, ScriptConfig::kMaxArrayElements);
    // This mirrors reserve, so strings count at least one buffer: 0 elements still cost
    // kStringBytes bytes.
    if (isString())
        return static_cast<size_t>(std::max(elements, 1)) * kStringBytes;
    return kind == Integer ? 0 : static_cast<size_t>(elements) * sizeof(int32_t);
}

void Variable::clear()
{
    // Values are zeroed over the whole capacity, while count and the storage itself are kept.
    inlineValue = 0;
    if (ints != nullptr)
        std::fill(ints.get(), ints.get() + storageElements, 0);
    if (texts != nullptr)
        std::memset(texts.get(), 0, static_cast<size_t>(storageElements) * kStringBytes);
}
