#pragma once

#include "audio/LosslessAudio.h"

#include <cstdint>

namespace QuarnEngine
{
// Fixed facts and limits of the content file. The file is untrusted input: every size it states is
// checked against these limits (and against the file's size) before anything is allocated for it.
namespace ContentConfig
{
// The first four bytes of a content file: 67 45 B1 62.
static constexpr uint32_t kMagic = 0x62B14567u;
// Magic and table-of-contents length; the table follows at this offset.
static constexpr uint64_t kHeaderBytes = 8;
// Bytes of one sample index record on disk.
static constexpr uint64_t kSampleRecordBytes = 304;
// Bytes of a sample record's name field, its terminating zero included.
static constexpr int kSampleNameBytes = 252;

// Oldest content version this engine reads; each component is compared on its own.
static constexpr int kMinVersionMajor = 1;
static constexpr int kMinVersionMinor = 1;
static constexpr int kMinVersionPatch = 0;

// Largest table of contents read into memory (a real one is a few kilobytes).
static constexpr uint64_t kMaxTocBytes = 64ull << 20;
// Deepest nesting of arrays and objects accepted in the table of contents.
static constexpr int kMaxTocDepth = 64;
// Largest instrument description text read into memory.
static constexpr uint64_t kMaxInstrumentBytes = 256ull << 20;
// Most sample index records accepted (about 300 MB of index).
static constexpr uint64_t kMaxSampleRecords = 1ull << 20;

// Channels of a content sample: the content codec decodes at most this many.
static constexpr int kMaxChannels = LosslessAudio::kMaxChannels;
// Frames per block of the content codec; a compressed sample's block index holds the block count,
// one offset per block and the end offset, each a 32-bit word.
static constexpr uint64_t kCodecBlockFrames = LosslessAudio::kBlockFrames;
} // namespace ContentConfig
} // namespace QuarnEngine
