#!/usr/bin/env bash
# Scaling: time per address in the window program at 100,000 addresses against 10,000
# (2,000 and 200 pages of 50 photos, served by nginx), with the peak resident memory and the
# longest event-loop stall of the big run (runs of its own with a 1 ms heartbeat, which would
# otherwise add its wake-ups to the timed runs). Runs alternate; medians are compared.
source "$(dirname "$0")/lib.sh"
ensure_built
mkdir -p "$work/program" && cp "$build/bench/window_harvest" "$work/program/"
export QT_QPA_PLATFORM=offscreen
: >"$work/small.txt"; : >"$work/big.txt"
start_site 200 50 0 small
small_host=$HOST
small_pid=$nginx_pid
nginx_pid=
trap 'kill "$small_pid" 2>/dev/null || true; cleanup' EXIT
start_site 2000 50 0 big
run() {  # run HOST ACCOUNT OUT [--stalls]
  PICVAULT_VIEWER_HOST=$1 /usr/bin/time -f "peak_rss_kb=%M" "$work/program/window_harvest" "$2" ${4:-} \
    >"$work/run.out" 2>"$work/run.err"
  echo "$2: $(cat "$work/run.out") $(grep peak_rss_kb "$work/run.err")"
  field click_to_idle_ms "$work/run.out" >>"$3"
}
for _ in $(seq 1 "${RUNS:-3}"); do
  run "$small_host" small "$work/small.txt"
  run "$HOST" big "$work/big.txt"
done
run "$HOST" big /dev/null --stalls
kill "$small_pid" 2>/dev/null || true
small=$(median "$work/small.txt"); big=$(median "$work/big.txt")
echo "per address: $(python3 -c "print(round($small / 10000 * 1000, 2))") us at 10,000, $(python3 -c "print(round($big / 100000 * 1000, 2))") us at 100,000"
echo "scaling ratio (per address at 100,000 / at 10,000): $(python3 -c "print(f'{($big / 100000) / ($small / 10000):.2f}')")"
