#!/usr/bin/env bash
# Window: the same 1,000-page harvest in the window program (offscreen, from the click on the
# Download picture to the idle look) against curl fetching the same 1,000 addresses.
source "$(dirname "$0")/lib.sh"
ensure_built
start_viewer --pages 1000 --photos 50 --page-kb 100 --encoding "${ENCODING:-identity}"
curl_config bench "$work/curl.cfg"
mkdir -p "$work/program" && cp "$build/bench/window_harvest" "$work/program/"
export QT_QPA_PLATFORM=offscreen PICVAULT_VIEWER_HOST=$HOST
cd "$work"
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/window.json" \
  -n curl "curl -s --compressed --config $work/curl.cfg" \
  -n window "$work/program/window_harvest bench"
echo "window ratio, whole process (window / curl): $(ratio "$(mean_of "$work/window.json" 1)" "$(mean_of "$work/window.json" 0)")"
for _ in 1 2 3; do "$work/program/window_harvest" bench; done
