#!/usr/bin/env bash
# The photo grid, offscreen (bench/grid_bench and bench/window_harvest):
# - opening it on 100,000 listed addresses: time to the first painted frame;
# - 10,000 thumbnails (served by nginx) scrolled from the top to the end and back at 20 screens a
#   second (SCROLL_RUNS times): the longest stall of the user-interface thread, and that stall
#   less the machine's own pauses, peak memory, transfers begun against the cells ever in view;
# - a screen of 48 cells from the sample viewer over loopback, from the disk cache, and from
#   saved photos: time until all are painted;
# - the 1,000-page harvest in the window with the grid open and scrolled (a screen every 250 ms,
#   then every 50 ms), against the same harvest with it closed, alternating. The grid is opened
#   300 ms before the click (both runs click then), so that its opening, a figure of its own, is
#   not counted; a last row opens it with the click, its opening counted.
source "$(dirname "$0")/lib.sh"
ensure_built
export QT_QPA_PLATFORM=offscreen
runs=${RUNS:-5}

echo "== opening on 100,000 addresses"
for _ in $(seq 1 "$runs"); do "$build/bench/grid_bench" open 100000 2>/dev/null; done | tee "$work/open"
echo "median first paint: $(field first_paint_ms "$work/open" | median) ms"

echo "== scrolling 10,000 thumbnails at 20 screens a second"
start_site 1000 50 100 bench
for _ in $(seq 1 "${SCROLL_RUNS:-1}"); do
  "$build/bench/grid_bench" scroll "${SCROLL_ROWS:-10000}" "$HOST" 2>/dev/null
done

echo "== a screen of 48 cells"
start_viewer
for _ in $(seq 1 "$runs"); do
  rm -rf "$work/cache" && mkdir -p "$work/cache"
  "$build/bench/grid_bench" screen "$HOST" network "$work/cache" 2>/dev/null
  "$build/bench/grid_bench" screen "$HOST" cache "$work/cache" 2>/dev/null
done | tee "$work/screen"
# Saved photos: the 48 full-size pictures in a photo folder, as its index names them.
mkdir -p "$work/saved"
python3 - "$HOST" "$work/saved" <<'PY'
import json, sys, urllib.request
host, folder = sys.argv[1], sys.argv[2]
with open(folder + "/.picvault-photos.jsonl", "w") as index:
    for row in range(48):
        address = f"http://{host}/photos/bench/{1000000 + row}_7.jpg"
        name = f"{1000000 + row}_7.jpg"
        data = urllib.request.urlopen(address).read()
        open(f"{folder}/{name}", "wb").write(data)
        index.write(json.dumps({"address": address, "file": name, "bytes": len(data)}) + "\n")
PY
for _ in $(seq 1 "$runs"); do "$build/bench/grid_bench" screen "$HOST" saved "$work/saved" 2>/dev/null; done | tee -a "$work/screen"
for source in network cache saved; do
  echo "median all painted from $source: $(grep "source=$source " "$work/screen" | field all_painted_ms | median) ms"
done
kill "$viewer_pid" 2>/dev/null; wait "$viewer_pid" 2>/dev/null || true; viewer_pid=

echo "== the 1,000-page harvest, the grid closed and open"
start_site 1000 50 100 bench
export PICVAULT_VIEWER_HOST=$HOST XDG_CACHE_HOME=$work/xdg-cache XDG_STATE_HOME=$work/xdg-state
mkdir -p "$work/program" && cp "$build/bench/window_harvest" "$work/program/"
# Scrolled a screen every 250 ms (a brisk reader), then every 50 ms (20 screens a second); then
# a screen every 250 ms with the grid opened at the click.
for every in 250 50 250-at-click; do
  wait=--wait=300
  [ "$every" = 250-at-click ] && wait=--wait=0
  : >"$work/closed"; : >"$work/open_grid"
  : >"$work/closed_cpu"; : >"$work/open_cpu"; : >"$work/closed_ui"; : >"$work/open_ui"
  for _ in $(seq 1 "${HARVEST_RUNS:-15}"); do
    "$work/program/window_harvest" bench $wait 2>/dev/null >"$work/line"
    field click_to_idle_ms "$work/line" >>"$work/closed"
    field click_process_cpu_ms "$work/line" >>"$work/closed_cpu"
    field click_ui_cpu_ms "$work/line" >>"$work/closed_ui"
    rm -rf "$work/xdg-cache"
    "$work/program/window_harvest" bench --grid="${every%-at-click}" $wait 2>/dev/null >"$work/line"
    field click_to_idle_ms "$work/line" >>"$work/open_grid"
    field click_process_cpu_ms "$work/line" >>"$work/open_cpu"
    field click_ui_cpu_ms "$work/line" >>"$work/open_ui"
  done
  closed=$(median "$work/closed"); open_grid=$(median "$work/open_grid")
  echo "scrolled every ${every%-at-click} ms$([ "$wait" = --wait=0 ] && echo ", the grid opened with the click"):"
  echo "  grid closed $closed ms (runs: $(tr '\n' ' ' <"$work/closed"))"
  echo "  grid open   $open_grid ms (runs: $(tr '\n' ' ' <"$work/open_grid"))"
  echo "  harvest with the grid open / closed: $(ratio "$open_grid" "$closed")"
  # The CPU time from the click to the idle look beside it: the process's, and the
  # user-interface thread's (on the harvest's way: it writes and lists each page).
  echo "  median of the pairs' ratios: $(pair_ratio "$work/closed" "$work/open_grid");" \
    "process CPU $(median "$work/closed_cpu") ms closed, $(median "$work/open_cpu") ms open;" \
    "user-interface thread $(median "$work/closed_ui") ms closed, $(median "$work/open_ui") ms open"
done
