#!/usr/bin/env python3
"""Writes the RH-FUNX demo song: 104 bpm, 4/4, 28 bars (about a minute), as demo-song.mid (what
tools/run-main.sh renders through the plug-in) and demo-song.events (the same song for qe play and
qe render, and for the mix benchmark).

Phrase keys (60-83) switch every few bars, a little before the bar line so that each waits for it;
controllers 20 (kit), 21 (character), 22 (character amount) and 23 (style) change the kit, the mix
character and the style, 25 ("special"), 26 ("filter") and 27 ("reverb") the character's macro, the
master filter and the reverb send; controller 24 holds "latch" on. The song walks through the six
characters: Studio with some punch, Tight, Wide, Heavy, Crushed under a filter sweep, and Room with
the reverb opened up, whose tail rings on after the end. Run it again after changing the song."""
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

KEYS = {20: "kit", 21: "character", 22: "characteramount", 23: "style", 24: "latch", 25: "special",
        26: "filter", 27: "reverb"}
def cc_at(tick, controller, value):
    events.append((tick, bytes([0xB0, controller, value])))

# Acoustic kit, Funk, Studio with a little punch and a touch of reverb.
cc(0, 24, 127); cc(0, 23, cc_value(0, 2)); cc(0, 20, cc_value(0, 5)); cc(0, 21, cc_value(0, 6)); cc(0, 22, 127)
cc(0, 25, 40); cc(0, 26, 64); cc(0, 27, 25)
key(0, 60)
key(4, 61)
key(7, 64, 110)                       # a fill
# Vintage kit, Tight, squeezed a little.
cc(8, 20, cc_value(1, 5)); cc(8, 21, cc_value(1, 6)); cc(8, 25, 50); key(8, 62)
# Wide with its chorus shimmer.
cc(12, 21, cc_value(2, 6)); cc(12, 25, 80); key(12, 63)
key(15, 71, 110)                      # a fill
# Electronic kit, Heavy.
cc(16, 20, cc_value(2, 5)); cc(16, 21, cc_value(3, 6)); cc(16, 25, 30); cc(16, 27, 15); key(16, 65)
# Hip-Hop on the Lo-Fi kit, Crushed, the filter closing down over two bars and opening again.
cc(20, 23, cc_value(1, 2)); cc(20, 20, cc_value(3, 5)); cc(20, 21, cc_value(5, 6)); cc(20, 25, 60); key(20, 67)
for step in range(16):
    value = 64 - round(40 * (step / 8 if step <= 8 else (16 - step) / 8))
    cc_at(22 * BAR + step * BAR // 8, 26, value if step < 16 else 64)
cc_at(24 * BAR - 2 * BEFORE, 26, 64)
# Big Room kit, Room: a big room, and the reverb opened up for the ending.
cc(24, 20, cc_value(4, 5)); cc(24, 21, cc_value(4, 6)); cc(24, 25, 70); cc(24, 27, 60); key(24, 69)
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

folder = __file__.rsplit("/", 1)[0]
with open(folder + "/demo-song.mid", "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TPQ))
    f.write(b"MTrk" + struct.pack(">I", len(track)) + track)

# The same song as qe play's events: samples at 48 kHz, controllers as the parameters they move.
RATE = 48000
def sample(tick):
    return round(tick * RATE * 60 / (104 * TPQ))
lines = ["# RH-FUNX demo song (written by make-demo-song.py): 104 bpm, 4/4, about a minute. Phrase keys",
         "# switch every few bars (latched); kit, mix character, \"special\", \"filter\" and \"reverb\" change",
         "# along the way. Events as qe play reads them.",
         "0 tempo 104", "0 sig 4/4", "0 play"]
for tick, data in events:
    kind = data[0] & 0xF0
    at = max(sample(tick), 1) if kind != 0xB0 else sample(tick)
    if kind == 0xB0:
        lines.append("%d param %s %.6g" % (at, KEYS[data[1]], data[2] / 127))
    elif kind == 0x90:
        lines.append("%d on %d %d" % (at, data[1], data[2]))
    elif tick < end:
        lines.append("%d off %d" % (at, data[1]))
lines.append("%d stop" % sample(end))
with open(folder + "/demo-song.events", "w") as f:
    f.write("\n".join(lines) + "\n")
