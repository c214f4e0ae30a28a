#!/usr/bin/env bash
# Connections: TCP connections nginx accepts during one 1,000-page harvest, by the headless
# harvester and by the window program (nginx logs the connection of every request).
source "$(dirname "$0")/lib.sh"
ensure_built
start_site 1000 50 100 bench
served
"$build/picvault-cli" --viewer "$HOST" --output "$work/cli.txt" bench >/dev/null 2>&1
served
echo "picvault-cli: $CONNECTIONS connection(s) for $REQUESTS requests"
mkdir -p "$work/program" && cp "$build/bench/window_harvest" "$work/program/"
QT_QPA_PLATFORM=offscreen PICVAULT_VIEWER_HOST=$HOST "$work/program/window_harvest" bench >/dev/null 2>&1
served
echo "window: $CONNECTIONS connection(s) for $REQUESTS requests"
