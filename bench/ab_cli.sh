#!/usr/bin/env bash
# Two builds of picvault-cli side by side on the fetch floor's 1,000-page gallery:
#   bench/ab_cli.sh OTHER_BUILD_DIR   (that build's picvault-cli against this tree's)
# Medians of alternating runs, wall time and CPU, with nginx as bench/ tunes it and then with
# its defaults.
source "$(dirname "$0")/lib.sh"
other=${1:?usage: bench/ab_cli.sh OTHER_BUILD_DIR}
ensure_built
for defaults in 0 1; do
  NGINX_DEFAULTS=$defaults start_site 1000 50 100 bench
  cd "$work"
  [ $defaults = 1 ] && echo "nginx with sendfile, tcp_nopush and tcp_nodelay at its defaults:"
  alternate "${RUNS:-9}" other "$other/picvault-cli --viewer $HOST --output $work/a.txt bench" \
    this "$build/picvault-cli --viewer $HOST --output $work/b.txt bench"
  cmp -s "$work/a.txt" "$work/b.txt" || echo "the two result files differ"
  echo "this / other: $(ratio "$WALL_B" "$WALL_A")"
done
