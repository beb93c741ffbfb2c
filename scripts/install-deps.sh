#!/usr/bin/env bash
# Installs the Debian packages the project needs; does nothing when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev wx3.2-i18n libgtk-3-dev libsdl2-mixer-dev libgtest-dev
  libcpp-httplib-dev libssl-dev libcurl4-openssl-dev ca-certificates libmp3lame-dev openssl
  xvfb xauth x11-utils imagemagick curl xdotool
  librsvg2-bin desktop-file-utils appstream dpkg-dev fakeroot
  dbus-daemon dbus-bin libglib2.0-bin libglib2.0-dev
  clang libclang-rt-14-dev ccache
  libmpg123-dev libsdl2-dev libmicrohttpd-dev libtag1-dev locales lintian devscripts at-spi2-core libatspi2.0-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
