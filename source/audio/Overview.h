#pragma once

// Waveform overviews: per span of a sample its minimum and maximum, as bytes for drawing.
//
// Layout: byte 0 = 1; byte 1 = (points * 16 + 1) mod 256; byte 2 = points / 16 (low 8 bits); then per
// span its minimum and its maximum as clamp(floor(v * gain * 128 + 128.5), 1, 255); the rest is 0. The
// size is 2 * points + 3 rounded up to a multiple of four. Points are kept below 4096, the most the
// 12 bits of bytes 1 and 2 can name.
namespace Overview
{
constexpr int kMaxPoints = 4095;

// Bytes an overview of `points` spans needs (0 for none); points above kMaxPoints count as kMaxPoints.
int sizeInBytes(int points);

// Writes the overview of valueCount values (all channels interleaved, one stream) of the given sample
// format (16/24 little-endian integers, 32 float, negative = big-endian, 0 = decoded floats) into out,
// which must hold sizeInBytes(points) bytes. gain > 0 scales the values; otherwise the overview is
// normalised to its peak (1.1 / (peak + 0.1), peak at least 0.01). Values that are not finite count
// as 0. On return points holds the overview's size in bytes.
void calculate(const void* data, int valueCount, int format, int& points, float gain, unsigned char* out);
} // namespace Overview
