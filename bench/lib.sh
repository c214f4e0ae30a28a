# Shared by the benchmark scripts: build, the sample viewer on a free port, and reading figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"  # a Release build of its own
work=$(mktemp -d)
viewer_pid=

cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null && wait "$viewer_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ensure_built() {
  "$root/scripts/deps.sh" --with hyperfine time
  PICVAULT_BUILD_TYPE=Release "$root/scripts/build.sh" "$build" >/dev/null
}

# start_viewer [viewer options...]: sets HOST to the viewer's host:port.
start_viewer() {
  "$build/picvault-sample-viewer" --port 0 "$@" 2>"$work/viewer.err" &
  viewer_pid=$!
  HOST=
  for _ in $(seq 1 200); do
    HOST=$(sed -n 's#.*serving on http://\(127\.0\.0\.1:[0-9]*\).*#\1#p' "$work/viewer.err")
    [ -n "$HOST" ] && return 0
    sleep 0.05
  done
  echo "the sample viewer did not start" >&2
  exit 1
}

stop_viewer() {
  kill "$viewer_pid" 2>/dev/null && wait "$viewer_pid" 2>/dev/null || true
  viewer_pid=
}

# curl_config ACCOUNT FILE: a curl config fetching every page of ACCOUNT's gallery to /dev/null.
curl_config() {
  curl -sf "http://$HOST/urls/$1" | while read -r url; do
    printf 'url = "%s"\noutput = "/dev/null"\n' "$url"
  done >"$2"
}

# mean_of JSON COMMAND_INDEX: the mean time in seconds hyperfine measured for a command.
mean_of() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$1" "$2"
}

ratio() { python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2f}")' "$1" "$2"; }
