#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Module;
class Script;
class Zone;
struct Variable;

// A value a script offers to the outside: declared with a ui_ or prop_ built-in, it becomes a
// parameter row of its script (row uiId + 4), which the host, presets and controller assignments see
// and change. Its value lives in its variable.
struct UIControl
{
    enum Kind
    {
        Switch = 0,
        Decibel = 1,
        Linear = 2,
        Menu = 3,
        Label = 4,
        Exponential = 5,
        Squared = 6,
        LevelMeter = 7,
        TextEdit = 8,
        Waveform = 9
    };
    enum Style
    {
        Button = 1,
        DisplayOrLabel = 2,
        Knob = 3,
        Meter = 5,
        MenuStyle = 6,
        Slider = 7,
        SwitchStyle = 8,
        Table = 9,
        ValueEdit = 10,
        TextEditStyle = 11,
        WaveformStyle = 12
    };
    // setBy flags
    static constexpr int32_t kDisplayOnly = 8;
    static constexpr int32_t kHostVisible = 0x20;
    static constexpr int32_t kInHostState = 0x10;
    static constexpr int32_t kInPresets = 4;
    static constexpr int32_t kDefaultSetBy = 0x36;

    Module* meterModule = nullptr; // bound through MeterSource::bindMeter
    std::unique_ptr<double[]> values; // level meter values, one per element (at least one)
    int32_t valueCount = 0;
    int32_t kind = Switch;
    int32_t style = 0;
    std::string name;
    std::string text;
    std::string automationName;
    std::string helpText;
    std::string valueStrings;
    std::string unitText;
    std::string groupText;
    int32_t min = 0;
    int32_t max = 1;
    int32_t ratio = 1;
    int32_t defaultValue = 0;
    int32_t curveLow = 0;
    int32_t curveHigh = 0;
    bool mouseEnabled = true;
    bool visible = true;
    int32_t midiCC = -1;
    int32_t setBy = kDefaultSetBy;
    Variable* variable = nullptr;
    int32_t uiId = 0;
    double normalized = 0;
    int32_t callbackEntry = 0;
    std::atomic<uint32_t> changeCount{0};
    uint32_t changeSeen = 0;
    bool dbMeter = false;
    int32_t meterHistory = 0;
    // The zone a waveform control shows. The zone keeps a list of the controls that show it and clears
    // their pointers when it goes; showZone keeps both sides in step.
    Zone* zone = nullptr;
    UIControl* nextOnZone = nullptr;
    Script* script = nullptr;
    uint32_t displayCount = 1;
    std::vector<std::pair<int32_t, std::string>> menuItems;
    bool hasUnit = false;
    // The text a string row points at: the variable's text buffer (label, text edit) or the
    // waveform slot.
    char* textPointer = nullptr;
    char waveformSlot[8] = {};

    UIControl() = default;
    // A control lets go of the zone it shows and of the module whose meter it shows (MeterSource).
    ~UIControl();
    UIControl(const UIControl&) = delete;
    UIControl& operator=(const UIControl&) = delete;

    // Shows another zone (or none).
    void showZone(Zone* shown);

    // Normalised position of value in min..max (0 when min = max).
    double normalizedOf(int32_t value) const
    {
        return max != min ? (static_cast<double>(value) - min) / (static_cast<double>(max) - min) : 0.0;
    }
};
