#!/usr/bin/env bash
# Builds the three programs (not the tests and benchmarks: ./test.sh builds those), starts the
# sample viewer on 127.0.0.1:8741 with galleries that grow two photos a minute (unless
# PICVAULT_VIEWER_HOST names another viewer) and opens the window pointed at it. With no display,
# runs the headless harvester against a sample account instead. Arguments go to the window
# program.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh"
PICVAULT_TARGETS="picvault picvault-cli picvault-sample-viewer" "$root/scripts/build.sh" "$root/build"
build="$root/build"

viewer_pid=
stop_viewer() { [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null && wait "$viewer_pid" 2>/dev/null; true; }
trap stop_viewer EXIT

if [ -z "${PICVAULT_VIEWER_HOST:-}" ]; then
  port=8741
  export PICVAULT_VIEWER_HOST="127.0.0.1:$port"
  "$build/picvault-sample-viewer" --port "$port" --grow 2 2>/dev/null &
  viewer_pid=$!
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://$PICVAULT_VIEWER_HOST/stats" && break
    if ! kill -0 "$viewer_pid" 2>/dev/null; then
      viewer_pid=
      echo "run.sh: port $port is taken; using whatever viewer answers there." >&2
      break
    fi
    sleep 0.05
  done
fi
echo "run.sh: gallery viewer at http://$PICVAULT_VIEWER_HOST" >&2

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset), so no window." >&2
  echo "run.sh: harvesting the sample account \"sample\" with the headless harvester instead:" >&2
  out=$(mktemp -d)
  (cd "$out" && "$build/picvault-cli" sample)
  echo "run.sh: the list is in $out/sample.txt" >&2
  exit 0
fi
"$build/picvault" "$@"
