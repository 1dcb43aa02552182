#!/usr/bin/env bash
# The engine and the plug-in against two peers, side by side in one run on this machine (bench/setup.sh
# installs the peers; the build must exist: tools/build.sh):
#   1. qe render against FluidSynth: notes held for 60 s on one looped mono 16-bit sample, one semitone
#      up (qe: Hermite; FluidSynth: its default 4-point interpolation, reverb and chorus off), 64 and
#      256 voices; M voice-frames per CPU-second of the whole process.
#   2. rhfunx-render against Hydrogen's h2cli: a three-minute dense groove (16ths on the hats, kick and
#      snare with ghost notes) on a kit of Debian's hydrogen-drumkits (KIT, GMRockKit by default; packed
#      with qe pack --kit for RH-FUNX), every mix character with reverb 0 and special 0 (whatever the
#      first factory preset, which a fresh instance loads where the presets are installed, says), and
#      h2cli's default linear and its Hermite interpolation.
# Each figure is the best of RUNS runs (3 by default) of the whole process: user + system CPU-seconds and
# the peak resident memory of that run.
set -euo pipefail
cd "$(dirname "$0")/.."
bench/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
QE=$BUILD_DIR/bin/qe
RENDER=$BUILD_DIR/bin/rhfunx-render
TEMPLATE=$BUILD_DIR/content/RH-FUNX.blob
KIT=${KIT:-/usr/share/hydrogen/data/drumkits/GMRockKit}
RUNS=${RUNS:-3}
for f in "$QE" "$RENDER" "$TEMPLATE"; do
  [ -e "$f" ] || { echo "peers.sh: $f is missing (build first: tools/build.sh)" >&2; exit 1; }
done
work=$(mktemp -d -t rhfunx-peers.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 bench/peers/make_peer_files.py "$work" --kit "$KIT"
"$QE" pack --kit "$KIT/drumkit.xml" --template "$TEMPLATE" -o "$work/kit.blob" --codec > /dev/null

# measure COMMAND...: prints "CPU-SECONDS PEAK-KB" of the best of RUNS runs.
measure() {
  local best="" mem=""
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" > /dev/null 2> "$work/stderr" || {
      echo "peers.sh: failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
    read -r user sys kb < <(tail -n 1 "$work/time")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
    if [ -z "$best" ] || awk -v a="$cpu" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$cpu; mem=$kb; fi
  done
  echo "$best $mem"
}

echo "== held notes, 60 s at 48 kHz: M voice-frames per CPU-second (peak memory)"
printf '%-8s %-22s %-22s %s\n' voices "qe render" FluidSynth ratio
for voices in 64 256; do
  read -r qcpu qmem < <(measure "$QE" render "$work/held.txt" -o "$work/qe.wav" --events "$work/held-$voices.events" \
    --rate 48000 --seconds 60)
  read -r fcpu fmem < <(measure fluidsynth -ni -q -R 0 -C 0 -r 48000 -o synth.polyphony=1024 -o synth.cpu-cores=1 \
    -F "$work/fluid.wav" "$work/held.sf2" "$work/held-$voices.mid")
  awk -v v="$voices" -v q="$qcpu" -v f="$fcpu" -v qm="$qmem" -v fm="$fmem" 'BEGIN {
    frames = v * 60 * 48000 / 1e6
    printf "%-8d %6.0f M (%5.1f MB)      %6.0f M (%5.1f MB)      %.2fx\n", v, frames / q, qm / 1024, frames / f, fm / 1024, f / q }'
done

echo
echo "== a three-minute groove on $(basename "$KIT"): CPU-seconds (peak memory)"
for interp in 0 4; do
  read -r hcpu hmem < <(measure h2cli -s "$work/groove.h2song" -o "$work/h2.wav" -r 48000 -b 16 -I "$interp")
  printf 'h2cli, interpolation %d           %6.2f s (%5.1f MB)\n' "$interp" "$hcpu" "$(awk -v m="$hmem" 'BEGIN { print m / 1024 }')"
  [ "$interp" = 0 ] && h2linear=$hcpu
done
for character in Studio Tight Wide Heavy Room Crushed; do
  read -r rcpu rmem < <(measure "$RENDER" --content "$work/kit.blob" --midi "$work/groove.mid" -o "$work/rh.wav" \
    --rate 48000 --set "character=$character" --set reverb=0 --set special=0)
  awk -v c="$character" -v r="$rcpu" -v m="$rmem" -v h="$h2linear" 'BEGIN {
    printf "rhfunx-render, %-8s          %6.2f s (%5.1f MB)   %.1fx fewer than h2cli (linear)\n", c, r, m / 1024, h / r }'
done
