/*
 * Maps key names to shared integer arrays. variableFor returns the existing array or creates one
 * with kPgsKeyElements elements, and keyOf finds the Key that holds a given array by comparing
 * addresses. Because each Key lives behind a unique_ptr, its array keeps its address as the map
 * grows.
 */
#include "scripting/PgsKeys.h"

Variable* PgsKeys::variableFor(const std::string& name)
{
    auto found = keys.find(name);
    if (found != keys.end())
        return &found->second->values;
    auto key = std::make_unique<Key>();
    key->values.name = name;
    key->values.kind = Variable::IntegerArray;
    key->values.allocate(ScriptConfig::kPgsKeyElements);
    Variable* variable = &key->values;
    keys.emplace(name, std::move(key));
    return variable;
}

PgsKeys::Key* PgsKeys::keyOf(const Variable* variable)
{
    for (auto& entry : keys)
        if (&entry.second->values == variable)
            return entry.second.get();
    return nullptr;
}
