#include "Variable.h"

#include <algorithm>
#include <cstring>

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
    size_t length = strnlen(text, ScriptConfig::kMaxStringLength);
    std::memmove(slot, text, length);
    slot[length] = 0;
}

void Variable::allocate(int elements)
{
    elements = std::clamp(elements, 0, ScriptConfig::kMaxArrayElements);
    if (isString())
    {
        // A string array of no elements keeps one buffer and works as a string scalar.
        int buffers = std::max(elements, 1);
        texts.reset(new char[static_cast<size_t>(buffers) * kStringBytes]());
        if (elements == 0)
            kind = String;
        count = kind == String ? 1 : elements;
        return;
    }
    if (kind == Integer)
    {
        inlineValue = 0;
        count = 1;
        return;
    }
    ints.reset(elements > 0 ? new int32_t[static_cast<size_t>(elements)]() : nullptr);
    count = elements;
}

void Variable::clear()
{
    inlineValue = 0;
    if (ints != nullptr)
        std::fill(ints.get(), ints.get() + count, 0);
    if (texts != nullptr)
        std::memset(texts.get(), 0, static_cast<size_t>(std::max(count, 1)) * kStringBytes);
}
