#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config curl
  fonts-dejavu-core fonts-liberation2
  qt6-base-dev libcurl4-openssl-dev libpcre2-dev libicu-dev
  libgtest-dev libcpp-httplib-dev zlib1g-dev
  nlohmann-json3-dev libcli11-dev libssl-dev
  libturbojpeg0-dev qt6-image-formats-plugins
  libsqlite3-dev libsystemd-dev dbus libpq-dev postgresql
)
if [ "${1:-}" = "--with" ]; then
  shift
  packages+=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
