#!/usr/bin/env bash
# Fetch floor: the headless harvest of a 1,000-page gallery (100 KB pages, 50 photos each)
# served by nginx, against curl fetching the same 1,000 addresses in one process over one
# connection. Medians of alternating runs, wall time and CPU; with nginx as bench/ tunes it,
# then with sendfile, tcp_nopush and tcp_nodelay at nginx's defaults.
source "$(dirname "$0")/lib.sh"
ensure_built
for defaults in 0 1; do
  NGINX_DEFAULTS=$defaults start_site 1000 50 100 bench
  curl_config bench "$work/curl.cfg"
  cd "$work"
  [ $defaults = 1 ] && echo "nginx with sendfile, tcp_nopush and tcp_nodelay at its defaults:"
  alternate "${RUNS:-9}" curl "curl -s --config $work/curl.cfg" \
    picvault-cli "$build/picvault-cli --viewer $HOST --output $work/bench.txt bench"
  echo "fetch floor ratio (picvault-cli / curl): $(ratio "$WALL_B" "$WALL_A")"
done
