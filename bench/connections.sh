#!/usr/bin/env bash
# Connections: TCP connections the sample viewer accepts during one 1,000-page harvest, by the
# headless harvester and by the window program.
source "$(dirname "$0")/lib.sh"
ensure_built
start_viewer --pages 1000 --photos 50 --page-kb 100
count() { curl -sf "http://$HOST/stats" | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["connections"], d["requests"])'; }
read -r c0 r0 < <(count)
"$build/picvault-cli" --viewer "$HOST" --output "$work/cli.txt" bench >/dev/null 2>&1
read -r c1 r1 < <(count)
echo "picvault-cli: $((c1 - c0)) connection(s) for $((r1 - r0)) requests"
mkdir -p "$work/program" && cp "$build/bench/window_harvest" "$work/program/"
QT_QPA_PLATFORM=offscreen PICVAULT_VIEWER_HOST=$HOST "$work/program/window_harvest" bench >/dev/null 2>&1
read -r c2 r2 < <(count)
echo "window: $((c2 - c1)) connection(s) for $((r2 - r1)) requests"
