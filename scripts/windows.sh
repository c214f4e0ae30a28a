#!/usr/bin/env bash
# Builds Picvault for 64-bit Windows on Debian, and its installer and zip:
#
#   scripts/windows.sh            dist/Picvault-VERSION-windows-x64-setup.exe and .zip
#   scripts/windows.sh --tests    the same, and the test suite, built to run under Wine
#                                 (scripts/windows_test.sh runs it)
#
# Installs what it needs (scripts/windows_tools.sh), builds the libraries Debian ships no
# MinGW-w64 build of from Debian's source packages once into ~/.cache/picvault/windows
# (scripts/windows_deps.sh), cross-builds into build-windows/ (PICVAULT_WINDOWS_BUILD), and
# puts the programs together with the libraries, Qt's plugins, the viewer profile, the manual
# and the licences of what is shipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PICVAULT_WINDOWS_BUILD:-$root/build-windows}
tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON
triple=x86_64-w64-mingw32
say() { echo "windows: $*" >&2; }

prefix_list=$("$root/scripts/windows_deps.sh")
mapfile -t prefixes <"$prefix_list"
prefix_of() { printf '%s\n' "${prefixes[@]}" | grep "/$1-[0-9]" | head -1; }
qt=$(prefix_of qt6-base)
imageformats=$(prefix_of qt6-imageformats)

# The tests run under Wine, in a prefix of their own in the build folder, through a script that
# finds the libraries where they were built (ctest and the tests' own discovery run it).
emulator=()
if [ $tests = ON ]; then
  wine_dir="$build/wine"
  mkdir -p "$wine_dir"
  windows_path() { echo "Z:${1//\//\\}"; }
  dll_path=
  for dir in "$qt/bin" /usr/lib/gcc/$triple/*-posix /usr/$triple/lib "${prefixes[@]/%//bin}"; do
    dll_path+="${dll_path:+;}$(windows_path "$dir")"
  done
  cat >"$wine_dir/run" <<SCRIPT
#!/bin/sh
# Runs a program of the Windows build under Wine (written by scripts/windows.sh).
export WINEPREFIX='$wine_dir/prefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
export WINEPATH='$dll_path'
exec wine "\$@"
SCRIPT
  chmod +x "$wine_dir/run"
  if [ ! -f "$wine_dir/prefix/system.reg" ]; then
    say "making the tests' Wine prefix"
    (export WINEPREFIX="$wine_dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' &&
      wineboot -i >/dev/null 2>&1 && wineserver -w)
  fi
  emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR="$wine_dir/run")
fi

version=$(sed -n 's/^project(Picvault VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DPICVAULT_WINDOWS_PREFIXES="$(IFS=';'; echo "${prefixes[*]}")" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_BINDIR=. -DPICVAULT_BUILD_TESTS=$tests "${emulator[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
if [ $tests = ON ]; then
  # Qt's plugins of its other source beside the programs that load them, as in the package
  # (Wine passes no QT_* variable, so QT_PLUGIN_PATH cannot name them); the tests write TIFF too.
  for folder in "$build" "$build/tests"; do
    mkdir -p "$folder/imageformats"
    cp "$imageformats"/plugins/imageformats/{qwebp,qtiff}.dll "$folder/imageformats/"
  done
fi

# The folder the zip and the installer hold.
stage="$build/stage"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
mkdir -p "$stage/platforms" "$stage/styles" "$stage/imageformats"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
for format in qjpeg qgif qico; do cp "$qt/plugins/imageformats/$format.dll" "$stage/imageformats/"; done
cp "$imageformats/plugins/imageformats/qwebp.dll" "$stage/imageformats/"

# Every library the programs and plugins load that Windows does not have: found where the
# libraries were built or where Debian's MinGW-w64 keeps its own, until none is missing.
search=("$qt/bin" /usr/lib/gcc/$triple/*-posix /usr/$triple/lib)
for prefix in "${prefixes[@]}"; do search+=("$prefix/bin"); done
needed() { $triple-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
for _ in 1 2 3 4 5; do
  added=0
  while IFS= read -r -d '' file; do
    for dll in $(needed "$file"); do
      # Windows' names are not case-sensitive: LIBPQ.dll is libpq.dll.
      [ -n "$(find "$stage" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
      for dir in "${search[@]}"; do
        found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null || true)
        if [ -n "$found" ]; then
          cp "$found" "$stage/"
          added=1
          break
        fi
      done
    done
  done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) -print0)
  [ $added = 0 ] && break
done
# Whatever is still missing must be Windows' own (Wine's built-in DLLs stand for those here),
# else the programs would not start on a machine without it.
while IFS= read -r -d '' file; do
  for dll in $(needed "$file"); do
    [ -n "$(find "$stage" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
    # API sets (api-ms-win-*) are names Windows resolves itself.
    case ${dll,,} in api-ms-win-* | ext-ms-win-*) continue ;; esac
    [ -n "$(find /usr/lib/x86_64-linux-gnu/wine/x86_64-windows -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
    echo "windows: $(basename "$file") needs $dll, which was neither built nor is Windows' own" >&2
    exit 1
  done
done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) -print0)
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec $triple-strip --strip-unneeded {} +

# The manual, as text a Windows editor shows.
mkdir -p "$stage/manual"
for page in picvault picvault-cli picvault-sample-viewer; do
  groff -man -Tutf8 -P-cbou "$root/doc/$page.1" 2>/dev/null | sed 's/$/\r/' >"$stage/manual/$page.txt"
done
sed 's/$/\r/' "$root/README.md" >"$stage/manual/README.txt"

# The licences of what is shipped: Picvault's own, each source package's as Debian states it,
# and the MinGW-w64 runtime's.
mkdir -p "$stage/licences"
cp "$root/doc/copyright" "$stage/licences/picvault.txt"
for dsc in "${PICVAULT_CACHE:-$HOME/.cache/picvault}/windows/sources/"*.dsc; do
  package=$(basename "$dsc" .dsc)
  package=${package%%_*}
  case $package in qt6-base | qt6-imageformats | openssl | curl | nghttp2 | pcre2 | sqlite3 | \
    postgresql-15 | icu | libjpeg-turbo | cpp-httplib) ;;
  *) continue ;;
  esac
  debian=
  for part in "${dsc%.dsc}".debian.tar.* "${dsc%.dsc}".diff.gz; do
    if [ -f "$part" ]; then debian=$part; fi
  done
  if [[ $debian == *.diff.gz ]]; then
    # The file as the diff makes it: the lines it adds.
    zcat "$debian" | awk '/^\+\+\+ / {on = ($2 ~ /\/debian\/copyright$/); next}
      on && /^@@/ {next} on && /^\+/ {print substr($0, 2)} on && /^(---|diff) / {on = 0}' \
      >"$stage/licences/$package.txt"
  elif [ -n "$debian" ]; then
    tar -xOf "$debian" debian/copyright >"$stage/licences/$package.txt"
  fi
done
for doc in libz-mingw-w64 mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix-runtime; do
  if [ -f "/usr/share/doc/$doc/copyright" ]; then
    cp "/usr/share/doc/$doc/copyright" "$stage/licences/$doc.txt"
  fi
done
for licence in "$stage"/licences/*.txt; do sed -i 's/\r*$/\r/' "$licence"; done

mkdir -p "$root/dist"
name="Picvault-$version-windows-x64"

# The zip: everything in its folder, kept there by the marker beside the programs.
rm -rf "$build/zip" "$root/dist/$name.zip"
mkdir -p "$build/zip"
cp -r "$stage" "$build/zip/$name"
printf 'Picvault keeps its files (the page file, the result files) in this folder while this file is here.\r\n' \
  >"$build/zip/$name/picvault-portable.txt"
(cd "$build/zip" && zip -q -9 -r "$root/dist/$name.zip" "$name")

# The installer, which removes exactly the files it put there.
files="$build/installer-files.nsh"
(
  cd "$stage"
  find . -type f | sed 's|^\./||; s|/|\\|g' | sort | sed 's|^|  Delete "$INSTDIR\\|; s|$|"|'
  find . -mindepth 1 -type d | sed 's|^\./||; s|/|\\|g' | sort -r | sed 's|^|  RMDir "$INSTDIR\\|; s|$|"|'
) >"$files"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" \
  -DICON="$root/assets/icons/picvault.ico" -DOUTFILE="$root/dist/$name-setup.exe" \
  "$root/assets/windows/installer.nsi" >&2
say "$(du -h "$root/dist/$name-setup.exe" "$root/dist/$name.zip" | tr '\t' ' ' | paste -sd';')"
