/*
 * Implements the host-facing side of a plug-in parameter. The normalised value lives in the atomic
 * currentValue. Host writes arrive through setValue, which drops an echo of the last value told to
 * the host. Every other write lands in setOwnValue, which clamps, stores and runs the
 * value-changed callback. Text conversion maps 0..1 either to a step name or to minValue..maxValue
 * plus the unit label, and back again. DSPParameterQE sends value and text reads to an engine
 * parameter while one is set, counting each read in the engine users.
 */
#include "DSPParameter.h"

#include "QEParameter.h"

#include <cmath>

DSPParameter::DSPParameter(IProcessorState* processor_, const juce::String& key_,
                           std::function<void(DSPParameter*)> valueChanged_)
    : juce::AudioProcessorParameterWithID(juce::ParameterID(key_, 1), key_), key(key_), processor(processor_),
      valueChanged(std::move(valueChanged_))
{
}

juce::StringArray DSPParameter::getAllValueStrings() const
{
    juce::StringArray texts;
    if (!isDiscrete())
        return texts;
    // Each step gets the text of step/(resolution-1). For example, resolution 3 gives the texts
    // for 0, 0.5 and 1. isDiscrete guarantees resolution >= 2, so the divisor is never zero.
    for (int step = 0; step < resolution; ++step)
        texts.add(getText(static_cast<float>(step) / static_cast<float>(resolution - 1), 1000));
    return texts;
}

float DSPParameter::getValue() const
{
    return currentValue.load(std::memory_order_relaxed);
}

void DSPParameter::setValue(float v)
{
    const float reported = reportedValue.load(std::memory_order_relaxed);
    // The write is passed over only while a newer own value is still waiting to be told. For
    // example, with reported 0.4 and current 0.6, a host write of 0.4 is skipped. Before any
    // report, reportedValue is NaN, so it equals nothing and every write passes.
    if (v == reported && getCurrentValue() != reported)
        return;
    setOwnValue(v);
}

void DSPParameter::markReported(float value)
{
    // Both values are set together, so the echo check in setValue sees current == reported and
    // stops skipping.
    reportedValue.store(value, std::memory_order_relaxed);
    currentValue.store(value, std::memory_order_relaxed);
}

void DSPParameter::setOwnValue(float v)
{
    // Hosts and stored states may hand over anything: NaN changes nothing, the rest is held to 0..1.
    if (std::isnan(v))
        return;
    v = juce::jlimit(0.0f, 1.0f, v);
    // getValue is virtual, so for DSPParameterQE this compares against the engine's value. When
    // the values are equal, neither the store nor the callback runs.
    if (v == getValue())
        return;
    currentValue.store(v, std::memory_order_relaxed);
    if (valueChanged)
        valueChanged(this);
}

juce::String DSPParameter::getText(float value, int maximumLength) const
{
    return getText(value).substring(0, maximumLength > 0 ? maximumLength : 1000);
}

juce::String DSPParameter::getText(float v) const
{
    if (!stepNames.empty())
    {
        // The value is rounded to the nearest step. For example, resolution 3 and v 0.5 give
        // 2*0.5+0.5 = 1.5, which becomes step 1. An index outside stepNames gives an empty string.
        const int i = static_cast<int>((resolution - 1) * v + 0.5f);
        return i >= 0 && i < static_cast<int>(stepNames.size()) ? stepNames[static_cast<size_t>(i)] : juce::String();
    }
    // The real value is formatted with two decimals. For example, min 20, max 20000 and v 0.5 give
    // "10010.00".
    juce::String text(minValue + (maxValue - minValue) * v, 2);
    if (label.isNotEmpty())
        text << " " << label;
    return text;
}

juce::String DSPParameter::getPersistentStepName(int) const
{
    return {};
}

float DSPParameter::getValueForText(const juce::String& text) const
{
    for (size_t i = 0; i < stepNames.size(); ++i)
        if (stepNames[i] == text)
            return stepNames.size() > 1 ? static_cast<float>(i) / static_cast<float>(stepNames.size() - 1) : 0.0f;
    // A matching step name wins; with a single name the result is 0. Any other text is parsed as a
    // number: values up to 1 are taken as already normalised, and larger values as real units. So
    // "0.5" means 0.5 normalised even for a 0..100 range.
    const float x = text.getFloatValue();
    if (!std::isfinite(x))
        return 0.0f;
    if (x <= 1.0f)
        return x;
    return maxValue > minValue ? (x - minValue) / (maxValue - minValue) : 0.0f;
}

float DSPParameter::currentUIValue() const
{
    return minValue + (maxValue - minValue) * getCurrentValue();
}

float DSPParameter::calculateDSPValue(float realValue) const
{
    // This inverts currentUIValue without clamping, and gives 0 for an empty or reversed range.
    return maxValue > minValue ? (realValue - minValue) / (maxValue - minValue) : 0.0f;
}

int DSPParameter::getParamIndexFromAllSources() const
{
    // The host's index is used first; otherwise the processor is asked by key. Without a processor
    // the result is -1.
    const int hostIndex = getParameterIndex();
    if (hostIndex >= 0)
        return hostIndex;
    return processor != nullptr ? processor->getParameterIndex(key) : -1;
}

float DSPParameterQE::getValue() const
{
    // The engine use is counted before the pointer is loaded, so an engine swapped out meanwhile
    // is not destroyed until this read returns.
    const EngineUse use(engineUsers);
    const QuarnEngine::QEParameter* p = engineParameter.load();
    return p != nullptr ? p->getValue() : DSPParameter::getValue();
}

juce::String DSPParameterQE::getText(float value) const
{
    const EngineUse use(engineUsers);
    const QuarnEngine::QEParameter* p = engineParameter.load();
    return p != nullptr ? juce::String(p->getText(value)) : DSPParameter::getText(value);
}

juce::String DSPParameterQE::getPersistentStepName(int step) const
{
    const EngineUse use(engineUsers);
    const QuarnEngine::QEParameter* p = engineParameter.load();
    // With no engine, the result is an empty name, the same as the base class gives.
    return p != nullptr ? juce::String(p->getPersistentStepName(step)) : juce::String();
}
