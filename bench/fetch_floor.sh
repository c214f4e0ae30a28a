#!/usr/bin/env bash
# Fetch floor: the headless harvest of a 1,000-page gallery (100 KB pages, 50 photos each)
# against curl fetching the same 1,000 addresses in one process over one connection.
source "$(dirname "$0")/lib.sh"
ensure_built
start_viewer --pages 1000 --photos 50 --page-kb 100 --encoding "${ENCODING:-identity}"
curl_config bench "$work/curl.cfg"
cd "$work"
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/floor.json" \
  -n curl "curl -s --compressed --config $work/curl.cfg" \
  -n picvault-cli "$build/picvault-cli --viewer $HOST --output $work/bench.txt bench >/dev/null 2>&1"
echo "fetch floor ratio (picvault-cli / curl): $(ratio "$(mean_of "$work/floor.json" 1)" "$(mean_of "$work/floor.json" 0)")"
