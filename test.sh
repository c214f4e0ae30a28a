#!/usr/bin/env bash
# Installs what is missing, checks that includes run one way, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh"
# Includes run one way (the README's Layout table); said before anything is built.
"$root/scripts/check_layers.sh" "$root"
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
# The test programs' own PostgreSQL servers end with them: one still running after the tests
# is a program that left its server (and its folder) behind. The tests' temporary folders go
# into a folder of this run's own, so that only this run's servers are counted, not those of
# another run on the same machine. (Traversable by others: as root, a cluster belongs to the
# postgres user.)
run_tmp=$(mktemp -d -t picvault-tests.XXXXXX)
chmod 711 "$run_tmp"
servers() { pgrep -c -f "$run_tmp/picvault-test-[^/]*/cluster/data" || true; }
trap '[ "$(servers)" -gt 0 ] || rm -rf "$run_tmp"' EXIT
TMPDIR=$run_tmp QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 300
left=$(servers)
if [ "$left" -gt 0 ]; then
  echo "test.sh: the tests left $left PostgreSQL server(s) of their own running ($run_tmp)" >&2
  exit 1
fi
