#!/usr/bin/env bash
# Runs the Windows build's tests under Wine (scripts/windows.sh --tests builds them): every test
# through ctest in the tests' own Wine prefix (the PostgreSQL cases on a cluster of the
# script's own, on a loopback port), then the window's and the grid's screenshots on
# an X server of the script's own (Xvfb), at 100 % and at 150 %, into build-windows/screenshots/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PICVAULT_WINDOWS_BUILD:-$root/build-windows}
[ -x "$build/wine/run" ] || { echo "windows_test: build with scripts/windows.sh --tests first" >&2; exit 2; }
export WINEPREFIX="$build/wine/prefix" WINEDEBUG=-all
stop_wine() { wineserver -k 2>/dev/null || true; }
# The library's PostgreSQL cases reach a cluster of the script's own on a loopback port (the
# tests' own clusters are Debian's initdb, which does not run under Wine).
"$root/scripts/deps.sh" --with postgresql python3
cluster=$(mktemp -d)
stop_all() {
  stop_wine
  "$root/tests/postgres_cluster.sh" stop "$cluster/c"
  rm -rf "$cluster"
}
trap stop_all EXIT
POSTGRES_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])') \
  "$root/tests/postgres_cluster.sh" start "$cluster/c"
PICVAULT_TEST_POSTGRES=$(cat "$cluster/c/uri")
export PICVAULT_TEST_POSTGRES

# One Wine server for the whole run, started without a display: the tests draw offscreen.
stop_wine
(unset DISPLAY && wineserver -p)
# A test program under Wine now and then does not end after its tests passed (a thread of it
# stays in a socket's wait after the process was ended; never seen of one run alone): such a
# test is given one more run.
(cd "$build" && env -u DISPLAY ctest --output-on-failure --parallel "$(nproc)" --timeout 150 \
  --repeat until-pass:2 -E GridScreenshot)
stop_wine

# The screenshots: a Wine session begun on the X server (one begun without a display opens no
# windows), Windows' scale set as a user sets it (its dots per inch).
"$root/scripts/deps.sh" --with xvfb xauth
for percent in 100 150; do
  shots="$build/screenshots/$percent"
  mkdir -p "$shots"
  dpi=$((96 * percent / 100))
  # A start that cannot reach the display is the harness's (seen as the server comes up), and is
  # tried again.
  for try in 1 2 3; do
    if xvfb-run -a -s "-screen 0 1600x1200x24" sh -c "
        wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null &&
        PICVAULT_SCREENSHOT='$shots' '$build/wine/run' '$build/tests/screenshot_tests.exe' --gtest_brief=1
        status=\$?; wineserver -k; exit \$status"; then
      break
    fi
    [ "$try" = 3 ] && exit 1
  done
done
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
echo "windows_test: screenshots in $build/screenshots" >&2
