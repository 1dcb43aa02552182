#pragma once

// Fixed sizes of the plug-in layer. Tables that the audio thread touches are sized once, so that
// nothing on the audio path ever allocates or moves.
namespace PluginConfig
{
// Plug-in parameters that the change set and the MIDI-learn tables can name (the engine offers at
// most 1023 script controls).
static constexpr int kMaxParameters = 2048;
static constexpr int kNumControllers = 128;
// How often the message thread delivers notifications that the audio thread raised.
static constexpr int kNotifyIntervalMs = 30;
// The first and last key of the product's one-shot sounds.
static constexpr int kFirstOneShotKey = 36;
static constexpr int kLastOneShotKey = 51;
// The output busses: the main stereo output ("Output", the engine's output 1) and, but in the
// Standalone, optional stereo outputs for hosts that mix each drum on a channel of its own (engine
// outputs 2 and up, in this order). Hosts enable them as they enable any extra bus; the content decides
// what plays into which.
static constexpr const char* kMainOutputName = "Output";
static constexpr const char* kExtraOutputNames[] = {"Kick", "Snare", "Hats", "Toms", "Cymbals", "Percussion", "Ambience"};
static constexpr int kMaxOutputs = 1 + static_cast<int>(sizeof(kExtraOutputNames) / sizeof(kExtraOutputNames[0]));
static constexpr int kChannelsPerOutput = 2;
} // namespace PluginConfig
