#!/usr/bin/env bash
# Installs what building and testing for Windows needs on Debian, only what is missing: the
# MinGW-w64 compilers, Wine, NSIS and the tools the libraries' sources build with, and a deb-src
# entry (a copy of the machine's own Debian entry) so that their source packages can be had.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

if ! apt-cache showsrc --only-source qt6-base 2>/dev/null | grep -q '^Version:'; then
  entry=/etc/apt/sources.list.d/debian.sources
  [ -f "$entry" ] || { echo "windows_tools: no $entry to copy a deb-src entry from" >&2; exit 1; }
  sed 's/^Types:.*/Types: deb-src/' "$entry" |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/picvault-deb-src.sources >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
fi
"$root/scripts/deps.sh" --with g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  libz-mingw-w64-dev wine wine64 nsis nasm tcl dpkg-dev zip unzip xvfb xauth
