#!/usr/bin/env bash
# Builds the Debian package picvault_<version>_amd64.deb into the current folder (or the folder
# given), from a Release build of its own installed under /usr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(pwd)
[ $# -gt 0 ] && out=$(cd "$1" && pwd)
"$root/scripts/deps.sh" --with dpkg-dev file
build="$root/build-package"
PICVAULT_BUILD_TYPE=Release "$root/scripts/build.sh" "$build" -DCMAKE_INSTALL_PREFIX=/usr \
  -DPICVAULT_BUILD_TESTS=OFF >/dev/null
(cd "$build" && cpack -G DEB -B "$build/cpack" >/dev/null)
cp "$build"/cpack/picvault_*.deb "$out/"
ls "$out"/picvault_*.deb
