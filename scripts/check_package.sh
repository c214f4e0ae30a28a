#!/usr/bin/env bash
# Builds the Debian package, installs it, and tries it as a user would: the installed CLI
# against the installed sample viewer, the installed window program with a fresh HOME (its
# files must land in ~/.local/share/picvault), the validators, lintian; then removes it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --with dpkg-dev file lintian desktop-file-utils appstream systemd man-db
work=$(mktemp -d)
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
  rm -f /usr/bin/picvault-window-probe
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/package.sh" "$work" >/dev/null
deb=$(ls "$work"/picvault_*_amd64.deb)
echo "package: $(basename "$deb")"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
dpkg -L picvault >"$work/files"

picvault-cli --version
desktop-file-validate /usr/share/applications/picvault.desktop
appstreamcli validate --no-net /usr/share/metainfo/picvault.metainfo.xml
for page in picvault picvault-cli picvault-sample-viewer; do grep -q "man1/$page.1.gz" "$work/files"; done
# The hourly check's user units as systemd reads them (in a runtime folder of the check's own,
# for the user manager that verify stands in for), starting the installed CLI.
units=/usr/lib/systemd/user
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user "$units/picvault-update.service" \
  "$units/picvault-update.timer"
grep -qx 'ExecStart=/usr/bin/picvault-cli --update-followed --notify' "$units/picvault-update.service"
echo "the timer's units verify"

# The installed CLI against the installed sample viewer.
picvault-sample-viewer --port 0 --pages 3 --photos 10 2>"$work/viewer.err" &
viewer_pid=$!
host=
for _ in $(seq 1 100); do
  host=$(sed -n 's#.*serving on http://\(127\.0\.0\.1:[0-9]*\).*#\1#p' "$work/viewer.err")
  [ -n "$host" ] && break
  sleep 0.05
done
(cd "$work" && picvault-cli --viewer "$host" sample >/dev/null)
[ "$(wc -l <"$work/sample.txt")" -eq 30 ] || { echo "installed CLI: wrong list"; exit 1; }
echo "installed CLI harvested 30 addresses"
# Followed and checked as the timer does, into a library in a fresh HOME.
mkdir -p "$work/follow-home"
(cd "$work" && HOME=$work/follow-home picvault-cli --viewer "$host" --follow other >/dev/null &&
  HOME=$work/follow-home picvault-cli --update-followed >/dev/null 2>&1)
[ "$(wc -l <"$work/other.txt")" -eq 30 ] || { echo "installed CLI: followed account not checked"; exit 1; }
[ -f "$work/follow-home/.local/share/picvault/library.sqlite" ] || { echo "no library"; exit 1; }
echo "installed CLI followed an account and checked it"

# The installed window program, offscreen, with a fresh HOME: a driver built with the package
# (the same start-up and window, clicking Download itself) put beside it in /usr/bin.
home="$work/home"
mkdir -p "$home"
cp "$root/build-package/bench/window_harvest" /usr/bin/picvault-window-probe
HOME=$home QT_QPA_PLATFORM=offscreen PICVAULT_VIEWER_HOST=$host \
  picvault-window-probe sample >"$work/window.out" 2>/dev/null
[ "$(wc -l <"$home/.local/share/picvault/sample.txt")" -eq 30 ] ||
  { echo "installed window: no list in ~/.local/share/picvault"; exit 1; }
ls "$home/.local/share/picvault"
echo "installed window harvested into ~/.local/share/picvault: $(cat "$work/window.out")"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq picvault >/dev/null
while read -r file; do
  if [ -f "$file" ]; then echo "left after removal: $file"; exit 1; fi
done <"$work/files"
echo "package removed cleanly"
