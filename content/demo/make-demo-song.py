#!/usr/bin/env python3
"""Writes demo-song.mid, the RH-FUNX demo song: 104 bpm, 4/4, 28 bars (about a minute).

Phrase keys (60-83) switch every few bars, a little before the bar line so that each waits for it;
controllers 20 (kit), 21 (character), 22 (character amount) and 23 (style) change the kit, the mix
character and the style; controller 24 holds "latch" on. Run it again after changing the song."""
import struct

TPQ = 960
BAR = 4 * TPQ
BEFORE = 120  # a key goes down this many ticks before its bar


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def cc_value(index, count):
    return round(index * 127 / (count - 1))


events = []  # (tick, bytes)
def at_bar(bar):
    return max(0, bar * BAR - BEFORE) if bar else 0
def key(bar, note, velocity=100):
    t = at_bar(bar)
    events.append((t, bytes([0x90, note, velocity])))
    events.append((t + TPQ // 4, bytes([0x80, note, 64])))
def cc(bar, controller, value):
    events.append((at_bar(bar), bytes([0xB0, controller, value])))

cc(0, 24, 127); cc(0, 23, cc_value(0, 2)); cc(0, 20, cc_value(0, 5)); cc(0, 21, cc_value(0, 6)); cc(0, 22, 80)
key(0, 60)
key(4, 61)
key(7, 64, 110)                       # a fill
cc(8, 20, cc_value(1, 5)); cc(8, 21, cc_value(1, 6)); key(8, 62)
key(12, 63)
key(15, 71, 110)                      # a fill
cc(16, 20, cc_value(2, 5)); cc(16, 21, cc_value(3, 6)); key(16, 65)
cc(20, 23, cc_value(1, 2)); cc(20, 20, cc_value(3, 5)); key(20, 67)
cc(24, 20, cc_value(4, 5)); cc(24, 21, cc_value(4, 6)); key(24, 69)
end = 28 * BAR
events.append((end, bytes([0x80, 69, 0])))  # the song's end; the phrase stops with the transport
events.sort(key=lambda e: e[0])

track = bytearray()
track += vlq(0) + bytes([0xFF, 0x51, 3]) + (60000000 // 104).to_bytes(3, "big")
track += vlq(0) + bytes([0xFF, 0x58, 4, 4, 2, 24, 8])
last = 0
for tick, data in events:
    track += vlq(tick - last) + data
    last = tick
track += vlq(0) + bytes([0xFF, 0x2F, 0])

with open(__file__.rsplit("/", 1)[0] + "/demo-song.mid", "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TPQ))
    f.write(b"MTrk" + struct.pack(">I", len(track)) + track)
