#!/usr/bin/env bash
# Installs what is missing, checks that includes run one way, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh"
# Includes run one way (the README's Layout table); said before anything is built.
"$root/scripts/check_layers.sh" "$root"
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
# The test programs' own PostgreSQL servers end with them: one more running after the tests
# than before is a program that left its server (and its folder) behind.
servers() { pgrep -c -f "picvault-test-[^/]*/cluster/data" || true; }
before=$(servers)
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 300
after=$(servers)
if [ "$after" -gt "$before" ]; then
  echo "test.sh: the tests left $((after - before)) PostgreSQL server(s) of their own running" >&2
  exit 1
fi
