#!/usr/bin/env bash
# The layer check on a small tree with one include that runs upward (which makes two units
# include each other), and on the project's own tree, which has none.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../scripts/check_layers.sh"
out=$("$check" "$here/fixture")
rc=$?
expected='low/base.h:3: includes "high/widget.h": low/ may not use high/
high/widget and low/base include each other'
if [ "$rc" != 1 ] || [ "$out" != "$expected" ]; then
  printf 'on the fixture: exit %s, said:\n%s\nexpected exit 1 and:\n%s\n' "$rc" "$out" "$expected"
  exit 1
fi
"$check" "$here/../.." || { echo "the project's own tree fails the check"; exit 1; }
echo "layer check: the fixture's upward include found, the project's tree clean"
