#!/usr/bin/env bash
# Builds, once, the libraries Debian ships no MinGW-w64 build of, from Debian's own source
# packages, into a cache outside the work tree; prints the cache's prefix list file on standard
# output (one prefix a line), which scripts/windows.sh hands to CMake.
#
#   scripts/windows_deps.sh            every library, each only if its folder is not complete
#
# Each library goes into a folder of its own, named by its Debian version and a digest of what
# it was built from (its version, this script's recipe revision for it, the compiler and the
# folders of the libraries it is built on), under ${PICVAULT_CACHE:-~/.cache/picvault}/windows.
# A folder holds `.complete` once its library installed; a folder without it (a build that was
# cut off) is removed and built again. One build at a time holds the cache's lock.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${PICVAULT_CACHE:-$HOME/.cache/picvault}/windows
jobs=${PICVAULT_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
say() { echo "windows_deps: $*" >&2; }

# Its output is the package manager's, and this script's own is the list of prefixes.
"$root/scripts/windows_tools.sh" >&2
mkdir -p "$cache/sources"
exec 9>"$cache/.lock"
flock 9

# The Debian version of a source package: the newest the machine's deb-src entries offer
# (GoogleTest: the source Debian installs in /usr/src/googletest; the header-only libraries:
# the packages installed).
source_version() {
  case $1 in
    googletest)
      dpkg-query -W -f='${Version}' googletest
      return ;;
    debian-headers)
      dpkg-query -W -f='${Version}_' nlohmann-json3-dev libcli11-dev | sed 's/_$//'
      return ;;
  esac
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' |
    sort -V | tail -1
}

# Unpacks a source package (Debian's patches applied) into a fresh folder; prints its path.
unpack() {
  local package=$1 version=$2 work=$3
  local dsc
  dsc=$(ls "$cache/sources/${package}_${version#*:}.dsc" 2>/dev/null || true)
  if [ -z "$dsc" ]; then
    (cd "$cache/sources" && apt-get source --download-only -qq "$package=$version" >&2)
    dsc="$cache/sources/${package}_${version#*:}.dsc"
  fi
  rm -rf "$work"
  mkdir -p "$work"
  dpkg-source --no-check -x "$dsc" "$work/src" >"$work/unpack.log" 2>&1 ||
    { cat "$work/unpack.log" >&2; exit 1; }
  echo "$work/src"
}

compiler_id=$($triple-g++-posix -dumpfullversion)-$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
declare -A folder

# built LIB REVISION DEPS...: the folder LIB goes into, named by its version and digest.
prefix_of() {
  local lib=$1 revision=$2
  shift 2
  local version key
  version=$(source_version "$lib")
  [ -n "$version" ] || { say "no source package $lib (is the deb-src entry there?)"; exit 1; }
  key="$lib $version $revision $compiler_id $(sha256sum "$toolchain" | cut -c1-16)"
  for dep in "$@"; do key+=" ${folder[$dep]}"; done
  echo "$cache/$lib-${version#*:}-$(echo "$key" | sha256sum | cut -c1-10)" | tr '~+' '__'
}

# build LIB REVISION "DEPS..." FUNCTION [SOURCE]: runs FUNCTION PREFIX SOURCE unless LIB's folder
# is complete; SOURCE is the unpacked source package unless given.
build() {
  local lib=$1 revision=$2 deps=$3 recipe=$4 given_source=${5:-}
  # shellcheck disable=SC2086
  local prefix
  prefix=$(prefix_of "$lib" "$revision" $deps)
  folder[$lib]=$prefix
  if [ -f "$prefix/.complete" ]; then return; fi
  local version start
  version=$(source_version "$lib")
  say "building $lib $version into $prefix"
  start=$(date +%s)
  rm -rf "$prefix"
  local work="$cache/work/$lib"
  local src=$given_source
  if [ -z "$src" ]; then
    src=$(unpack "$lib" "$version" "$work")
  else
    mkdir -p "$work"
  fi
  # In a subshell of its own so that its first failing command ends it.
  set +e
  (
    set -e
    cd "$work"
    "$recipe" "$prefix" "$src"
  ) >"$work/build.log" 2>&1
  local status=$?
  set -e
  if [ $status -ne 0 ]; then
    say "$lib failed; the last lines of $work/build.log:"
    tail -40 "$work/build.log" >&2
    exit 1
  fi
  echo "$lib $version" >"$prefix/.complete"
  rm -rf "$work"
  say "$lib built in $(($(date +%s) - start)) s"
}

cmake_cross() {
  local src=$1 bld=$2 prefix=$3
  shift 3
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DPICVAULT_WINDOWS_PREFIXES="$(search_path)" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build "$bld" --parallel "$jobs"
  cmake --install "$bld"
}

# The prefixes built so far, for the find_* calls of the recipes after them.
search_path() {
  local IFS=';'
  echo "${folder[*]}"
}

recipe_openssl() {
  local prefix=$1 src=$2
  cd "$src"
  ./Configure mingw64 --cross-compile-prefix=$triple- --prefix="$prefix" --libdir=lib \
    --openssldir="$prefix/ssl" shared no-tests
  make -j"$jobs" build_sw
  make install_sw
}

recipe_nghttp2() {
  local prefix=$1 src=$2
  # With both of its clocks found (MinGW's clock_gettime and GetTickCount64) this version
  # leaves out the fallback it still calls; Windows' own tick count is the one wanted.
  cmake_cross "$src" "$src/build" "$prefix" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=0
}

recipe_curl() {
  local prefix=$1 src=$2
  # Certificates come from Windows' store at run time (CURLSSLOPT_NATIVE_CA), or a CA file
  # the settings name: no bundle path is built in.
  cmake_cross "$src" "$src/build" "$prefix" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_OPENSSL=ON \
    -DCURL_USE_SCHANNEL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="${folder[nghttp2]}/include" \
    -DNGHTTP2_LIBRARY="${folder[nghttp2]}/lib/libnghttp2.a" -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DCURL_WINDOWS_SSPI=OFF
}

recipe_pcre2() {
  local prefix=$1 src=$2
  cmake_cross "$src" "$src/build" "$prefix" -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON \
    -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=ON \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
  # A static PCRE2 is declared without dllimport only when its users say so.
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DPCRE2_STATIC/' "$prefix"/lib/pkgconfig/libpcre2-*.pc
}

recipe_postgresql-15() {
  local prefix=$1 src=$2
  # libpq alone, with OpenSSL for TLS to the server, and what it is built from (the common and
  # port code); the headers of a client.
  cd "$src"
  ./configure --host=$triple CC=$triple-gcc-posix --prefix="$prefix" --without-readline \
    --without-zlib --without-icu --with-ssl=openssl --with-includes="${folder[openssl]}/include" \
    --with-libraries="${folder[openssl]}/lib"
  make -C src/include -j"$jobs"
  make -C src/common -j"$jobs"
  make -C src/port -j"$jobs"
  make -C src/interfaces/libpq -j"$jobs"
  make -C src/interfaces/libpq install
  make -C src/include install
  # Beside the other libraries' DLLs, where the programs' packaging and Wine look.
  mkdir -p "$prefix/bin"
  mv "$prefix/lib/libpq.dll" "$prefix/bin/"
}

recipe_sqlite3() {
  local prefix=$1 src=$2
  # The amalgamation is made by the source's own build on this machine (it needs tclsh),
  # then compiled for Windows.
  mkdir -p "$src/host" && cd "$src/host"
  ../configure --disable-tcl >/dev/null
  make sqlite3.c sqlite3.h
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  $triple-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DQS=0 -DSQLITE_DEFAULT_FOREIGN_KEYS=1 \
    -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o sqlite3.o
  $triple-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$prefix/include/" 2>/dev/null || cp sqlite3.h "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
Name: SQLite
Description: SQL database engine
Version: $(cat ../VERSION)
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF
}

recipe_icu() {
  local prefix=$1 src=$2
  # Only ICU's common library, for its Unicode character properties (upper-casing), which it
  # keeps in its own code; its data library stays the stub, which holds none. A cross-build
  # of ICU needs the same ICU configured for this machine beside it (its tools would build the
  # data, which is not built here).
  mkdir -p "$src/host" "$src/cross"
  (cd "$src/host" && ../source/configure --disable-tests --disable-samples --disable-extras \
    --disable-icuio --disable-layoutex >/dev/null && make config/icucross.mk config/icucross.inc)
  cd "$src/cross"
  ../source/configure --host=$triple --with-cross-build="$src/host" --enable-static \
    --disable-shared --disable-tests --disable-samples --disable-extras --disable-tools \
    --disable-icuio --disable-layoutex --with-data-packaging=static --prefix="$prefix" \
    CC=$triple-gcc-posix CXX=$triple-g++-posix CPPFLAGS=-DU_STATIC_IMPLEMENTATION
  mkdir -p lib
  make -j"$jobs" -C stubdata
  make -j"$jobs" -C common
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cp lib/libsicuuc.a "$prefix/lib/libicuuc.a"
  cp stubdata/libsicudt.a "$prefix/lib/libicudata.a" 2>/dev/null || cp lib/libsicudt.a "$prefix/lib/libicudata.a"
  cp -r ../source/common/unicode "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/icu-uc.pc" <<EOF2
prefix=$prefix
Name: icu-uc
Description: International Components for Unicode: the common library, static, no data
Version: $(sed -n 's/^#define U_ICU_VERSION "\(.*\)"/\1/p' ../source/common/unicode/uvernum.h)
Libs: -L\${prefix}/lib -licuuc -licudata -lstdc++
Cflags: -I\${prefix}/include -DU_STATIC_IMPLEMENTATION
EOF2
}

recipe_libjpeg-turbo() {
  local prefix=$1 src=$2
  cmake_cross "$src" "$src/build" "$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=ON -DWITH_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
}

recipe_googletest() {
  local prefix=$1 src=$2
  cmake_cross "$src" "$cache/work/googletest/build" "$prefix" -DBUILD_GMOCK=OFF \
    -DBUILD_SHARED_LIBS=OFF
}

recipe_cpp-httplib() {
  local prefix=$1 src=$2
  # Debian's package splits the header into a library; the source's own header is whole.
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp "$src/httplib.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF2
prefix=$prefix
Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header only)
Version: $(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$src/httplib.h")
Requires: openssl zlib
Libs: -lws2_32 -lcrypt32
Cflags: -I\${prefix}/include -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
EOF2
}

# The header-only libraries as Debian installs them, with their CMake files.
recipe_debian-headers() {
  local prefix=$1
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann /usr/include/CLI "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

recipe_qt6-base() {
  local prefix=$1 src=$2
  # Debian's own Qt is the host's: moc, rcc, uic and the CMake helpers. Debian's copy leaves
  # out the tablet header (wintab.h), so tablet events are off; the windows platform plugin
  # needs OpenGL left on. What Picvault does not use stays out.
  cmake_cross "$src" "$src/build" "$prefix" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_opengl=ON \
    -DFEATURE_opengl_desktop=ON -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_system_zlib=ON -DFEATURE_system_jpeg=ON -DFEATURE_system_png=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_sql_sqlite=OFF -DFEATURE_testlib=ON \
    -DFEATURE_widgets=ON -DFEATURE_gui=ON
}

recipe_qt6-imageformats() {
  local prefix=$1 src=$2
  # WebP from the copy of libwebp in this source, which the package ships; TIFF from its copy of
  # libtiff, which only the tests use (a picture Qt reads that Picvault does not show).
  cmake_cross "$src" "$src/build" "$prefix" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_webp=ON -DFEATURE_system_webp=OFF -DFEATURE_tiff=ON -DFEATURE_system_tiff=OFF \
    -DFEATURE_jasper=OFF -DFEATURE_mng=OFF
}

build openssl 1 "" recipe_openssl
build nghttp2 2 "" recipe_nghttp2
build curl 1 "openssl nghttp2" recipe_curl
build pcre2 2 "" recipe_pcre2
build sqlite3 1 "" recipe_sqlite3
build postgresql-15 2 "openssl" recipe_postgresql-15
build icu 1 "" recipe_icu
build libjpeg-turbo 1 "" recipe_libjpeg-turbo
build googletest 1 "" recipe_googletest /usr/src/googletest
build cpp-httplib 1 "" recipe_cpp-httplib
build debian-headers 1 "" recipe_debian-headers /usr/include
build qt6-base 1 "libjpeg-turbo" recipe_qt6-base
build qt6-imageformats 2 "qt6-base" recipe_qt6-imageformats

list="$cache/prefixes-$(printf '%s\n' "${folder[@]}" | sort | sha256sum | cut -c1-10).txt"
printf '%s\n' "${folder[@]}" | sort >"$list"
echo "$list"
