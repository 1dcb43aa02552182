#pragma once

#include "PluginProcessorQE.h"

#include <memory>

// The product: RH-FUNX. Owns the preset manager and makes the editor; keeps the last one-shot key
// that the phrase keyboard shows.
class RoduvazAudioProcessor : public PluginProcessorQE
{
public:
    // instrumentText: see PluginProcessorQE (tests and tools load an instrument description this way).
    explicit RoduvazAudioProcessor(const juce::String& instrument = {});
    // A content file opened by the caller (tools that render a given content file); taken over.
    explicit RoduvazAudioProcessor(QuarnEngine::IBlobAccess* content);
    ~RoduvazAudioProcessor() override;

    bool hasEditor() const override { return true; }
    // Defined beside the editor (ui/RoduvazEditor.cpp): the plug-in does not include the editor.
    juce::AudioProcessorEditor* createEditor() override;

    juce::DynamicObject::Ptr getPluginSpecificStateData() override;
    void processPluginSpecificStateData(juce::DynamicObject* data) override;
    // A state from before the sounds had outputs of their own keeps every sound in the main mix.
    void hostStateRestored(const juce::StringArray& keys) override;
    void triggerMidiFromUI(int status, int data1, int data2) override;

    // A processor of its own on the same content with this one's state, for playing something offline
    // while this one plays on (the editor's phrase drag-out records on it). Null, with a message in
    // error, when the content cannot be opened again. Message thread.
    std::unique_ptr<RoduvazAudioProcessor> createOfflineCopy(juce::String& error);

    int getLastOneShotKeyPressed() const { return lastOneShotKey.load(std::memory_order_relaxed); }
    void setLastOneShotKeyPressed(int key);

private:
    std::atomic<int> lastOneShotKey{PluginConfig::kFirstOneShotKey};
};
