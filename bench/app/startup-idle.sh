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

sleep 3 # let the launch's delayed steps pass
switches() {
  local total=0
  for t in /proc/"$pid"/task/*; do
    local v n
    v=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null || echo 0)
    n=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null || echo 0)
    total=$((total + v + n))
  done
  echo "$total"
}
per_thread() {
  for t in /proc/"$pid"/task/*; do
    printf '%s=%s ' "$(cat "$t/comm")" "$(awk '/ctxt_switches/ {s+=$2} END {print s}' "$t/status")"
  done
}
before=$(switches); threads_before=$(per_thread)
sleep 10
after=$(switches); threads_after=$(per_thread)
echo "idle wake-ups in 10 s: $((after - before))"
echo "threads before: $threads_before"
echo "threads after:  $threads_after"
echo "resident memory: $(awk '/^VmRSS/ {print $2, $3}' /proc/"$pid"/status)"
kill "$pid"; wait "$pid" 2>/dev/null
