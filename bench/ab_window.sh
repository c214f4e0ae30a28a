#!/usr/bin/env bash
# The window's 1,000-page harvest (bench/window.sh's gallery and driver, nginx, click to idle)
# in two builds side by side:
#   bench/ab_window.sh [COMMIT | BUILD_DIR]
# COMMIT (default eb3ce08, the build from just before the viewer profiles) is exported and built
# (Release, its window driver only) in a folder of this run; a BUILD_DIR holding
# bench/window_harvest is used as it is. ROUNDS rounds (29) of RUNS runs of each build (7),
# alternating; each round gives the median of each side and their ratio (this / other), and the
# run ends with the median of the rounds' own ratios and the rounds in which this build was the
# slower. Both drivers run from folders of their own, where their page and result files go.
# THIS=BUILD_DIR puts another build on this side (one with other flags, say).
source "$(dirname "$0")/lib.sh"
other=${1:-eb3ce08}
ensure_built
if [ -x "$other/bench/window_harvest" ]; then
  other_build=$(cd "$other" && pwd)
else
  mkdir -p "$work/other"
  git -C "$root" archive "$other" | tar -x -C "$work/other"
  echo "building $other ..." >&2
  PICVAULT_BUILD_TYPE=Release PICVAULT_TARGETS=window_harvest \
    "$work/other/scripts/build.sh" "$work/other/build" -DPICVAULT_BUILD_TESTS=OFF >/dev/null
  other_build="$work/other/build"
fi
start_site 1000 50 100 bench
export QT_QPA_PLATFORM=offscreen PICVAULT_VIEWER_HOST=$HOST
mkdir -p "$work/run-other" "$work/run-this"
cp "$other_build/bench/window_harvest" "$work/run-other/"
cp "${THIS:-$build}/bench/window_harvest" "$work/run-this/"
# One run of a side: its click to idle and its process CPU, appended to that side's files.
run() {
  "$work/run-$1/window_harvest" bench 2>/dev/null >"$work/w"
  field click_to_idle_ms "$work/w" >>"$work/$1.wall"
  field process_cpu_ms "$work/w" >>"$work/$1.cpu"
}
run other; run this  # warm-ups
: >"$work/ratios"; : >"$work/cpu_ratios"; slower=0
rounds=${ROUNDS:-29}
for round in $(seq 1 "$rounds"); do
  for side in other this; do : >"$work/$side.wall"; : >"$work/$side.cpu"; done
  for _ in $(seq 1 "${RUNS:-7}"); do run other; run this; done
  a=$(median "$work/other.wall"); b=$(median "$work/this.wall")
  ratio "$b" "$a" >>"$work/ratios"
  ratio "$(median "$work/this.cpu")" "$(median "$work/other.cpu")" >>"$work/cpu_ratios"
  python3 -c "import sys; sys.exit(0 if float('$b') > float('$a') else 1)" && slower=$((slower + 1))
  printf 'round %2d: other %7.1f ms  this %7.1f ms  ratio %s  (cpu %s / %s ms)\n' "$round" "$a" "$b" \
    "$(tail -n 1 "$work/ratios")" "$(median "$work/this.cpu")" "$(median "$work/other.cpu")"
done
echo "this / other, the median of the $rounds rounds' own ratios: $(median "$work/ratios") (process CPU: $(median "$work/cpu_ratios")); this build slower in $slower of $rounds rounds"
