#!/usr/bin/env bash
# Every figure of bench/README.md, one after the other.
set -euo pipefail
cd "$(dirname "$0")"
for figure in fetch_floor window scaling scan connections retries batch update tls photos grid pictures \
  follow windows; do
  echo "== $figure"
  "./$figure.sh" 2>&1 | grep -Ev '^QStandardPaths|^ *$'
done
