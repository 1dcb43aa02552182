#pragma once

// Fixed sizes and timings of disk streaming.
namespace StreamConfig
{
// Pending voice stream requests the render thread can queue before further requests are dropped
// (a power of two). Two slots per voice leave plenty of room at the default voice counts.
static constexpr int kStreamQueueCapacity = 1024;
// How long the streaming thread sleeps when idle, and right after a render found requests pending.
static constexpr int kIdleSleepMicros = 10000;
static constexpr int kBusySleepMicros = 1000;
// Number of short sleeps granted after a render found requests pending.
static constexpr int kBusyWakeCount = 100;
// A loop this long or shorter stays whole in memory: its voices play the same frames on every pass,
// which would otherwise be streamed again for every voice on every pass.
static constexpr double kResidentLoopSeconds = 2.0;
// Kilobytes of preload data below which the megabyte figure still shows 1.
static constexpr long long kOneMegabyteInKilobytes = 1024;
} // namespace StreamConfig
