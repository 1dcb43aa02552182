#!/usr/bin/env python3
"""Writes the seed corpus of the content file fuzz target: small content files (header, table of
contents, data section with instrument texts, sample index and sample data) that a valid reader
accepts, plus padded, damaged and truncated variants. Written independently of the engine's own
writer. Usage: make-content-corpus.py [folder] (default: corpus/content next to it)."""
import json
import os
import struct
import sys

MAGIC = b'\x67\x45\xB1\x62'
UUID = '0123abcd-4567-89ef-abcd-0123456789ab'


def record(start_off, data_off, extra_off, start_size, data_size, compression, extra_size, frames, rate,
           channels, fmt, name):
    raw = name.encode()[:251]
    return struct.pack('<QQQIIIIIfhh', start_off, data_off, extra_off, start_size, data_size, compression,
                       extra_size, frames, rate, channels, fmt) + raw + b'\0' * (252 - len(raw))


def content(instruments, samples, padding=b'', metadata=True, version=(1, 2, 0)):
    """instruments: [(name, text)]; samples: [dict(name, rate, channels, format, frames, start, data,
    extra, compression)] with start/data/extra as bytes."""
    data = bytearray()
    toc = {'version': {'major': version[0], 'minor': version[1], 'patch': version[2]}, 'uuid': UUID}
    entries = []
    for name, text in instruments:
        entries.append({'name': name, 'at_byte': len(data), 'size_bytes': len(text)})
        data += text.encode()
    toc['instruments'] = entries
    toc['sample_starts_msec'] = 200
    index_at = len(data)
    data += b'\0' * (304 * len(samples))
    toc['sample_index'] = {'at_byte': index_at, 'size_bytes': 304 * len(samples)}
    for i, s in enumerate(samples):
        start_off = len(data)
        data += s['start']
        data_off = len(data)
        data += s['data']
        extra_off = len(data)
        data += s.get('extra', b'')
        rec = record(start_off, data_off, extra_off, len(s['start']), len(s['data']), s.get('compression', 0),
                     len(s.get('extra', b'')), s['frames'], s['rate'], s['channels'], s['format'], s['name'])
        data[index_at + 304 * i: index_at + 304 * (i + 1)] = rec
    if metadata:
        toc['metadata_plain'] = {'at_byte': len(data), 'size_bytes': 4}
        data += b'meta'
        toc['metadata_encrypted'] = {'at_byte': len(data), 'size_bytes': 3}
        data += b'\x01\x02\x03'
    text = json.dumps(toc).encode() + padding
    return MAGIC + struct.pack('<I', len(text)) + text + bytes(data)


def ramp(count, step):
    return bytes((i * step) & 0xFF for i in range(count))


def standard_samples():
    index = struct.pack('<5I', 3, 0, 40, 80, 100)
    return [
        dict(name='Kick/Stereo', rate=48000.0, channels=2, format=16, frames=64, start=b'', data=ramp(256, 7)),
        dict(name='Snare', rate=44100.0, channels=1, format=24, frames=40, start=ramp(30, 3), data=ramp(90, 5)),
        dict(name='Hat', rate=44100.0, channels=2, format=24, frames=600, start=index, data=ramp(100, 11),
             compression=1),
        dict(name='Tom', rate=96000.0, channels=1, format=-32, frames=8, start=b'', data=ramp(32, 13),
             extra=ramp(16, 1)),
    ]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                'corpus', 'content')
    os.makedirs(folder, exist_ok=True)
    kits = [('Kit A', "{ 'Module':'Instrument', 'Name':'Kit A' }"), ('Kit B', "{ 'Module':'Instrument' }")]
    files = {}
    files['standard.blob'] = content(kits, standard_samples())
    files['empty.blob'] = content([], [], metadata=False, version=(1, 1, 0))
    files['padded.blob'] = content(kits[:1], standard_samples()[:1], padding=b'  \n\0\0\0')
    damaged = standard_samples()
    damaged[0]['channels'] = 0
    damaged[1]['frames'] = 41
    files['damaged.blob'] = content(kits, damaged)
    whole = files['standard.blob']
    files['truncated.blob'] = whole[: len(whole) - 60]
    for name, data in files.items():
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)


if __name__ == '__main__':
    main()
