#!/usr/bin/env bash
# Counts the xruns that the LV2 plug-in adds in a real host: jalv on a JACK
# server of its own with the dummy driver, the guitar recording looping into
# the host's inputs. Rounds alternate between a reference plug-in (Debian's
# swh "amp", next to free) and Tonewire, so that both meet the same load of
# the machine over the same minutes; each segment counts only after the
# plug-in has settled. Run from the repository's root after a build:
#
#   bash scripts/jalv-xruns.sh [--rate HZ] [--period FRAMES] [--seconds S]
#                              [--rounds N] [--settle S] [--realtime]
#                              [--bundle DIR] [--before DIR]
#
# --before DIR adds a third plug-in to every round: the Tonewire.lv2 in DIR
# (another build, say of the commit before a change), so that a change is
# measured against what it changes in one run.
#
# Defaults: 48000 Hz, 256 frames, 60 s a segment, 3 rounds, 5 s settling,
# the server without real-time scheduling (--realtime asks for it; it needs
# the rights for it), the build's LV2 bundle folder. Needs jackd2, jalv,
# ecasound and swh-lv2 (scripts/setup.sh --tests). The figures are the
# server's own reports: "client = <subject> was not finished", split by the
# client's state at the deadline ("Triggered": woken but not yet running,
# "Running": inside its cycle), and the dummy driver's own late wake-ups;
# beside them the host process's processor time (per cent of one core) and
# its threads' wake-ups per second, which the load of the machine hardly
# changes.
set -euo pipefail

rate=48000
period=256
seconds=60
rounds=3
settle=5
realtime=0
bundle=""
before=""
while (($#)); do
    case "$1" in
        --rate) rate="$2"; shift 2 ;;
        --period) period="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --settle) settle="$2"; shift 2 ;;
        --realtime) realtime=1; shift ;;
        --bundle) bundle="$2"; shift 2 ;;
        --before) before="$2"; shift 2 ;;
        -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
        *) echo "jalv-xruns: unknown argument $1 (--help lists them)" >&2; exit 2 ;;
    esac
done

root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -z "$bundle" ]]; then
    bundle="$(find "$root/build/app/plugin/Tonewire_artefacts" -maxdepth 2 -type d -name LV2 2>/dev/null | head -n 1)"
fi
if [[ -z "$bundle" || ! -f "$bundle/Tonewire.lv2/manifest.ttl" ]]; then
    echo "jalv-xruns: no LV2 bundle found (build the target Tonewire_LV2, or give --bundle)" >&2
    exit 1
fi
if [[ -n "$before" && ! -f "$before/Tonewire.lv2/manifest.ttl" ]]; then
    echo "jalv-xruns: no Tonewire.lv2 in $before" >&2
    exit 1
fi
bundle="$(cd "$bundle" && pwd)"
[[ -n "$before" ]] && before="$(cd "$before" && pwd)"
for tool in jackd jack_wait jack_lsp jalv ecasound; do
    command -v "$tool" >/dev/null || { echo "jalv-xruns: $tool is not installed (scripts/setup.sh --tests)" >&2; exit 1; }
done
recording="$root/data/recordings/mono/pub_mono_clean.wav"
reference="http://plugin.org.uk/swh-plugins/amp"
subject="xrun-subject"

work="$(mktemp -d)"
server="tonewire-xruns-$$"
export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
# The plug-in's settings, log and user folders stay in the scratch folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"

jackd_pid=""
host_pid=""
player_pid=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    for pid in $player_pid $host_pid $jackd_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -f /dev/shm/*_"${server}"_* 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

server_options=(--no-realtime)
((realtime)) && server_options=(--realtime)
jackd "${server_options[@]}" -n "$server" -d dummy -r "$rate" -p "$period" >"$work/jackd.txt" 2>&1 &
jackd_pid=$!
jack_wait -w -t 20 >/dev/null 2>&1 || { cat "$work/jackd.txt" >&2; exit 1; }

# The host process's processor time in clock ticks and its threads'
# voluntary context switches, summed over its threads.
host_usage() {
    local ticks=0 switches=0 task
    for task in /proc/"$1"/task/*; do
        # utime and stime, counted after the name (which may hold blanks)
        ticks=$((ticks + $(sed 's/^.*) //' "$task/stat" 2>/dev/null | awk '{ print $12 + $13 }' || echo 0)))
        switches=$((switches + $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null || echo 0)))
    done
    echo "$ticks $switches"
}

# One segment: the plug-in `uri` found in the LV2 folder `folder` (beside
# the system's), in jalv with the recording playing into it;
# prints "<not finished, triggered> <not finished, running> <driver late>
# <host CPU per cent> <host wake-ups per second>".
segment() {
    local uri="$1" folder="$2"
    rm -f "$work/stdin"
    mkfifo "$work/stdin"
    LV2_PATH="$folder:/usr/lib/lv2" jalv -x -n "$subject" "$uri" <"$work/stdin" >"$work/jalv.txt" 2>&1 &
    host_pid=$!
    exec 3>"$work/stdin" # jalv runs while this end stays open
    local i
    for ((i = 0; i < 300; ++i)); do
        timeout 5 jack_lsp 2>/dev/null | grep -q "^$subject:" && break
        sleep 0.1
    done
    # Resampled to the server's rate: ecasound refuses a file at another one.
    ecasound -q -tl -t:$((seconds + settle + 5)) -f:f32_le,1,"$rate" -i resample,auto,"$recording" \
        -o "jack,$subject" >"$work/ecasound.txt" 2>&1 &
    player_pid=$!
    sleep "$settle"
    if ! kill -0 "$player_pid" 2>/dev/null; then
        echo "the recording player stopped:" >&2
        cat "$work/ecasound.txt" >&2
        exit 1
    fi
    local from usage_from usage_to
    from=$(wc -l <"$work/jackd.txt")
    usage_from="$(host_usage "$host_pid")"
    sleep "$seconds"
    usage_to="$(host_usage "$host_pid")"
    local lines
    lines="$(tail -n +"$((from + 1))" "$work/jackd.txt")"
    kill "$player_pid" 2>/dev/null || true
    wait "$player_pid" 2>/dev/null || true
    player_pid=""
    exec 3>&-
    wait "$host_pid" 2>/dev/null || true
    host_pid=""
    local triggered running late
    triggered=$(grep -c "client = $subject was not finished, state = Triggered" <<<"$lines" || true)
    running=$(grep -c "client = $subject was not finished, state = Running" <<<"$lines" || true)
    late=$(grep -c "JackTimedDriver::Process XRun" <<<"$lines" || true)
    local cpu wakeups
    read -r cpu wakeups < <(awk -v a="$usage_from" -v b="$usage_to" -v s="$seconds" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.1f %.0f\n", (y[1] - x[1]) * 100 / hz / s, (y[2] - x[2]) / s }')
    echo "$triggered $running $late $cpu $wakeups"
}

per_minute() { awk -v n="$1" -v s="$seconds" 'BEGIN { printf "%.1f", n * 60 / s }'; }

echo "jalv on a dummy JACK server at $rate Hz, $period frames, $seconds s a segment, $rounds rounds"
printf "%-6s %-10s %10s %12s %12s %10s %12s\n" round plug-in "xruns/min" "(triggered)" "driver late" "host CPU%" "wake-ups/s"
subjects=(reference tonewire)
[[ -n "$before" ]] && subjects+=(before)
declare -A total_triggered=() total_running=()
for ((round = 1; round <= rounds; ++round)); do
    for name in "${subjects[@]}"; do
        case "$name" in
            reference) segment "$reference" /usr/lib/lv2 >"$work/segment.txt" ;;
            tonewire) segment "https://example.org/tonewire" "$bundle" >"$work/segment.txt" ;;
            before) segment "https://example.org/tonewire" "$before" >"$work/segment.txt" ;;
        esac
        read -r triggered running late cpu wakeups <"$work/segment.txt"
        total_triggered[$name]=$((${total_triggered[$name]:-0} + triggered))
        total_running[$name]=$((${total_running[$name]:-0} + running))
        printf "%-6s %-10s %10s %12s %12s %10s %12s\n" "$round" "$name" "$(per_minute $((triggered + running)))" \
            "$(per_minute "$triggered")" "$(per_minute "$late")" "$cpu" "$wakeups"
    done
done
minutes=$(awk -v s="$seconds" -v r="$rounds" 'BEGIN { printf "%.1f", s * r / 60 }')
for name in "${subjects[@]}"; do
    sum=$((total_triggered[$name] + total_running[$name]))
    echo "$name: $sum xruns in $minutes min ($(per_minute "$(awk -v n="$sum" -v r="$rounds" 'BEGIN { print n / r }')")/min;" \
        "${total_triggered[$name]} not yet running at the deadline, ${total_running[$name]} still running)"
done
