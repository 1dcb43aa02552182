#!/usr/bin/env bash
# Installs every Debian package the build, the tools and the tests need. Safe to run again: it only
# calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfftw3-dev
  libsndfile1-dev  # FLAC samples of drum kits (qe pack --kit); the tests' independent sample reader
  libpugixml-dev   # Hydrogen drum kits (drumkit.xml) for qe pack --kit
  libflac-dev      # benchmark-only: the yardstick for the lossless codecs' decoding speed
  juce-modules-source  # the plug-in (LV2, VST3, Standalone); pulls the GUI -dev packages JUCE needs
  liblilv-dev      # test-only: an LV2 host on lilv loads the built bundle
  lv2-dev sordi    # test-only: lv2_validate checks the LV2 bundle's description
  dpkg-dev         # the Debian package (tools/package.sh): dpkg-shlibdeps finds its dependencies
  fonts-inter      # the editor's interface font, embedded into the plug-in at build time
  libcurl4-gnutls-dev  # the update check's HTTPS client (the flavour juce-modules-source pulls in)
  libssl-dev       # test-only: the update notice's tests run a small HTTPS server of their own
  xvfb xdotool imagemagick  # test-only: the editor's tests open real windows on a virtual display
  ardour           # test-only: a real DAW (its headless Lua interpreter) hosts the LV2's outputs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# apt-get and dpkg write a line per package; that goes into a log, shown only when a step fails.
log=$(mktemp -t rhfunx-setup.XXXXXX.log)
step() {
  local what=$1
  shift
  echo "setup: $what"
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: $what failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}
step "updating the package lists" $SUDO apt-get update -q
step "installing" $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
rm -f "$log"
echo "setup: done"
