#!/usr/bin/env bash
# Fuzzes the readers of user files with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer:
#
#   bash scripts/fuzz.sh [TARGET] [SECONDS]
#
# TARGET is one of recording, impulse, model_stream, patch, settings,
# scan_record, folder_walk, factory_install, xml (the XML check against
# expat), or all (the default); SECONDS is the time per target (180 by
# default). It configures and builds build-fuzz/ with clang (the JUCE modules
# included; the first build takes a while), makes the seed corpus from
# data/recordings and from files the system itself writes (factory patches,
# settings, plug-in records, built-in model streams), and runs each target
# with its corpus in build-fuzz/corpus/TARGET. Inputs that crash, leak or
# stall a target are kept in build-fuzz/findings/TARGET; the script ends
# non-zero when any target found one. JOBS (default 3) sets the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

all=(recording impulse model_stream patch settings scan_record folder_walk factory_install xml)
target=${1:-all}
seconds=${2:-180}
if [[ "$target" == all ]]; then
    targets=("${all[@]}")
elif [[ " ${all[*]} " == *" $target "* ]]; then
    targets=("$target")
else
    (IFS='|'; echo "usage: $0 [${all[*]}|all] [SECONDS]" >&2)
    exit 2
fi

for tool in clang clang++; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install clang libclang-rt-14-dev" >&2; exit 1; }
done
[[ -f /usr/include/expat.h ]] || { echo "expat is missing: apt-get install libexpat1-dev" >&2; exit 1; }

source scripts/compiler-launcher.sh
folder=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTONEWIRE_FUZZ=ON -DTONEWIRE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$folder" -j "${JOBS:-3}" --target tonewire-fuzz-seeds "${targets[@]/#/fuzz_}"

seeds="$folder/seeds"
if [[ ! -d "$seeds" ]]; then
    ASAN_OPTIONS=detect_leaks=0 "$folder/fuzz/tonewire-fuzz-seeds" . "$seeds.tmp"
    mv "$seeds.tmp" "$seeds"
fi

# Each target's largest sensible input, and the memory a patch may take
# (the sample-bank creator's store of takes is 512 MiB).
declare -A max_len=([recording]=65536 [impulse]=65536 [model_stream]=65536
                    [patch]=16384 [settings]=16384 [scan_record]=8192
                    [folder_walk]=1024 [factory_install]=4096 [xml]=16384)
# The XML target starts from the documents of the three XML readers.
declare -A seed_folders=([xml]="patch settings scan_record")
declare -A rss_limit=([patch]=6144)
# The tree targets read their input as a list of steps: from the first input
# on at full length, not grown from a few bytes.
declare -A extra=([folder_walk]=-len_control=0 [factory_install]=-len_control=0)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/scripts/sanitizers/ubsan.supp"
status=0
summary=()
for name in "${targets[@]}"; do
    corpus="$folder/corpus/$name"
    findings="$folder/findings/$name"
    mkdir -p "$corpus" "$findings" "$seeds/$name" # the tree targets start from nothing
    log="$folder/fuzz-$name.log"
    echo "Fuzzing $name for $seconds s (log: $log)"
    set +e
    seed_dirs=()
    for seed in ${seed_folders[$name]:-$name}; do
        seed_dirs+=("$seeds/$seed")
    done
    "$folder/fuzz/fuzz_$name" "$corpus" "${seed_dirs[@]}" \
        -max_total_time="$seconds" -timeout=30 -max_len="${max_len[$name]}" \
        -rss_limit_mb="${rss_limit[$name]:-2048}" -print_final_stats=1 ${extra[$name]:-} \
        -artifact_prefix="$findings/" >"$log" 2>&1
    result=$?
    set -e
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    # An input that only ran slowly (libFuzzer's slow-unit-*, over 10 s) is
    # the machine's load as much as the reader's: said, but no finding. A
    # hang is one: -timeout ends it as a crash.
    found=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
    slow=$(find "$findings" -type f -name 'slow-unit-*' | wc -l)
    summary+=("$name: $runs inputs run, $found findings, $slow slow inputs, exit $result")
    if ((result != 0 || found > 0)); then
        status=1
    fi
done
printf '%s\n' "${summary[@]}"
exit "$status"
