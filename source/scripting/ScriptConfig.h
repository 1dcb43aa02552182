#pragma once

#include <cstddef>
#include <cstdint>

// Fixed sizes and limits of the script language, its machine and its event engine.
namespace ScriptConfig
{
// Machine
static constexpr int kStackEntries = 16;          // entry 0 is never used: at most 15 values
static constexpr int kStringBytes = 128;          // one text element: 126 characters, terminator, spare
static constexpr int kMaxStringLength = 126;
static constexpr int kMaxArrayElements = 1000000;
static constexpr int kMaxJumpsPerRun = 1000000;
// Array storage one script may hold in all (a string array of 1,000,000 elements takes 128 MB).
static constexpr size_t kMaxArrayBytes = size_t(256) << 20;

// Compiler
static constexpr int kNumCallbackTypes = 12;
static constexpr int kMaxBlockDepth = 64;
static constexpr int kMaxInlineDepth = 64;

// Event engine
static constexpr int kEventPoolSize = 512;
static constexpr int kPolyIdInInit = 512;         // the spare slot used outside note callbacks
static constexpr int kPgsKeyElements = 256;
} // namespace ScriptConfig

// The units scripts count in, and their factors to the units of event records and voices.
namespace ScriptUnits
{
static constexpr double kMicrosecondsPerSecond = 1e6;
static constexpr double kSecondsPerMicrosecond = 1e-6;
static constexpr double kMicrosecondsPerMinute = 6e7;
static constexpr double kTicksPerBeat = 960.0;
static constexpr float kSemitonesPerOctave = 12.0f;
// Event parameters 1-8 reach the modulation as millionths.
static constexpr double kModParameterUnit = 1e-6;
// Pan: -1000 .. 1000 is the record's -0.5 .. 0.5.
static constexpr double kPanPerUnit = 0.0005;
static constexpr float kUnitsPerPan = 2000.0f;
// Tune in millicents; the record's tune is in octaves.
static constexpr double kOctavesPerMillicent = 8.3333333e-7;
static constexpr double kMillicentsPerOctave = 1200000.0;
// Volume in millidecibels; the record's volume is a gain: gain = e^(millidecibels x ln 10 / 20000).
static constexpr double kLogGainPerMillidecibel = 0.0001151293;
static constexpr double kMillidecibelsPerLogGain = 8685.886;
// A fade over T microseconds moves a voice's gain by this / (T x sample rate) every 64-sample step.
static constexpr float kFadeRateMicroseconds = 6.4e7f;
} // namespace ScriptUnits

// Callback type codes: the type of an event record and the callback it runs ($NI_CALLBACK_TYPE).
enum CallbackType : int32_t
{
    CB_INIT = 0,
    CB_NOTE = 1,
    CB_RELEASE = 2,
    CB_CONTROLLER = 3,
    CB_LISTENER = 4,
    CB_RPN = 5,
    CB_NRPN = 6,
    CB_PGS_CHANGED = 7,
    CB_IO_CHANGED = 8,
    CB_MAPPING_CHANGED = 9,
    CB_POLY_AT = 10,
    CB_UI_CONTROL = 11
};

static_assert(CB_UI_CONTROL + 1 == ScriptConfig::kNumCallbackTypes, "one entry per callback type");
