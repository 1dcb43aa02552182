#!/usr/bin/env python3
"""Writes the inputs of the peer benchmarks (bench/peers.sh) into a folder:

held notes on one looped sample, for qe render and for FluidSynth
  loop.wav              one second of a 220 Hz sine, mono 16-bit at 48 kHz, looped whole
  held.txt              an instrument: keys 36..99 play it one semitone up (ratio 1.0595), Hermite
  held.sf2              the same as a SoundFont: one instrument zone per key, root key one below
  held-N.events/.mid    N notes (64 keys on N/64 channels) held for 60 s, then released

a dense groove, for rhfunx-render and for Hydrogen's h2cli (with --kit: a Hydrogen drum kit folder)
  groove.mid            three minutes at 100 bpm on RH-FUNX's one-shot keys: 16ths on the closed hat
                        (42, accents on the beats), kick (36) and snare (38) with ghost notes
  groove.h2song         the same notes as a Hydrogen song on the kit's kick, snare and closed hat
"""
import math
import os
import struct
import sys
import xml.etree.ElementTree as ET

RATE = 48000
HELD_SECONDS = 60
FIRST_KEY, KEYS = 36, 64


def riff_chunk(cid, data):
    pad = b"\0" if len(data) % 2 else b""
    return cid + struct.pack("<I", len(data)) + data + pad


def write_wav(path, frames):
    data = b"".join(struct.pack("<h", v) for v in frames)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    body = b"WAVE" + riff_chunk(b"fmt ", fmt) + riff_chunk(b"data", data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def write_midi(path, events, bpm, ticks_per_quarter=960):
    """events: (tick, bytes) in any order; one track with the tempo."""
    events = sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80))
    track = vlq(0) + b"\xFF\x51\x03" + struct.pack(">I", round(60000000 / bpm))[1:]
    last = 0
    for tick, data in events:
        track += vlq(tick - last) + data
        last = tick
    track += vlq(0) + b"\xFF\x2F\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_quarter))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def write_sf2(path, samples, loop_end):
    """One preset (bank 0, program 0) with one instrument: a zone per key, looping the one sample."""
    def name20(text):
        return text.encode("ascii")[:19].ljust(20, b"\0")

    info = riff_chunk(b"ifil", struct.pack("<HH", 2, 1)) + riff_chunk(b"isng", b"EMU8000\0") + riff_chunk(b"INAM", b"held\0\0")
    smpl = b"".join(struct.pack("<h", v) for v in samples) + b"\0\0" * 46
    phdr = name20("held") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0) + name20("EOP") + struct.pack("<HHHIII", 0, 0, 1, 0, 0, 0)
    pbag = struct.pack("<HH", 0, 0) + struct.pack("<HH", 1, 0)
    pmod = b"\0" * 10
    pgen = struct.pack("<HH", 41, 0) + struct.pack("<HH", 0, 0)  # instrument 0
    inst = name20("held") + struct.pack("<H", 0) + name20("EOI") + struct.pack("<H", KEYS)
    ibag, igen = b"", b""
    for k in range(KEYS):
        key = FIRST_KEY + k
        ibag += struct.pack("<HH", 4 * k, 0)
        igen += struct.pack("<HBB", 43, key, key)  # key range first
        igen += struct.pack("<HH", 54, 1)  # loop continuously
        igen += struct.pack("<HH", 58, key - 1)  # root key one below: one semitone up
        igen += struct.pack("<HH", 53, 0)  # the sample, last
    ibag += struct.pack("<HH", 4 * KEYS, 0)
    igen += struct.pack("<HH", 0, 0)
    imod = b"\0" * 10
    shdr = name20("loop") + struct.pack("<IIIIIBbHH", 0, len(samples), 0, loop_end, RATE, 60, 0, 0, 1)
    shdr += name20("EOS") + struct.pack("<IIIIIBbHH", 0, 0, 0, 0, 0, 0, 0, 0, 0)
    pdta = b"".join(riff_chunk(c, d) for c, d in [(b"phdr", phdr), (b"pbag", pbag), (b"pmod", pmod), (b"pgen", pgen),
                                                 (b"inst", inst), (b"ibag", ibag), (b"imod", imod), (b"igen", igen),
                                                 (b"shdr", shdr)])
    body = b"sfbk" + riff_chunk(b"LIST", b"INFO" + info) + riff_chunk(b"LIST", b"sdta" + riff_chunk(b"smpl", smpl)) \
        + riff_chunk(b"LIST", b"pdta" + pdta)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def held_files(folder):
    frames = [round(12000 * math.sin(2 * math.pi * 220 * k / RATE)) for k in range(RATE)]
    write_wav(os.path.join(folder, "loop.wav"), frames)
    zones = ", ".join(
        "{ 'Module':'Zone', 'Sample':'loop.wav', 'Root Key':%d, 'Low Key':%d, 'High Key':%d, 'Loop':1, "
        "'Loop Start':0, 'Loop End':%d }" % (key - 1, key, key, RATE)
        for key in range(FIRST_KEY, FIRST_KEY + KEYS))
    with open(os.path.join(folder, "held.txt"), "w") as f:
        f.write("{ 'Module':'Instrument', 'Voice Groups':[ {'Module':'VoiceGroup', 'Max Voices':512} ],\n"
                "  'Groups':[ { 'Module':'Group', 'Quality':'Hermite', 'Zones':[ %s ] } ] }\n" % zones)
    write_sf2(os.path.join(folder, "held.sf2"), frames, RATE)
    for voices in (64, 256):
        notes = [(1 + v // KEYS, FIRST_KEY + v % KEYS) for v in range(voices)]
        with open(os.path.join(folder, "held-%d.events" % voices), "w") as f:
            for channel, key in notes:
                f.write("0 on %d 100 %d\n" % (key, channel))
            for channel, key in notes:
                f.write("%d off %d %d\n" % (HELD_SECONDS * RATE, key, channel))
        ticks = HELD_SECONDS * 2 * 960  # 120 bpm
        events = [(0, bytes([0x90 | (c - 1), k, 100])) for c, k in notes]
        events += [(ticks, bytes([0x80 | (c - 1), k, 64])) for c, k in notes]
        write_midi(os.path.join(folder, "held-%d.mid" % voices), events, 120)


# The groove: one bar of 16 sixteenths, played for three minutes at 100 bpm (75 bars).
GROOVE_BPM, GROOVE_BARS = 100, 75
KICK = [(0, 120), (6, 70), (8, 110), (10, 100)]
SNARE = [(4, 115), (7, 35), (9, 30), (12, 118), (14, 40), (15, 32)]
HAT = [(s, 105 if s % 4 == 0 else 60 if s % 2 == 0 else 45) for s in range(16)]


def groove_hits():
    for bar in range(GROOVE_BARS):
        for part, pattern in (("kick", KICK), ("snare", SNARE), ("hat", HAT)):
            for step, velocity in pattern:
                yield bar * 16 + step, part, velocity


def groove_files(folder, kit):
    keys = {"kick": 36, "snare": 38, "hat": 42}
    events = []
    for sixteenth, part, velocity in groove_hits():
        tick = sixteenth * 240
        events.append((tick, bytes([0x90, keys[part], velocity])))
        events.append((tick + 120, bytes([0x80, keys[part], 64])))
    write_midi(os.path.join(folder, "groove.mid"), events, GROOVE_BPM)
    if kit:
        write_h2song(os.path.join(folder, "groove.h2song"), kit)


def kit_instruments(kit):
    """The kit's kick, snare and closed hat: (id, name) by the usual names, from its drumkit.xml."""
    root = ET.parse(os.path.join(kit, "drumkit.xml")).getroot()
    ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
    found = {}
    for instrument in root.iter(ns + "instrument"):
        ident = instrument.findtext(ns + "id")
        name = (instrument.findtext(ns + "name") or "").lower()
        for part, words in (("kick", ("kick", "bass drum", "bd")), ("snare", ("snare", "sd")),
                            ("hat", ("closed", "hat c", "hh c", "chh", "hihat", "hi-hat", "hat"))):
            if part not in found and any(w in name for w in words) and not ("open" in name and part == "hat"):
                found[part] = (int(ident), instrument.findtext(ns + "name"))
    missing = [p for p in ("kick", "snare", "hat") if p not in found]
    if missing:
        sys.exit("make_peer_files: the kit names no " + ", ".join(missing))
    return found, root, ns


def write_h2song(path, kit):
    found, kit_root, ns = kit_instruments(kit)
    song = ET.Element("song")
    for tag, text in (("version", "1.2.0"), ("bpm", str(GROOVE_BPM)), ("volume", "0.5"), ("metronomeVolume", "0.5"),
                      ("name", "groove"), ("author", "bench"), ("notes", ""), ("license", ""), ("loopEnabled", "false"),
                      ("patternModeMode", "true"), ("mode", "song"), ("humanize_time", "0"), ("humanize_velocity", "0"),
                      ("swing_factor", "0")):
        ET.SubElement(song, tag).text = text
    # The kit's own instrument list, its sample files named with their full path.
    instruments = ET.SubElement(song, "instrumentList")
    for instrument in kit_root.iter(ns + "instrument"):
        copy = ET.SubElement(instruments, "instrument")
        for child in instrument:
            copy.append(strip(child, ns, kit))
        ET.SubElement(copy, "drumkit").text = kit_root.findtext(ns + "name") or ""
    patterns = ET.SubElement(song, "patternList")
    pattern = ET.SubElement(patterns, "pattern")
    ET.SubElement(pattern, "name").text = "groove"
    ET.SubElement(pattern, "category").text = "bench"
    ET.SubElement(pattern, "size").text = "192"
    ET.SubElement(pattern, "denominator").text = "4"
    notes = ET.SubElement(pattern, "noteList")
    for step, part, velocity in (h for h in groove_hits() if h[0] < 16):
        note = ET.SubElement(notes, "note")
        for tag, text in (("position", str(step * 12)), ("leadlag", "0"), ("velocity", "%.3f" % (velocity / 127)),
                          ("pan", "0"), ("pan_L", "0.5"), ("pan_R", "0.5"), ("pitch", "0"), ("key", "C0"), ("length", "-1"),
                          ("instrument", str(found[part][0])), ("note_off", "false"), ("probability", "1")):
            ET.SubElement(note, tag).text = text
    sequence = ET.SubElement(song, "patternSequence")
    for _ in range(GROOVE_BARS):
        group = ET.SubElement(sequence, "group")
        ET.SubElement(group, "patternID").text = "groove"
    ET.ElementTree(song).write(path, encoding="UTF-8", xml_declaration=True)


def strip(element, ns, kit):
    """A copy without the namespace; layer file names made absolute."""
    copy = ET.Element(element.tag[len(ns):] if element.tag.startswith(ns) else element.tag)
    copy.text = element.text
    if copy.tag == "filename" and copy.text and not os.path.isabs(copy.text):
        copy.text = os.path.join(kit, copy.text)
    for child in element:
        copy.append(strip(child, ns, kit))
    return copy


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: make_peer_files.py FOLDER [--kit HYDROGEN_KIT_FOLDER]")
    out = sys.argv[1]
    kit = sys.argv[sys.argv.index("--kit") + 1] if "--kit" in sys.argv else None
    os.makedirs(out, exist_ok=True)
    held_files(out)
    groove_files(out, kit)
