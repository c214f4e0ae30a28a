#!/usr/bin/env bash
# Installs what is missing, checks that includes run one way, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh"
# Includes run one way (the README's Layout table); said before anything is built.
"$root/scripts/check_layers.sh" "$root"
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 300
