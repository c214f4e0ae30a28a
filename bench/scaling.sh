#!/usr/bin/env bash
# Scaling: time per address in the window program at 100,000 addresses against 10,000
# (2,000 and 200 pages of 50 photos), with the peak resident memory and the longest event-loop
# stall of the big run. Runs alternate; medians are compared.
source "$(dirname "$0")/lib.sh"
ensure_built
mkdir -p "$work/program" && cp "$build/bench/window_harvest" "$work/program/"
export QT_QPA_PLATFORM=offscreen
: >"$work/small.txt"; : >"$work/big.txt"
run() {  # run PAGES OUT
  start_viewer --pages "$1" --photos 50 --encoding "${ENCODING:-identity}"
  PICVAULT_VIEWER_HOST=$HOST /usr/bin/time -f "peak_rss_kb=%M" "$work/program/window_harvest" bench \
    >"$work/run.out" 2>"$work/run.err"
  stop_viewer
  echo "$1 pages: $(cat "$work/run.out") $(grep peak_rss_kb "$work/run.err")"
  sed -n 's/.*click_to_idle_ms=\([0-9.]*\).*/\1/p' "$work/run.out" >>"$2"
}
for _ in $(seq 1 "${RUNS:-3}"); do
  run 200 "$work/small.txt"
  run 2000 "$work/big.txt"
done
median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
small=$(median "$work/small.txt"); big=$(median "$work/big.txt")
echo "per address: $(python3 -c "print(round($small / 10000 * 1000, 2))") us at 10,000, $(python3 -c "print(round($big / 100000 * 1000, 2))") us at 100,000"
echo "scaling ratio (per address at 100,000 / at 10,000): $(python3 -c "print(f'{($big / 100000) / ($small / 10000):.2f}')")"
