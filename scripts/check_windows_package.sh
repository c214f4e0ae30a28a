#!/usr/bin/env bash
# Checks the Windows installer and zip as a user meets them, under Wine, in a Wine prefix of the
# check's own (scripts/windows.sh makes them):
#   the installer installs silently for the user (no administrator), with its Start menu entries
#   and its entry in the system's apps;
#   the installed picvault-cli harvests the Linux sample viewer on loopback over HTTP, and over
#   HTTPS with a private CA (refused without it), the same list as the Linux picvault-cli;
#   the installed picvault-cli follows and checks accounts in a PostgreSQL library (a cluster of
#   the check's own on a loopback port), which the Linux picvault-cli then reads;
#   the installed window, on an X server of the check's own, harvests a gallery into the user's
#   data folder and shows its grid (screenshots into build-windows/screenshots/installed);
#   the uninstaller, silent, removes the program, its entries and the hourly task, and keeps
#   the user's results and library;
#   the zip holds the programs and their marker, and is no larger than the installer allows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PICVAULT_WINDOWS_BUILD:-$root/build-windows}
version=$(sed -n 's/^project(Picvault VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
setup="$root/dist/Picvault-$version-windows-x64-setup.exe"
zip="$root/dist/Picvault-$version-windows-x64.zip"
linux_build=${PICVAULT_LINUX_BUILD:-$root/build}
say() { echo "check_windows_package: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}
[ -f "$setup" ] && [ -f "$zip" ] || fail "no installer or zip in dist/ (scripts/windows.sh)"
[ -x "$linux_build/picvault-sample-viewer" ] || fail "no Linux build in $linux_build (./test.sh)"
"$root/scripts/deps.sh" --with xvfb xauth xdotool imagemagick unzip

# Both files within 30 MB.
for file in "$setup" "$zip"; do
  size=$(stat -c %s "$file")
  [ "$size" -le $((30 * 1024 * 1024)) ] || fail "$(basename "$file") is $size bytes, over 30 MB"
done

work=$(mktemp -d)
viewer_pids=()
cleanup() {
  for pid in "${viewer_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$root/tests/postgres_cluster.sh" stop "$work/cluster"
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='

# The zip: unpacked anywhere, it holds the programs, their libraries and the marker that keeps
# their files beside them.
unzip -q "$zip" -d "$work/zip"
for file in picvault.exe picvault-cli.exe picvault-sample-viewer.exe picvault-task.exe \
  picvault-portable.txt platforms/qwindows.dll profiles/default.profile licences/qt6-base.txt \
  manual/picvault-cli.txt; do
  [ -f "$work/zip/Picvault-$version-windows-x64/$file" ] || fail "the zip has no $file"
done

# A sample viewer on a free port, over HTTP or HTTPS: its port in $port.
start_viewer() {
  local log="$work/viewer-${#viewer_pids[@]}.log"
  "$linux_build/picvault-sample-viewer" --port 0 "$@" >/dev/null 2>"$log" &
  viewer_pids+=($!)
  for _ in $(seq 1 100); do
    port=$(sed -n 's|.*serving on https\?://127.0.0.1:\([0-9]*\).*|\1|p' "$log")
    [ -n "$port" ] && return
    sleep 0.05
  done
  fail "the sample viewer did not start"
}

# The private CA and the viewer's certificate for 127.0.0.1, made now.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=Picvault check CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/viewer.key" -out "$work/viewer.csr" \
  -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$work/viewer.ext"
openssl x509 -req -in "$work/viewer.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/viewer.pem" -days 2 -extfile "$work/viewer.ext" 2>/dev/null
start_viewer --pages 3
http_port=$port
start_viewer --pages 3 --cert "$work/viewer.pem" --key "$work/viewer.key"
https_port=$port

# A PostgreSQL cluster of the check's own, on a loopback port, for a shared library.
"$root/scripts/deps.sh" --with postgresql postgresql-client python3
POSTGRES_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])') \
  "$root/tests/postgres_cluster.sh" start "$work/cluster" || fail "the PostgreSQL cluster did not start"
admin=$(cat "$work/cluster/uri")
psql -q "$admin" -c "CREATE DATABASE shared" >/dev/null || fail "no database in the cluster"
shared=${admin%/postgres}/shared

xvfb-run -a -s "-screen 0 1280x1024x24" bash -s -- "$work" "$setup" "$http_port" "$https_port" \
  "$linux_build" "$build" "$shared" <<'SESSION'
set -euo pipefail
work=$1 setup=$2 http_port=$3 https_port=$4 linux_build=$5 build=$6 shared=$7
fail() { echo "check_windows_package: FAILED: $*" >&2; exit 1; }
wineboot -i >/dev/null 2>&1
user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
home="$WINEPREFIX/drive_c/users/$user"
installed="$home/AppData/Local/Programs/Picvault"
data="$home/AppData/Local/Picvault"

# Installed silently, for the user.
wine "$setup" /S
wineserver -w
[ -f "$installed/picvault.exe" ] || fail "the installer put no picvault.exe in $installed"
[ ! -f "$installed/picvault-portable.txt" ] || fail "the installed program carries the zip's marker"
menu="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
[ -f "$menu/Picvault.lnk" ] && [ -f "$menu/Picvault Library.lnk" ] || fail "no Start menu entries"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Picvault' /v DisplayName \
  2>/dev/null | grep -q Picvault || fail "no entry in the system's apps"
cli='C:\users\'"$user"'\AppData\Local\Programs\Picvault\picvault-cli.exe'

# The installed CLI over HTTP: the Linux CLI's list, byte for byte.
mkdir -p "$work/linux" "$work/windows"
(cd "$work/linux" && XDG_DATA_HOME="$work/linux-data" "$linux_build/picvault-cli" \
  --viewer "127.0.0.1:$http_port" alice >/dev/null 2>&1) || fail "the Linux CLI failed"
(cd "$work/windows" && wine "$cli" --viewer "127.0.0.1:$http_port" alice >out.txt 2>err.txt) ||
  fail "the installed CLI failed over HTTP: $(cat "$work/windows/err.txt")"
cmp -s "$work/linux/alice.txt" "$work/windows/alice.txt" || fail "the lists differ over HTTP"

# Over HTTPS: refused without the CA, the same list with it.
if (cd "$work/windows" && wine "$cli" --viewer "https://127.0.0.1:$https_port/" bob \
  >/dev/null 2>err.txt); then
  fail "a certificate of an unknown CA was accepted"
fi
grep -q "could not be verified" "$work/windows/err.txt" || fail "the refusal does not say why"
(cd "$work/windows" && wine "$cli" --viewer "https://127.0.0.1:$https_port/" --ca-file \
  'Z:'"${work//\//\\}"'\ca.pem' bob >/dev/null 2>err.txt) ||
  fail "the installed CLI failed over HTTPS: $(cat "$work/windows/err.txt")"
(cd "$work/linux" && XDG_DATA_HOME="$work/linux-data" "$linux_build/picvault-cli" \
  --viewer "https://127.0.0.1:$https_port/" --ca-file "$work/ca.pem" bob >/dev/null 2>&1)
cmp -s "$work/linux/bob.txt" "$work/windows/bob.txt" || fail "the lists differ over HTTPS"

# A shared library on PostgreSQL (a cluster of the check's own on a loopback port): the installed
# CLI follows and checks accounts in it, and the Linux CLI sees the same accounts and runs.
for account in alice bob; do
  (cd "$work/windows" && wine "$cli" --library "$shared" --viewer "127.0.0.1:$http_port" \
    --follow "$account" >/dev/null 2>err.txt) ||
    fail "the installed CLI could not follow into PostgreSQL: $(cat "$work/windows/err.txt")"
done
(cd "$work/windows" && wine "$cli" --library "$shared" --machine windows --update-followed \
  --all >/dev/null 2>err.txt) ||
  fail "the installed CLI's checks on PostgreSQL failed: $(cat "$work/windows/err.txt")"
"$linux_build/picvault-cli" --library "$shared" --history alice | grep -q "  cli  on windows  " ||
  fail "the Linux CLI does not see the Windows CLI's check"
[ "$("$linux_build/picvault-cli" --library "$shared" --following | wc -l)" = 2 ] ||
  fail "the Linux CLI does not see the accounts the Windows CLI followed"
grep -q "$(echo "$shared" | sed 's/.*:\([^@]*\)@.*/\1/')" "$work/windows/err.txt" &&
  fail "the library's password was shown"
# The installed window: an account typed and Enter pressed harvests into the user's data
# folder; Ctrl+G shows the grid.
shots="$build/screenshots/installed"
mkdir -p "$shots"
(PICVAULT_VIEWER_HOST="127.0.0.1:$http_port" wine "$installed/picvault.exe" >/dev/null 2>&1 &)
window=
for _ in $(seq 1 100); do
  window=$(xdotool search --name '^Picvault$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "the installed window did not open"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 160)) $((Y + 60)) click --repeat 3 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 carol
xdotool key Return
for _ in $(seq 1 100); do
  [ -f "$data/carol.txt" ] && [ "$(wc -l <"$data/carol.txt")" -gt 0 ] && break
  sleep 0.2
done
sleep 1
(cd "$work/linux" && XDG_DATA_HOME="$work/linux-data" "$linux_build/picvault-cli" \
  --viewer "127.0.0.1:$http_port" carol >/dev/null 2>&1)
cmp -s "$work/linux/carol.txt" "$data/carol.txt" || fail "the window's list differs from the CLI's"
import -display "$DISPLAY" -window root "$shots/harvest.png"
xdotool key ctrl+g
sleep 4
import -display "$DISPLAY" -window root "$shots/grid.png"
[ "$(xdotool search --name '^Photos' 2>/dev/null | wc -l)" -ge 1 ] || fail "the grid did not open"

# The hourly task, as the Library's switch makes it, for the uninstaller to remove.
tasks="$WINEPREFIX/drive_c/windows/system32/tasks"  # as Wine keeps them
task_xml="$work/task.xml"
printf '<?xml version="1.0"?><Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task"><Triggers><TimeTrigger><StartBoundary>2027-01-01T00:00:00</StartBoundary></TimeTrigger></Triggers><Actions><Exec><Command>C:\\x.exe</Command></Exec></Actions></Task>' >"$task_xml"
wine schtasks /Create /TN "Picvault update ($user)" /XML 'Z:'"${task_xml//\//\\}" /F >/dev/null 2>&1
[ -f "$tasks/Picvault update ($user)" ] || fail "the hourly task could not be made to check its removal"
wineserver -k
wineboot >/dev/null 2>&1

# Uninstalled silently: the program, its entries and the task gone, the user's files kept.
wine "$installed/Uninstall.exe" /S
wineserver -w
[ ! -e "$installed/picvault.exe" ] || fail "the uninstaller left the program"
[ ! -e "$installed" ] || fail "the uninstaller left $installed: $(ls "$installed")"
[ ! -f "$menu/Picvault.lnk" ] || fail "the uninstaller left the Start menu entry"
if wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Picvault' >/dev/null 2>&1; then
  fail "the uninstaller left the entry in the system's apps"
fi
[ ! -f "$tasks/Picvault update ($user)" ] || fail "the uninstaller left the hourly task"
[ -f "$data/carol.txt" ] && [ -f "$data/library.sqlite" ] ||
  fail "the uninstaller took the user's result files or library"
echo "check_windows_package: installed, harvested (HTTP, HTTPS with a private CA, a shared library on PostgreSQL, the window and its grid), uninstalled with its hourly task" >&2
SESSION
say "passed"
