#!/usr/bin/env bash
# Start-to-ready time (warm), resident memory and idle wake-ups of TaviMac.
#   bench/app/startup-idle.sh [build dir]     (starts its own private desktop)
# Ready means the launch sequence has run through to the Esc tap being armed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
if [ -z "${TAVI_E2E_READY:-}" ]; then exec "$root/scripts/e2e-env" "$0" "$build"; fi
app="$build/src/app/TaviMac"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/TaviMac"
echo '{"onboardShown": true, "token": "bench", "baseURL": "https://127.0.0.1:9/app"}' > "$home/.config/TaviMac/defaults.json"
log="$home/.local/state/TaviMac/TaviMac.log"

ms() { date +%s%3N; }
times=()
for run in 1 2 3 4 5 6; do
  rm -f "$log"
  t0=$(ms)
  TAVI_HOME="$home" "$app" >/dev/null 2>&1 &
  pid=$!
  until grep -q "EscTap 就绪" "$log" 2>/dev/null; do sleep 0.005; done
  t1=$(ms)
  [ "$run" -gt 1 ] && times+=($((t1 - t0)))   # the first run warms the caches
  if [ "$run" -lt 6 ]; then kill "$pid"; wait "$pid" 2>/dev/null; fi
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "start to ready (ms, warm runs): $sorted"

sleep 8 # let the launch's delayed steps pass (the tray icon blinks for its first 6 s)
# "tid count" per thread; wake-ups are summed over the threads alive at both readings (a
# pool thread that retires in between takes its count with it).
switches() {
  for t in /proc/"$pid"/task/*; do
    echo "${t##*/} $(awk '/ctxt_switches/ {s+=$2} END {print s+0}' "$t/status" 2>/dev/null)"
  done
}
per_thread() {
  for t in /proc/"$pid"/task/*; do
    printf '%s=%s ' "$(cat "$t/comm")" "$(awk '/ctxt_switches/ {s+=$2} END {print s}' "$t/status")"
  done
}
before=$(switches); threads_before=$(per_thread)
sleep 10
after=$(switches); threads_after=$(per_thread)
woken=$(awk 'NR==FNR {b[$1]=$2; next} ($1 in b) {s+=$2-b[$1]} END {print s+0}' <(echo "$before") <(echo "$after"))
echo "idle wake-ups in 10 s: $woken"
echo "threads before: $threads_before"
echo "threads after:  $threads_after"
echo "resident memory: $(awk '/^VmRSS/ {print $2, $3}' /proc/"$pid"/status)"
kill "$pid"; wait "$pid" 2>/dev/null
