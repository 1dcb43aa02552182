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
