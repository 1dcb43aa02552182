#!/usr/bin/env python3
"""Writes the seed corpus of the codec fuzz target (layout in CodecFuzz.cpp: six parameter bytes, the
block index, the compressed data). Each seed holds a valid content stream (raw 16-bit, raw 24-bit and
coded blocks) or a valid engine stream (all three predictors, mono and stereo), so that the fuzzer
starts from inputs that decode. Usage: make-codec-corpus.py [folder] (default: corpus/codec next to it)."""
import os
import struct
import sys


def params(mode, channels, first_block, frames, index_len):
    return bytes([mode, channels, first_block]) + struct.pack('<H', frames - 1) + bytes([index_len])


def bit_stream(fields):
    """fields: (value, width) pairs, least-significant bit first; bytes 1-3 then whole words."""
    acc, count = 0, 0
    for value, width in fields:
        acc |= (value & ((1 << width) - 1)) << count
        count += width
    words = 0 if count <= 24 else (count - 24 + 31) // 32
    return acc.to_bytes(3 + 4 * words, 'little')


def coded_block(frames, bits, g):
    """frames: list of per-channel value lists."""
    flags = (0x20 if bits == 24 else 0) | g
    fields = [(v + (1 << (bits - 1)), bits) for v in frames[0]]
    for prev, cur in zip(frames, frames[1:]):
        fields += [(c - p + (1 << (g - 1)), g) for p, c in zip(prev, cur)]
    return bytes([flags]) + bit_stream(fields)


def raw_block(frames, bits):
    out = bytearray([0x20] if bits == 24 else [0, 0])
    for frame in frames:
        for v in frame:
            out += (v & ((1 << bits) - 1)).to_bytes(bits // 8, 'little')
    return bytes(out)


def content_seed(blocks, channels, frames):
    offsets = [0]
    for b in blocks:
        offsets.append(offsets[-1] + len(b))
    index = struct.pack('<I', len(blocks)) + b''.join(struct.pack('<I', o) for o in offsets)
    return params(1, channels, 0, frames, len(index)) + index + b''.join(blocks)


def engine_block(frames, predictor, width, state, fields):
    per_word = (32 if width & (width - 1) == 0 else 30) // width
    words = [len(frames) << 16 | predictor << 8 | width] + [s & 0xFFFFFFFF for s in state]
    for i in range(0, len(fields), per_word):
        w = 0
        for j, f in enumerate(fields[i:i + per_word]):
            w |= (f + (1 << (width - 1))) << (j * width)
        words.append(w)
    return words


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'codec')
    os.makedirs(folder, exist_ok=True)
    seeds = {}

    ramp = [[(i * 37) % 200 - 100, 50 - (i * 11) % 100] for i in range(256)]
    tail = [[i * 3, -i * 3] for i in range(44)]
    seeds['content-stereo16-coded-raw'] = content_seed(
        [coded_block(ramp, 16, 9), raw_block(tail, 16)], 2, 300)
    mono24 = [[(i * 1000) % 70000 - 35000] for i in range(256)]
    seeds['content-mono24-raw-coded'] = content_seed(
        [raw_block(mono24, 24), coded_block([[-1000]] * 256, 24, 1)], 1, 512)

    words = engine_block(range(6), 6, 4, [100, -50, 3, -7], [0] * 12)
    words += engine_block(range(5), 5, 10, [118, -92, 3, -7], [1, -2, 3, -4, 5, -6, 7, -8, 9, -10])
    words += [0]
    seeds['engine-stereo'] = params(0, 1, 0, 4, 0) + b''.join(struct.pack('<I', w) for w in words)
    words = engine_block(range(7), 0, 16, [0, 0, 0, 0], [32767, -32768, 0, 1, -1, 1000, -1000])
    words += engine_block(range(9), 2, 3, [-1000, 0, 5, 0], [0, 1, -1, 2, -2, 3, -4, 0, 0])
    words += [0]
    seeds['engine-mono'] = params(0, 0, 0, 3, 0) + b''.join(struct.pack('<I', w) for w in words)

    for name, data in seeds.items():
        with open(os.path.join(folder, name + '.bin'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
