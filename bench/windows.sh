#!/usr/bin/env bash
# Windows under Wine, beside Linux (Wine's costs are not Windows', so these are reported, not
# marked): the headless harvest of the 1,000-page gallery (100 KB pages, 50 photos each) by the
# Windows picvault-cli under Wine beside the Linux one, alternating, on the same nginx; a start
# that does nothing (--version) on each; and the window from its start to its first paint on an
# X server of the script's own (Xvfb): the first frame drawn into it, as the screen shows it.
# Runs on the Windows build of scripts/windows.sh --tests (its Wine prefix and runner), made
# first when there is none.
source "$(dirname "$0")/lib.sh"
ensure_built
"$root/scripts/deps.sh" --with xvfb xauth xdotool imagemagick
windows="$root/build-windows"
[ -x "$windows/wine/run" ] || "$root/scripts/windows.sh" --tests
export WINEPREFIX="$windows/wine/prefix" WINEDEBUG=-all
wineserver -k 2>/dev/null || true
# One Wine server for every run, as a user's session has.
(unset DISPLAY && wineserver -p)
trap 'wineserver -k 2>/dev/null; cleanup' EXIT

start_site 1000 50 100 bench
cd "$work"
alternate "${RUNS:-9}" linux "$build/picvault-cli --viewer $HOST --output $work/linux.txt bench" \
  wine "$windows/wine/run $windows/picvault-cli.exe --viewer $HOST --output linux-wine.txt bench"
echo "1,000-page harvest, Windows under Wine / Linux: $(ratio "$WALL_B" "$WALL_A")"
cmp -s "$work/linux.txt" "$work/linux-wine.txt" && echo "the same 50,000 addresses, byte for byte"
alternate "${RUNS:-9}" linux "$build/picvault-cli --version" \
  wine "$windows/wine/run $windows/picvault-cli.exe --version"
echo "a start that does nothing, Windows under Wine / Linux: $(ratio "$WALL_B" "$WALL_A")"
wineserver -k

# The window: from the command to the first frame on the screen with the window's own pixels
# (its menu bar drawn), looked at every 10 ms. Each run is a process of its own, on one display.
first_paint() {
  local runs=$1 name=$2
  shift 2
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -s -- "$runs" "$@" <<'WATCH' >"$work/$name.paint"
runs=$1; shift
case $1 in */wine/run) wineserver -p ;; esac  # the session's server, as Windows always has
for _ in $(seq 0 "$runs"); do
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  painted=
  for _ in $(seq 1 1500); do
    window=$(xdotool search --onlyvisible --name '^Picvault$' 2>/dev/null | head -1)
    if [ -n "$window" ]; then
      # The menu bar's first row: light once drawn (the window is black until then).
      eval "$(xdotool getwindowgeometry --shell "$window")"
      shade=$(import -window root -crop "40x4+$((X + 4))+$((Y + 4))" -colorspace gray \
        -format '%[fx:mean]' info: 2>/dev/null || echo 0)
      if python3 -c "import sys; sys.exit(0 if float('$shade') > 0.5 else 1)"; then
        painted=$(( ($(date +%s%N) - start) / 1000000 ))
        break
      fi
    fi
    sleep 0.01
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  # Under Wine the program, not its launcher, is what to end.
  for _ in $(seq 1 100); do
    xdotool search --name '^Picvault$' >/dev/null 2>&1 || break
    sleep 0.05
  done
  echo "${painted:-0}"
done | tail -n +2  # the first start warms the caches: left out
WATCH
  printf '%-16s first paint %6s ms  (median of %s; runs: %s)\n' "$name" "$(median "$work/$name.paint")" \
    "$runs" "$(tr '\n' ' ' <"$work/$name.paint")"
}
PICVAULT_VIEWER_HOST=$HOST first_paint "${PAINT_RUNS:-7}" linux "$build/picvault"
PICVAULT_VIEWER_HOST=$HOST first_paint "${PAINT_RUNS:-7}" wine "$windows/wine/run" "$windows/picvault.exe"
echo "window start to first paint, Windows under Wine / Linux: $(ratio "$(median "$work/wine.paint")" "$(median "$work/linux.paint")")"
