#!/usr/bin/env bash
# Builds the tests with sanitizers (RelWithDebInfo, the JUCE modules
# included) and runs them with ctest; any report fails its test.
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, every test, in build-asan/
#   thread   ThreadSanitizer, the engine, tracking, MIDI, synthesiser and effect, module
#            host (the script loader's among them) and application tests, in build-tsan/
# JOBS sets the jobs of the build and of ctest (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    address) folder=build-asan sanitize=address,undefined ;;
    thread) folder=build-tsan sanitize=thread ;;
    *)
        echo "usage: $0 address|thread" >&2
        exit 2
        ;;
esac

suppressions="$PWD/scripts/sanitizers"
# The build runs the plug-in's manifest helper, sanitized too: its reports
# count as the tests' do.
if [ "$1" = thread ]; then
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
fi

source scripts/compiler-launcher.sh
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONEWIRE_SANITIZE="$sanitize" "${launcher[@]}"
jobs=${JOBS:-$(nproc)}
cmake --build "$folder" -j "$jobs"

if [ "$1" = address ]; then
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
    export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$suppressions/ubsan.supp"
    # The tests that open OpenGL contexts or a hosted plug-in's editor run
    # without the leak check: the X and OpenGL driver libraries and the
    # plug-in's own are unloaded before it runs, so what they keep shows up
    # without a name that could be matched (ours is linked in and always
    # named). Memory errors are still reported for them.
    windowed='^(ui_gl|editor)_tests$'
    status=0
    ctest --test-dir "$folder" -j "$jobs" --output-on-failure -LE "$windowed" -E '^PluginWindowTest\.' || status=1
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=0" \
        ctest --test-dir "$folder" -j "$jobs" --output-on-failure -L "$windowed" || status=1
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=0" \
        ctest --test-dir "$folder" -j "$jobs" --output-on-failure -R '^PluginWindowTest\.' || status=1
    exit "$status"
else
    ctest --test-dir "$folder" -j "$jobs" --output-on-failure -L '^(engine|tracking|midi|dsp_modules|host|app)_tests$'
fi
