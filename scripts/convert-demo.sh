#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine (as root): installs what is
# missing, builds the converter (and only what it needs), and converts a
# guitar recording that the project carries into a MIDI file.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh tonewire-convert

input=data/recordings/mono/pub_mono_clean.wav
output=out/pub_mono_clean.mid
build/tools/tonewire-convert "$input" "$output"
echo "The MIDI file is $PWD/$output"
