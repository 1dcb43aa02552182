#pragma once

// Conversion of stored sample frames to 32-bit reals.
//
// Formats are signed bits per sample: 16 and 24 are little-endian integers, 32 little-endian IEEE
// reals; negative values are the big-endian forms (-16, -24, -32).
namespace SampleFormat
{
// Bytes per sample of a format, 0 for formats that are not stored frames.
int bytesPerSample(int format);
bool isValid(int format);

// Converts `frames` frames of `channels` interleaved samples at `source` into out, times gain.
// With reverse, source frame k becomes output frame frames - 1 - k (channel order inside a frame is
// kept). Integers are scaled so that full scale is 1.0 (16-bit / 32768, 24-bit / 8388608). Real samples
// are copied unchanged when gain is exactly 1. No allocation.
void toFloat(float* out, const void* source, int format, int channels, int frames, float gain, bool reverse);
// The same conversion (forwards) into one row per channel: channel c of frame k goes to rows[c][k]. A
// null rows[c] skips that channel.
void toFloatRows(float* const* rows, const void* source, int format, int channels, int frames, float gain);
} // namespace SampleFormat
