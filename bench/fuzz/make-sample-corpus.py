#!/usr/bin/env python3
"""Writes the seed corpus of the sample file fuzz target: small WAV, AIFF/AIFC and CAF files that
together hold every chunk kind the reader takes (format, data, sampler, instrument, loop, slice and
marker chunks, lists). The frames are short clicks at 8 kHz so that the overview and the transient
search run on them too. Usage: make-sample-corpus.py [folder] (default: corpus/sample next to it)."""
import math
import os
import struct
import sys

RATE = 8000
FRAMES = 2400


def clicks(frames=FRAMES, starts=(0, 800, 1600)):
    values = [0.0] * frames
    seed = 1
    for s in starts:
        for i in range(s, frames):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            values[i] += ((seed / 0x7FFFFFFF) * 1.6 - 0.8) * math.exp(-(i - s) / 200.0)
    return [max(-1.0, min(0.999, v)) for v in values]


def pcm(values, bits, big, is_float=False):
    out = bytearray()
    for v in values:
        if is_float:
            out += struct.pack('>f' if big else '<f', v)
        else:
            n = int(round(v * (1 << (bits - 1))))
            raw = n.to_bytes(4, 'little', signed=True)[: bits // 8]
            out += raw[::-1] if big else raw
    return bytes(out)


def chunk(cid, data, big):
    head = cid + struct.pack('>I' if big else '<I', len(data))
    return head + data + (b'\0' if len(data) & 1 else b'')


def riff(chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def form(kind, chunks):
    body = kind + b''.join(chunks)
    return b'FORM' + struct.pack('>I', len(body)) + body


def caff(chunks):
    return b'caff' + struct.pack('>HH', 1, 0) + b''.join(cid + struct.pack('>q', len(d)) + d for cid, d in chunks)


def extended(rate):
    m, e = math.frexp(rate)
    return struct.pack('>HQ', 16382 + e, int(m * (1 << 64)))


def fmt(tag, channels, bits, sub=None):
    block = channels * bits // 8
    data = struct.pack('<HHIIHH', tag, channels, RATE, RATE * block, block, bits)
    if tag == 0xFFFE:
        data += struct.pack('<HHIH', 22, bits, 0, sub) + bytes(14)
    return chunk(b'fmt ', data, False)


def smpl():
    return chunk(b'smpl', struct.pack('<9I', 0, 0, 125000, 60, 1 << 30, 0, 0, 1, 0) +
                 struct.pack('<6I', 0, 0, 100, 1999, 0, 0), False)


def inst():
    return chunk(b'inst', bytes([60, 0xF6, 0, 36, 72, 1, 127]), False)


def acid():
    return chunk(b'acid', struct.pack('<IHHfIHHf', 2, 62, 0x8000, 0.0, 4, 4, 4, 120.0), False)


def strc():
    entries = b''.join(struct.pack('<8I', 2, 0, p, 0, p, 0, 0, 0) for p in (0, 800, 1600))
    return chunk(b'strc', struct.pack('<7I', 0x1C, 3, 0, 0, 0, 0, 0) + entries, False)


def trns():
    return chunk(b'trns', bytes(104) + b''.join(struct.pack('>I', p) + bytes(20) for p in (0, 800, 1600)), False)


def comm(channels, bits, compression=None):
    data = struct.pack('>hIh', channels, FRAMES, bits) + extended(RATE)
    if compression:
        data += compression + b'\0\0'
    return chunk(b'COMM', data, True)


def ssnd(frames):
    return chunk(b'SSND', struct.pack('>II', 0, 0) + frames, True)


def mark():
    return chunk(b'MARK', struct.pack('>H', 2) + struct.pack('>hI', 1, 100) + b'\x02lp\0' +
                 struct.pack('>hI', 2, 2000) + b'\x03end', True)


def aiff_inst():
    return chunk(b'INST', struct.pack('>bbbbbbhhhhhhh', 60, 10, 0, 127, 1, 127, 0, 1, 1, 2, 0, 0, 0), True)


def basc():
    return chunk(b'basc', struct.pack('>IIHHHHH', 1, 4, 57, 1, 4, 4, 1) + bytes(66), True)


def desc(bits, flags, channels=1):
    return (b'desc', struct.pack('>d4sIIIII', RATE, b'lpcm', flags, channels * bits // 8, 1, channels, bits))


def caf_inst():
    return (b'inst', struct.pack('>fBBBBfIIII', 60.25, 0, 127, 1, 127, 0.0, 0, 0, 0, 0))


def caf_mark():
    markers = [(0, 0.0), (0, 800.0), (b'slbg', 100.0), (b'slen', 2000.0)]
    data = struct.pack('>II', 0, len(markers))
    for kind, pos in markers:
        kind = kind if isinstance(kind, bytes) else struct.pack('>I', kind)
        data += kind + struct.pack('>dI', pos, 0) + bytes(8) + struct.pack('>I', 0)
    return (b'mark', data)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'sample')
    os.makedirs(folder, exist_ok=True)
    mono = clicks()
    stereo = [v for v in clicks(FRAMES // 2) for _ in range(2)]
    files = {
        'wav16-every-chunk.wav': riff([fmt(1, 1, 16), acid(), smpl(), inst(), strc(), trns(),
                                        chunk(b'LIST', b'INFO' + chunk(b'INAM', b'clicks\0', False), False),
                                        chunk(b'data', pcm(mono, 16, False), False)]),
        'wav24-stereo-list-data.wav': riff([fmt(1, 2, 24), chunk(b'LIST', b'wavl' + chunk(b'data', pcm(stereo, 24, False), False), False)]),
        'wavex-float.wav': riff([fmt(0xFFFE, 1, 32, 3), chunk(b'data', pcm(mono[:600], 32, False, True), False)]),
        'aiff16-inst-mark-basc.aiff': form(b'AIFF', [comm(1, 16), basc(), mark(), aiff_inst(), ssnd(pcm(mono, 16, True))]),
        'aiff24-cat.aiff': form(b'AIFF', [comm(1, 24), chunk(b'CAT ', b'AIFF' + ssnd(pcm(mono[:900], 24, True)), True)]),
        'aifc-sowt.aifc': form(b'AIFC', [comm(1, 16, b'sowt'), ssnd(pcm(mono, 16, False))]),
        'aifc-fl32.aifc': form(b'AIFC', [comm(1, 32, b'fl32'), ssnd(pcm(mono[:600], 32, True, True))]),
        'aifc-ulaw.aifc': form(b'AIFC', [comm(1, 16, b'ulaw'), ssnd(bytes(64))]),
        'caf16-inst-mark.caf': caff([desc(16, 0), caf_inst(), caf_mark(), (b'data', bytes(4) + pcm(mono, 16, True))]),
        'caf-float-little.caf': caff([desc(32, 3), (b'data', bytes(4) + pcm(mono[:600], 32, False, True))]),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
