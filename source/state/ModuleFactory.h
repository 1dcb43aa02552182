#pragma once

class Module;

// Creator of module types that the engine itself does not know; asked with (typeName, parent) for
// every name the built-in table does not create.
class CustomModuleFactory
{
public:
    virtual ~CustomModuleFactory() = default;
    virtual Module* create(const char* typeName, Module* parent) = 0;
};

namespace ModuleFactory
{
// Creates a module of the named type with the given parent. When listIndex >= 0 and a parent is
// given, the new module is appended to the parent's list row listIndex. Unknown names yield nullptr.
Module* create(const char* typeName, Module* parent, int listIndex);
} // namespace ModuleFactory

// Registers the one fallback creator (nullptr removes it). Not owned.
void setCustomModuleFactory(CustomModuleFactory* factory);
CustomModuleFactory* getCustomModuleFactory();
