#pragma once

#include "scripting/ScriptConfig.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct Builtin;
struct UIControl;

// A script variable: an integer, an integer array, a string or a string array. Integers are 32-bit
// signed; every string element is a fixed 128-byte buffer holding at most 126 characters. Built-in
// variables of the event engine use the same record, marked as built-in.
struct Variable
{
    enum Kind : int32_t
    {
        Integer = 0,
        IntegerArray = 1,
        String = 2,
        StringArray = 3
    };

    std::string name;
    Kind kind = Integer;
    // The ui_/prop_ built-in that declared this variable as a control, or nullptr.
    const Builtin* declaredBy = nullptr;
    int32_t count = 1; // elements (1 for scalars)
    UIControl* control = nullptr;
    bool isConst = false;
    bool valueKnown = false; // a const whose value was fixed at compile time
    bool polyphonic = false;
    bool builtin = false;

    bool isString() const { return kind == String || kind == StringArray; }
    bool isArray() const { return kind == IntegerArray || kind == StringArray; }

    // Element i as an integer (a string element gives the code of its first character); 0 outside.
    int32_t intAt(int i) const;
    // Text of string element i ("" outside or for integer variables).
    const char* textAt(int i) const;
    // Mutable access; nullptr outside the storage.
    int32_t* intSlot(int i);
    char* textSlot(int i);
    // Writes text into string element i, cut to 126 characters.
    void setText(int i, const char* text);

    // Gives the variable `elements` zeroed elements of its kind (at least one 128-byte element for a
    // string; a string array of no elements becomes a string scalar). Sizes are clamped to
    // 0..1,000,000. Storage that is already large enough is reused; with mayGrow false nothing is
    // allocated and the count is limited to the storage there is (the audio thread's case).
    void allocate(int elements, bool mayGrow = true);
    // Makes sure storage for `elements` elements exists without changing the count or the values.
    void reserve(int elements);
    int capacity() const { return storageElements; }
    // Bytes of array storage held now, and the bytes storage for `elements` elements would take.
    size_t storageBytes() const;
    size_t bytesFor(int elements) const;
    void clear();

    int32_t inlineValue = 0;

private:
    std::unique_ptr<int32_t[]> ints;
    std::unique_ptr<char[]> texts;
    int storageElements = 0;
};
