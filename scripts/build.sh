#!/usr/bin/env bash
# Configures and builds build/ (Release) with all cores. Without arguments it
# builds everything, the tests and benchmarks included; with target names
# (for example tonewire-convert) only those and what they need, and the
# tests are left out of the configuration.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/compiler-launcher.sh

tests=ON
targets=()
if (($#)); then
    tests=OFF
    targets=(--target "$@")
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTONEWIRE_BUILD_TESTS=$tests "${launcher[@]}"
cmake --build build -j "$(nproc)" "${targets[@]}"
