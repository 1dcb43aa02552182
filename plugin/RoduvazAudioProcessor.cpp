/*
 * Builds the processor on top of PluginProcessorQE. Each constructor creates and initializes the
 * program manager before notifications start, and the destructor stops notifications before
 * deleting it. The last one-shot key travels through the plug-in-specific state, and only a whole
 * number in the one-shot key range is taken back. A restored host state that lacks a sound's
 * output parameter sends that sound to the main mix. An offline copy is rebuilt from the same
 * instrument text or content file and then given this processor's state.
 */
#include "RoduvazAudioProcessor.h"

#include "ProgramManager.h"
#include "QEBlobFileReader.h"

#include <cmath>

namespace
{
const char* const kLastOneShotKey = "Last_One_Shot_Key_Pressed";
const char* const kOutputKey = "output";
}

RoduvazAudioProcessor::RoduvazAudioProcessor(const juce::String& instrument) : PluginProcessorQE(nullptr, instrument)
{
    // startNotifications comes last, after the manager exists and has scanned, because the
    // notification timer acts through the program manager.
    programManager = new ProgramManager(this);
    programManager->initialize();
    startNotifications();
}

RoduvazAudioProcessor::RoduvazAudioProcessor(QuarnEngine::IBlobAccess* content) : PluginProcessorQE(content)
{
    programManager = new ProgramManager(this);
    programManager->initialize();
    startNotifications();
}

RoduvazAudioProcessor::~RoduvazAudioProcessor()
{
    // The notification timer acts on program changes through the program manager.
    stopNotifications();
    delete programManager;
    programManager = nullptr;
}

juce::DynamicObject::Ptr RoduvazAudioProcessor::getPluginSpecificStateData()
{
    juce::DynamicObject::Ptr data = new juce::DynamicObject();
    data->setProperty(kLastOneShotKey, getLastOneShotKeyPressed());
    return data;
}

void RoduvazAudioProcessor::processPluginSpecificStateData(juce::DynamicObject* data)
{
    // Any numeric kind of var is accepted. Anything else, including a missing property, leaves the
    // stored key as it was.
    const juce::var& key = data->getProperty(kLastOneShotKey);
    if (!(key.isInt() || key.isInt64() || key.isDouble()))
        return;
    const double value = static_cast<double>(key);
    // Only whole values inside the inclusive one-shot range are stored: 40.0 becomes 40, while
    // 40.5 or a value below kFirstOneShotKey is ignored.
    if (value == std::floor(value) && value >= PluginConfig::kFirstOneShotKey && value <= PluginConfig::kLastOneShotKey)
        setLastOneShotKeyPressed(static_cast<int>(value));
}

void RoduvazAudioProcessor::hostStateRestored(const juce::StringArray& keys)
{
    // Sound n's output is the parameter "output"n; its first step, "Main", is the main mix.
    for (int sound = 1; sound <= PluginConfig::kLastOneShotKey - PluginConfig::kFirstOneShotKey + 1; ++sound)
    {
        const juce::String key = kOutputKey + juce::String(sound);
        // Only outputs missing from the restored keys are reset; outputs the state held keep their
        // restored values. A null parameter is skipped.
        DSPParameter* output = keys.contains(key) ? nullptr : getDSPParameter(getParameterIndex(key));
        if (output == nullptr)
            continue;
        // Automatable outputs use the setter that notifies the host, so the host sees the new
        // value; the others are only set on the parameter.
        if (output->automatable)
            output->setOwnValueNotifyingHost(0.0f);
        else
            output->setOwnValue(0.0f);
    }
}

std::unique_ptr<RoduvazAudioProcessor> RoduvazAudioProcessor::createOfflineCopy(juce::String& error)
{
    std::unique_ptr<RoduvazAudioProcessor> copy;
    // Instrument text takes precedence. Without it, the loaded content file is opened again with a
    // reader of its own.
    if (getInstrumentText().isNotEmpty())
        copy = std::make_unique<RoduvazAudioProcessor>(getInstrumentText());
    else
    {
        auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
        if (getLoadedContentPath().isEmpty() || !reader->setPath(getLoadedContentPath().toStdString()))
        {
            error = "the content file " + getLoadedContentPath().quoted() + " cannot be opened";
            return nullptr;
        }
        // The new processor takes the reader over. When opening fails, the unique_ptr still owns
        // the reader and destroys it.
        copy = std::make_unique<RoduvazAudioProcessor>(reader.release());
    }
    // Parameters are created before the instrument check and before the state is applied, in the
    // same order as createPluginFilter.
    copy->initializeAllParameters();
    if (copy->getEngine().getInstrument() == nullptr)
    {
        error = "the content holds no instrument";
        return nullptr;
    }
    juce::MemoryBlock state;
    // The copy receives this processor's serialized state, so it has the same preset and parameter
    // values.
    getStateInformation(state);
    copy->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    return copy;
}

void RoduvazAudioProcessor::setLastOneShotKeyPressed(int key)
{
    lastOneShotKey.store(key, std::memory_order_relaxed);
}

void RoduvazAudioProcessor::triggerMidiFromUI(int status, int data1, int data2)
{
    // Data bytes are masked to 7 bits as MIDI data bytes require; the status is only narrowed to a
    // byte.
    const unsigned char bytes[3] = {static_cast<unsigned char>(status), static_cast<unsigned char>(data1 & 0x7F),
                                    static_cast<unsigned char>(data2 & 0x7F)};
    sendToEngine(bytes);
}

// The factory the plug-in wrappers call.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new RoduvazAudioProcessor();
    processor->initializeAllParameters();
    return processor;
}
