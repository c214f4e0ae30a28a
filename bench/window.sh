#!/usr/bin/env bash
# Window: the 1,000-page harvest in the window program (offscreen, from the click on the
# Download picture to the idle look) against curl fetching the same 1,000 addresses in one
# process. Runs alternate, so both see the same machine; medians are compared.
source "$(dirname "$0")/lib.sh"
ensure_built
start_viewer --pages 1000 --photos 50 --page-kb 100 --encoding "${ENCODING:-identity}"
curl_config bench "$work/curl.cfg"
mkdir -p "$work/program" && cp "$build/bench/window_harvest" "$work/program/"
export QT_QPA_PLATFORM=offscreen PICVAULT_VIEWER_HOST=$HOST
: >"$work/curl.txt"; : >"$work/window.txt"
for _ in $(seq 1 "${RUNS:-5}"); do
  /usr/bin/time -f "%e" -a -o "$work/curl.txt" curl -s --compressed --config "$work/curl.cfg"
  "$work/program/window_harvest" bench 2>/dev/null | tee -a "$work/window.log" |
    sed -n 's/.*click_to_idle_ms=\([0-9.]*\).*/\1/p' >>"$work/window.txt"
done
median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
curl_ms=$(python3 -c "print(round($(median "$work/curl.txt") * 1000, 1))")
window_ms=$(median "$work/window.txt")
cat "$work/window.log"
echo "curl median ${curl_ms} ms, window click-to-idle median ${window_ms} ms"
echo "window ratio (window / curl): $(ratio "$window_ms" "$curl_ms")"
