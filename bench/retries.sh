#!/usr/bin/env bash
# Retries: a 1,000-page gallery (100 KB pages, 50 photos each) where every 20th request is
# answered with HTTP 503 once (the sample viewer's --fail-every), harvested by picvault-cli with
# PICVAULT_RETRY_BASE_MS=10, against the same harvest from a viewer that never fails. Checks
# that the faulty run is complete and its list exact, and reports its time over the fault-free
# run (medians of alternating runs).
source "$(dirname "$0")/lib.sh"
ensure_built
start_viewer --pages 1000 --photos 50 --page-kb 100 --encoding identity
clean=$HOST
clean_pid=$viewer_pid
start_viewer --pages 1000 --photos 50 --page-kb 100 --encoding identity --fail-every 20
faulty=$HOST
cd "$work"
export PICVAULT_RETRY_BASE_MS=10
alternate "${RUNS:-5}" fault-free "$build/picvault-cli --viewer $clean --output $work/clean.txt bench" \
  one-in-20-fails "$build/picvault-cli --viewer $faulty --output $work/faulty.txt bench"
"$build/picvault-cli" --viewer "$faulty" --output "$work/faulty.txt" bench >/dev/null 2>"$work/faulty.err" || true
retries=$(grep -c 'retry 1 of 4' "$work/faulty.err" || true)
# The same addresses, apart from the viewer's host:port inside them.
if cmp -s <(sed "s#$clean#HOST#" "$work/clean.txt") <(sed "s#$faulty#HOST#" "$work/faulty.txt") &&
  tail -1 "$work/faulty.err" | grep -q 'the last page was reached'; then
  verdict="complete, exact list ($(wc -l <"$work/faulty.txt") addresses)"
else
  verdict="NOT complete or NOT exact"
fi
echo "faulty run: $verdict; $retries retries"
echo "time over the fault-free run: $(ratio "$WALL_B" "$WALL_A")x"
kill "$clean_pid" 2>/dev/null || true
