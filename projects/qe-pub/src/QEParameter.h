#pragma once

#include "state/Instrument.h"
#include "state/Param.h"

#include <functional>
#include <string>
#include <vector>

namespace QuarnEngine
{
// One engine parameter as the plug-in sees it: a script control row presented as a normalised 0..1
// value with a key, a name, a range, step names, a unit and a text form, plus the flags that decide
// host visibility, automation and where the value is saved.
//
// A parameter made by the facade reads its row through the script module and row number, so that a
// row table rebuilt by the script is never read through a stale pointer; one made from a bare row
// reads the row and value it was given (they must outlive it).
//
// Threads: setValue and the value reads may run on the audio thread (host automation); they neither
// allocate nor lock. Texts are for the message thread.
class QEParameter
{
public:
    using ChangeFunction = std::function<void(QEParameter*)>;

    static constexpr float kNoElement = -4711.0f;
    static constexpr int kContinuousSteps = 2147483647;

    QEParameter(const Param* row, const ParamValue* value, ChangeFunction change, const char* name);
    // A parameter of a module's row, read through the module at every access.
    QEParameter(Module* module, int row, ChangeFunction change, const char* name);
    // A parameter without a row: persistence 7, no range; everything else comes through the setters.
    explicit QEParameter(ChangeFunction change);

    // ---- Values -----------------------------------------------------------------------------------
    // The live value, normalised.
    float getValue() const;
    // Element i of an array row, normalised; kNoElement for an index outside the row.
    float getValueElement(int i) const;
    std::string getStringValue() const;
    // Takes v (held to 0..1; NaN is refused) as the current value and runs the change function when it
    // differs from the current value.
    void setValue(float v);
    void setUIValue(float x);
    float currentUIValue() const;
    float calculateDSPValue(float x) const;
    float getCurrentValue() const { return currentValue; }

    std::string getText(float v) const;
    std::string getText(float v, int maxLength) const;
    std::string getText() const { return getText(currentValue); }
    float getValueForText(const std::string& text) const;
    std::string getPersistentStepName(int k) const;

    // ---- Description ------------------------------------------------------------------------------
    const std::string& getKey() const { return key; }
    const std::string& getName() const { return name; }
    std::string getName(int maxLength) const;
    const std::string& getCategory() const { return category; }
    const std::string& getLabel() const { return unit; }
    const std::string& getUnit() const { return unit; }
    float getMinValue() const { return minValue; }
    float getMaxValue() const { return maxValue; }
    float getDefaultValue() const { return defaultValue; }
    float getInitValue() const { return initValue; }
    int getResolution() const { return resolution; }
    int getNumSteps() const { return resolution >= 1 && resolution <= 999 ? resolution : kContinuousSteps; }
    int getNumElements() const;
    int getPersistence() const { return persistence; }
    int getDefaultCC() const { return defaultCC; }
    int getIndex() const { return index; }
    const std::vector<std::string>& getStepNames() const { return stepNames; }
    bool isAutomatable() const { return automatable; }
    bool isInverted() const { return inverted; }

    void setKey(const std::string& text) { key = text; }
    void setName(const std::string& text) { name = text; }
    void setCategory(const std::string& text) { category = text; }
    void setUnit(const std::string& text) { unit = text; }
    void setMinValue(float v) { minValue = v; }
    void setMaxValue(float v) { maxValue = v; }
    void setResolution(int steps) { resolution = steps; }
    // Also becomes the current value.
    void setDefaultValue(float v);
    void setInitValue(float v) { initValue = v; }
    void setAutomatable(bool on) { automatable = on; }
    void setIndex(int i) { index = i; }
    void setPersistence(int flags) { persistence = flags; }
    void setDefaultCC(int cc) { defaultCC = cc; }
    void setStepNames(std::vector<std::string> names) { stepNames = std::move(names); }
    // Copies range, resolution, initial, current and default values, the inverted flag and the step
    // names.
    void setFromQEParameter(const QEParameter& other);

    // The row this parameter presents, or nullptr (no row, or the module's table no longer has it).
    const Param* row() const;

private:
    const ParamValue* value() const;
    void describe(const Param& p, const char* givenName);

    ChangeFunction change;
    const Param* sourceRow = nullptr;
    const ParamValue* sourceValue = nullptr;
    Module* sourceModule = nullptr;
    int sourceRowIndex = -1;

    std::string key;
    std::string name;
    std::string unit;
    std::string category;
    std::vector<std::string> stepNames;
    float minValue = 0;
    float maxValue = 0;
    int resolution = 0;
    float defaultValue = 0;
    float initValue = 0;
    float currentValue = 0;
    int index = 0;
    int persistence = 7;
    bool automatable = true;
    bool inverted = false;
    int defaultCC = -1;
};

// Told about engine parameters that changed inside the engine (MIDI controller assignments of the
// engine). Called on the thread that made the change, usually the render thread.
class QEParameterChangeListener
{
public:
    virtual ~QEParameterChangeListener() = default;
    virtual void parameterChanged(QEParameter* parameter) = 0;
};

class QEPub;

// The instrument's script parameter change callback: turns (module, row) of the engine-parameter
// script into its QEParameter and passes it to the listener.
class QEParameterChangeCallback : public ::ParameterChangeCallback
{
public:
    explicit QEParameterChangeCallback(QEPub& owner_) : owner(owner_) {}
    void parameterChanged(Module* module, int row) override;

private:
    QEPub& owner;
};
} // namespace QuarnEngine
