#pragma once

#include <string>

// Captures everything the engine prints through its debug text channel while it is alive.
class CapturedText
{
public:
    CapturedText();
    ~CapturedText();
    CapturedText(const CapturedText&) = delete;
    CapturedText& operator=(const CapturedText&) = delete;

    const std::string& text() const { return captured; }
    bool contains(const std::string& part) const { return captured.find(part) != std::string::npos; }
    void clear() { captured.clear(); }

private:
    static void append(void* self, const char* text);
    std::string captured;
};

#include <vector>

class Module;

// Every type name the module factory creates, in the order its families are checked.
const std::vector<std::string>& allModuleTypeNames();

// Writes a non-default value into every writable row of module (numbers inside their ranges, texts
// with characters that need escapes, three elements into every number list).
void fillEveryRow(Module* module);

// Full text of an instrument that holds a module of every type the factory knows, with every
// writable row set away from its default.
std::string largeInstrumentText();
