/*
 * Presents script control rows as normalised 0..1 parameters. Each constructor records where its
 * row lives: a bare row and value pair, or a module plus row number, or nothing at all. describe()
 * copies the name, unit, range, default and step names once. Value reads go back to the row on
 * every call through row() and value(), and fall back to the cached currentValue when there is no
 * row. setValue only updates currentValue and runs the change function. Text conversion maps
 * normalised values back onto the row's units and uses the row's own formatting.
 */
#include "QEParameter.h"

#include "QEPub.h"
#include "state/Module.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace QuarnEngine
{
namespace
{
// The row's own text of a stored value (the display kinds of the row decide the form).
std::string rowText(const Param& p, double stored)
{
    // The row formats into this fixed buffer, and the result is copied into the returned string.
    char text[512];
    p.valueToString(text, stored);
    return text;
}

float normalizedOf(double v, double min, double max)
{
    // Example: v 5 in 0..10 gives 0.5. Equal bounds give 0 instead of dividing by zero.
    return max != min ? static_cast<float>((v - min) / (max - min)) : 0.0f;
}
} // namespace

QEParameter::QEParameter(const Param* row_, const ParamValue* value_, ChangeFunction change_, const char* givenName)
    : change(std::move(change_)), sourceRow(row_), sourceValue(value_)
{
    if (sourceRow != nullptr)
        describe(*sourceRow, givenName);
}

QEParameter::QEParameter(Module* module, int rowIndex, ChangeFunction change_, const char* givenName)
    : change(std::move(change_)), sourceModule(module), sourceRowIndex(rowIndex)
{
    // row() checks the index against the module's current table, so describe is skipped for an
    // index out of range and all description fields keep their defaults.
    if (const Param* p = row())
        describe(*p, givenName);
}

QEParameter::QEParameter(ChangeFunction change_) : change(std::move(change_)) {}

const Param* QEParameter::row() const
{
    // The bounds are checked on every call because the module's table can change size between
    // calls.
    if (sourceModule != nullptr)
        return sourceRowIndex >= 0 && sourceRowIndex < sourceModule->getNumParameters()
                   ? &sourceModule->getParameterList()[sourceRowIndex]
                   : nullptr;
    return sourceRow;
}

const ParamValue* QEParameter::value() const
{
    if (sourceModule != nullptr)
        return row() != nullptr ? &sourceModule->getParameterValues()[sourceRowIndex] : nullptr;
    return sourceValue;
}

void QEParameter::describe(const Param& p, const char* givenName)
{
    key = QEPub::parameterKey(p.name);
    // A non-empty given name wins over the row's name. Underscores then become spaces, so
    // "filter_cutoff" reads "filter cutoff".
    name = givenName != nullptr && givenName[0] != 0 ? givenName : (p.name != nullptr ? p.name : "");
    std::replace(name.begin(), name.end(), '_', ' ');
    unit = p.unit != nullptr ? p.unit : "";
    minValue = static_cast<float>(p.min);
    maxValue = static_cast<float>(p.max);
    // Integer rows count their steps inclusively: min 0 and max 4 give resolution 5. Other rows
    // get 0, which getNumSteps reports as continuous.
    resolution = p.type == Param::Integer ? static_cast<int>(p.max - p.min) + 1 : 0;
    // Every numeric row carries the default its owner set (a script's set_knob_defval): normalized rows
    // as stored, integer and real rows mapped onto 0..1 like their live values.
    if (p.type == Param::Normalized)
        defaultValue = static_cast<float>(p.def);
    else if ((p.type == Param::Integer || p.type == Param::Real) && p.max != p.min)
        defaultValue = static_cast<float>(std::clamp((p.def - p.min) / (p.max - p.min), 0.0, 1.0));
    else
        defaultValue = 0.0f;
    // getValue reads the row again, so this is the row's live value at construction time, not the
    // default.
    currentValue = getValue();
    if (p.type == Param::Normalized
        && (p.min == p.max || p.display == Param::kDisplaySquared || p.display == Param::kDisplayVolume
            || p.display == Param::kDisplayTime || p.display == Param::kDisplayFrequency))
    {
        // Normalised rows with an empty range or one of these display forms present a 0..1 range.
        // Other rows keep their own units for min and max.
        minValue = 0;
        maxValue = 1;
    }
    else if (p.min > p.max)
    {
        // The reversed range is only flagged; min and max stay as the row gives them.
        inverted = true;
    }
    // Example: range 0..10 with default 0.5 gives initValue 5.
    initValue = minValue + (maxValue - minValue) * defaultValue;
    stepNames.clear();
    if (p.type == Param::Integer && p.optionCount() > 0)
    {
        // There is one name per integer step, counting up from min. The loop stops at the first
        // missing option, so stepNames can be shorter than resolution.
        for (int k = 0; k < resolution; ++k)
        {
            int length = 0;
            const char* option = p.intToValueString(static_cast<int>(p.min) + k, length);
            if (option == nullptr)
                break;
            stepNames.emplace_back(option, static_cast<size_t>(length));
        }
    }
}

// ---- Values -------------------------------------------------------------------------------------------

float QEParameter::getValue() const
{
    return getValueElement(0);
}

float QEParameter::getValueElement(int i) const
{
    const Param* p = row();
    const ParamValue* v = value();
    if (p == nullptr || v == nullptr || v->data == nullptr || i < 0 || i >= std::max(p->count, 1) || i >= std::max(v->count, 1))
        return i == 0 && p == nullptr ? currentValue : kNoElement;
    switch (p->type)
    {
    case Param::Normalized:
        return static_cast<float>(static_cast<const double*>(v->data)[i]);
    case Param::Real:
        return normalizedOf(static_cast<const double*>(v->data)[i], p->min, p->max);
    case Param::Integer:
        // Integer rows store int32 values. Example: 3 in 0..4 gives 0.75.
        return normalizedOf(static_cast<const int32_t*>(v->data)[i], p->min, p->max);
    default:
        return 0.0f;
    }
}

std::string QEParameter::getStringValue() const
{
    const Param* p = row();
    const ParamValue* v = value();
    if (p == nullptr || v == nullptr || p->type != Param::String || v->data == nullptr)
        return std::string();
    // For string rows, data points to a char pointer.
    const char* text = *static_cast<char* const*>(v->data);
    return text != nullptr ? text : "";
}

void QEParameter::setValue(float v)
{
    if (std::isnan(v))
        return;
    // Equal values return early, so repeating the same value never runs the change function.
    v = std::clamp(v, 0.0f, 1.0f);
    if (v == currentValue)
        return;
    currentValue = v;
    if (change)
        change(this);
}

void QEParameter::setUIValue(float x)
{
    setValue(calculateDSPValue(x));
}

float QEParameter::currentUIValue() const
{
    // Example: range 20..200 with current 0.5 gives 110.
    return minValue + (maxValue - minValue) * currentValue;
}

float QEParameter::calculateDSPValue(float x) const
{
    // This is the inverse of currentUIValue. It returns 0 when min is not below max, which
    // includes inverted ranges.
    return minValue < maxValue ? (x - minValue) / (maxValue - minValue) : 0.0f;
}

std::string QEParameter::getText(float v) const
{
    const Param* p = row();
    if (p == nullptr)
    {
        // A row was expected but is gone, so this returns empty text rather than falling back to
        // the step names.
        if (sourceModule != nullptr || sourceRow != nullptr)
            return std::string();
        if (stepNames.empty() || !std::isfinite(v))
            return std::string();
        // Row-less parameters choose a step from v times maxValue. With maxValue 3, v 0.66 gives
        // 1.98, which rounds to step 2.
        long k = std::lround(static_cast<double>(v) * maxValue);
        return k >= 0 && k < static_cast<long>(stepNames.size()) ? stepNames[static_cast<size_t>(k)] : std::string();
    }
    if (!std::isfinite(v))
        return std::string();
    switch (p->type)
    {
    case Param::Integer:
        // The value is rounded to the nearest step. Example: range 0..4 with v 0.6 gives 2.4,
        // which rounds to 2, and that value is formatted.
        return rowText(*p, p->min + std::round((p->max - p->min) * static_cast<double>(v)));
    case Param::Normalized:
        return rowText(*p, v);
    case Param::Real:
        // Real rows keep their own units; the normalised value is mapped onto the row first.
        return rowText(*p, p->min + (p->max - p->min) * static_cast<double>(v));
    default:
        return std::string();
    }
}

std::string QEParameter::getText(float v, int maxLength) const
{
    std::string text = getText(v);
    // A maxLength of zero or less falls back to a limit of 1000 characters.
    size_t limit = maxLength > 0 ? static_cast<size_t>(maxLength) : 1000;
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

float QEParameter::getValueForText(const std::string& text) const
{
    // An exact step-name match wins first. With five names, the third (k 2) gives 0.5.
    for (size_t k = 0; k < stepNames.size(); ++k)
        if (stepNames[k] == text)
            return stepNames.size() > 1 ? static_cast<float>(k) / static_cast<float>(stepNames.size() - 1) : 0.0f;
    const char* start = text.c_str();
    char* end = nullptr;
    double x = std::strtod(start, &end);
    if (end == start || !std::isfinite(x))
        x = 0;
    // Numbers up to 1 are taken as already normalised. Larger numbers are read in UI units: "110"
    // in range 20..200 gives 0.5. Text that does not parse counts as 0.
    if (x <= 1)
        return static_cast<float>(x);
    return minValue < maxValue ? static_cast<float>((x - minValue) / (maxValue - minValue)) : 0.0f;
}

std::string QEParameter::getPersistentStepName(int k) const
{
    const Param* p = row();
    if (p == nullptr)
    {
        if (sourceModule != nullptr || sourceRow != nullptr)
            return std::string();
        return k >= 0 && k < static_cast<int>(stepNames.size()) ? stepNames[static_cast<size_t>(k)] : std::string();
    }
    if (p->type != Param::Integer || p->optionCount() == 0)
        return std::string();
    int valueOfStep = 0;
    // A negative k asks for the name of the row's current integer value.
    if (k < 0)
    {
        const ParamValue* v = value();
        if (v == nullptr || v->data == nullptr)
            return std::string();
        valueOfStep = *static_cast<const int32_t*>(v->data);
    }
    else
    {
        // Step k counts from the row's min.
        valueOfStep = static_cast<int>(p->min) + k;
    }
    int length = 0;
    const char* option = p->intToValueString(valueOfStep, length);
    return option != nullptr ? std::string(option, static_cast<size_t>(length)) : std::string();
}

// ---- Description --------------------------------------------------------------------------------------

std::string QEParameter::getName(int maxLength) const
{
    // The name is truncated only when the limit is positive.
    return maxLength > 0 && name.size() > static_cast<size_t>(maxLength) ? name.substr(0, static_cast<size_t>(maxLength)) : name;
}

int QEParameter::getNumElements() const
{
    const Param* p = row();
    // Row-less parameters, and those whose module has lost the row, report one element.
    return p != nullptr ? p->count : 1;
}

void QEParameter::setDefaultValue(float v)
{
    defaultValue = v;
    currentValue = v;
}

void QEParameter::setFromQEParameter(const QEParameter& other)
{
    // Source bindings, key, name, unit and category are not copied, and the change function does
    // not run.
    minValue = other.minValue;
    maxValue = other.maxValue;
    resolution = other.resolution;
    initValue = other.initValue;
    currentValue = other.currentValue;
    defaultValue = other.defaultValue;
    inverted = other.inverted;
    stepNames = other.stepNames;
}

// ---- Engine to host -----------------------------------------------------------------------------------

void QEParameterChangeCallback::parameterChanged(Module* module, int row)
{
    // The owner maps the module and row onto its parameter and notifies the listener.
    owner.engineParameterChanged(module, row);
}
} // namespace QuarnEngine
