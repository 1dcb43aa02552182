#pragma once

#include "scripting/ScriptConfig.h"
#include "scripting/Variable.h"

#include <map>
#include <memory>
#include <string>

// Values shared by every script of an instrument under a key name: the first use of a key creates an
// integer array of 256 elements that all scripts see; a key may also hold a text.
class PgsKeys
{
public:
    struct Key
    {
        Variable values;
        bool isText = false;
        char text[ScriptConfig::kStringBytes] = {};
    };

    // The shared array of the key, created on first use (message thread: compile time).
    Variable* variableFor(const std::string& name);
    // The key whose array is `variable`, or nullptr.
    Key* keyOf(const Variable* variable);
    int size() const { return static_cast<int>(keys.size()); }

private:
    std::map<std::string, std::unique_ptr<Key>> keys;
};
