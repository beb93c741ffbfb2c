#!/usr/bin/env bash
# Installs the Debian packages the project needs; does nothing when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev wx3.2-i18n libgtk-3-dev libgtest-dev
  libcpp-httplib-dev libssl-dev libcurl4-openssl-dev ca-certificates libmp3lame-dev openssl
  xvfb xauth x11-utils imagemagick curl xdotool
  librsvg2-bin desktop-file-utils appstream dpkg-dev fakeroot
  dbus-daemon dbus-bin libglib2.0-bin libglib2.0-dev
  clang libclang-rt-14-dev ccache
  libmpg123-dev libsdl2-dev libmicrohttpd-dev libtag1-dev libsqlite3-dev locales lintian devscripts at-spi2-core libatspi2.0-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The French locale, so that the tests also run the way a French desktop
# starts programs (LANG=fr_FR.UTF-8): Debian's `locales` generates only the
# locales /etc/locale.gen names.
if ! locale -a 2>/dev/null | grep -qix 'fr_FR\.utf-\?8'; then
  echo "Generating the fr_FR.UTF-8 locale"
  if grep -q '^# *fr_FR.UTF-8 UTF-8' /etc/locale.gen; then
    $sudo sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'fr_FR.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen >/dev/null
fi
