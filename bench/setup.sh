#!/usr/bin/env bash
# Installs what the peer benchmarks (bench/peers.sh) run besides this project: FluidSynth, Hydrogen's
# command-line renderer h2cli and Debian's Hydrogen drum kits, and GNU time for the peak memory. The
# tests need none of it. Safe to run again: apt-get runs only when something is missing.
set -euo pipefail
PACKAGES=(fluidsynth hydrogen hydrogen-drumkits time)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "bench/setup.sh: installing ${missing[*]}"
$SUDO apt-get update -q >/dev/null
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
