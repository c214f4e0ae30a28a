#!/usr/bin/env bash
# The photo grid against pictures that cost far more than a thumbnail (bench/make_pictures, served
# by nginx as thumbnails), offscreen (bench/grid_bench pictures): 40 cells of 9000 x 9000
# progressive JPEGs, then 40 cells of a mix of every kind make_pictures writes. For each, RUNS
# runs (5): the time until every cell showed its picture or failed, the cells shown and failed,
# and the program's peak resident memory.
source "$(dirname "$0")/lib.sh"
ensure_built
export QT_QPA_PLATFORM=offscreen
start_site 1 1 1 bench
"$build/bench/make_pictures" "$SITE/pictures"
ls -l "$SITE/pictures" | awk 'NR > 1 {printf "  %-22s %10d bytes\n", $9, $5}'
runs=${RUNS:-5}
mix="progressive9000.jpg claim65000.jpg truncated.jpg zeros30000.png garbage.jpg progressive6000.jpg baseline9000.jpg ordinary.jpg"
for set in progressive mix; do
  kinds=progressive9000.jpg
  [ $set = mix ] && kinds=$mix
  echo "== 40 cells: $kinds"
  for _ in $(seq 1 "$runs"); do
    "$build/bench/grid_bench" pictures "$HOST" $kinds 2>/dev/null
  done | tee "$work/$set"
  echo "median settled: $(field settled_ms "$work/$set" | median) ms; most settled: $(field settled_ms "$work/$set" | sort -n | tail -1) ms; highest peak: $(field peak_mb "$work/$set" | sort -n | tail -1) MB"
done
