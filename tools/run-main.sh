#!/usr/bin/env bash
# Sets up the machine, builds the product (the plug-ins, the tools and the RH-FUNX content file; not the
# tests), installs RH-FUNX for the user and runs the main job: the demo song content/demo/demo-song.mid
# rendered through the installed plug-in's processor into demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake --install "$BUILD_DIR" > "$BUILD_DIR/install.log"
PREFIX=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD_DIR/CMakeCache.txt")
echo "== installed RH-FUNX:"
for path in "$HOME/.lv2/RH-FUNX.lv2" "$HOME/.vst3/RH-FUNX.vst3" "$PREFIX/lib/lv2/RH-FUNX.lv2" "$PREFIX/lib/vst3/RH-FUNX.vst3" \
  "$PREFIX/bin/RH-FUNX" "$PREFIX/bin/rhfunx-render" "$PREFIX/share/ZUVO/RH-FUNX/RH-FUNX.blob" \
  "$PREFIX/share/ZUVO/RH-FUNX/Presets"; do
  if [ -e "$path" ]; then echo "   $path"; fi
done
echo "== rendering content/demo/demo-song.mid into demo.wav"
"$PREFIX/bin/rhfunx-render" --midi content/demo/demo-song.mid -o demo.wav
echo "demo.wav: $(du -h demo.wav | cut -f1), a minute of RH-FUNX grooves at 104 bpm"
