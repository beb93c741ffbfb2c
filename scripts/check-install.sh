#!/usr/bin/env bash
# Installs a built tree into a temporary prefix (through DESTDIR, as a package
# build does) and checks what a desktop needs of it: both programs, the welcome
# texts in the data folder, a valid menu entry and AppStream file, and the icon
# at every size.
#
# With --tour it then takes the installed program's main road (scripts/tour.sh)
# from an empty home folder, as a menu would start it: no welcome texts in the
# working directory, and the catalogue it finds by itself.
#
#   scripts/check-install.sh BUILD_DIR [--tour]
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR [--tour]}
tour=${2:-}
scripts=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/wxsonvyr
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$stage$prefix"
app=org.wxsonvyr.Player

failed=0
expect_file() {
  if [ -f "$root/$1" ]; then echo "ok   $1"; else echo "MISSING $1" >&2; failed=1; fi
}
expect_file bin/wxsonvyr-player
expect_file bin/sonvyr-service
expect_file share/wxsonvyr-player/WelcomeU.txt
expect_file share/wxsonvyr-player/NoticeU.txt
expect_file share/applications/$app.desktop
expect_file share/metainfo/$app.metainfo.xml
expect_file share/icons/hicolor/scalable/apps/$app.svg
for size in 16 22 24 32 48 64 128 256; do
  png=share/icons/hicolor/${size}x${size}/apps/$app.png
  expect_file "$png"
  if [ -f "$root/$png" ]; then
    got=$(identify -format '%wx%h' "$root/$png")
    [ "$got" = "${size}x${size}" ] || { echo "WRONG SIZE $png: $got" >&2; failed=1; }
  fi
done

desktop-file-validate "$root/share/applications/$app.desktop" || failed=1
grep -qx 'Exec=wxsonvyr-player' "$root/share/applications/$app.desktop" || { echo "Exec line changed" >&2; failed=1; }
appstreamcli validate --no-net --explain "$root/share/metainfo/$app.metainfo.xml" || failed=1

[ $failed -eq 0 ] || exit 1
echo "install check: all in place and valid"
[ "$tour" = --tour ] || exit 0

# Started as the menu entry says, from a home folder of its own.
home="$stage/home"
mkdir -p "$home"
exec_line=$(sed -n 's/^Exec=//p' "$root/share/applications/$app.desktop")
# A session folder of its own: the bundled catalogue's socket goes there.
runtime="$stage/run"
mkdir -p -m 700 "$runtime"
socket="$runtime/wxsonvyr-player/catalogue.sock"
HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$runtime" PATH="$root/bin:$PATH" \
  "$scripts/tour.sh" "$(command -v "$root/bin/$exec_line")" "$stage/shots" "$home"
# The program started its own catalogue on its socket, and it ended with
# the program.
[ -f "$home/.cache/wxsonvyr-player/service.log" ] || { echo "the bundled service was not started" >&2; exit 1; }
after=$(curl -s -m 2 --unix-socket "$socket" -o /dev/null -w '%{http_code}' http://localhost:8642/ || true)
[ "$after" = 000 ] || { echo "the bundled service outlived the program" >&2; exit 1; }
echo "install check: the program started its bundled catalogue and ended it with itself"
