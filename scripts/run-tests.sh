#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds everything, and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
