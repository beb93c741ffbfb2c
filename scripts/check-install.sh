#!/usr/bin/env bash
# Installs a built tree into a temporary prefix (through DESTDIR, as a package
# build does) and checks what a desktop needs of it: both programs, the welcome
# texts in the data folder, a valid menu entry and AppStream file, and the icon
# at every size.
#
# With --package it also builds the Debian package (Release, Debian's
# hardening flags, in BUILD_DIR/package-check) and passes it through lintian
# (no error, no warning) and hardening-check (both programs, both modules).
#
# With --tour it then takes the installed program's main road (scripts/tour.sh)
# from an empty home folder, as a menu would start it: no welcome texts in the
# working directory, and the catalogue it finds by itself.
#
#   scripts/check-install.sh BUILD_DIR [--package] [--tour]
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR [--package] [--tour]}
shift
tour="" package=""
for option in "$@"; do
  case $option in
    --tour) tour=--tour ;;
    --package) package=--package ;;
    *) echo "unknown option $option" >&2; exit 2 ;;
  esac
done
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
# The modules of the HTTP library and of SDL's audio, in the program's
# private folder under lib/.
for module in sonvyr-http.so sonvyr-audio.so; do
  found=$(cd "$root" && find lib* -path "*/wxsonvyr-player/$module" 2>/dev/null | head -1)
  expect_file "${found:-lib/wxsonvyr-player/$module}"
done
expect_file share/wxsonvyr-player/WelcomeU.txt
expect_file share/wxsonvyr-player/NoticeU.txt
expect_file share/applications/$app.desktop
expect_file share/metainfo/$app.metainfo.xml
expect_file share/icons/hicolor/scalable/apps/$app.svg
for page in wxsonvyr-player sonvyr-service; do
  expect_file share/man/man1/$page.1.gz
  expect_file share/man/fr/man1/$page.1.gz
done
expect_file share/doc/wxsonvyr-player/copyright
expect_file share/doc/wxsonvyr-player/changelog.Debian.gz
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

# Manual pages as man reads them: no warning from groff.
for page in "$root"/share/man/man1/*.1.gz "$root"/share/man/fr/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man page ${page#$root/}: $warnings" >&2; failed=1; }
done

[ $failed -eq 0 ] || exit 1
echo "install check: all in place and valid"

if [ "$package" = --package ]; then
  source_dir=$(cd "$scripts/.." && pwd)
  package_build="$build/package-check"
  cmake -S "$source_dir" -B "$package_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
  cmake --build "$package_build" --target package >/dev/null 2>"$stage/package.log" ||
    { cat "$stage/package.log" >&2; exit 1; }
  deb=$(ls -t "$package_build"/*.deb | head -1)
  echo "package: $deb"
  lintian --fail-on error,warning --display-level '>=warning' "$deb" || { echo "lintian: not clean" >&2; exit 1; }
  echo "package check: lintian reports no error and no warning"
  dpkg-deb -x "$deb" "$stage/deb"
  # What Debian 12's dpkg-buildflags gives (hardening=+all): PIE, the stack
  # protector, _FORTIFY_SOURCE, relro and immediate binding. Control-flow
  # protection (-fcf-protection) is not among them there.
  for program in "$stage"/deb/usr/bin/*; do
    hardening-check --nocfprotection "$program" || { echo "hardening-check: ${program#$stage/deb}" >&2; exit 1; }
  done
  # The modules, built with the same flags, make no call whose buffer size
  # the compiler knows (their memcpy and strlen come from strings), so no
  # fortified call can be found in them: hardening-check cannot tell that
  # from a build without the flag.
  for module in "$stage"/deb/usr/lib/*/wxsonvyr-player/*.so; do
    hardening-check --nocfprotection --nofortify "$module" || { echo "hardening-check: ${module#$stage/deb}" >&2; exit 1; }
  done
  echo "package check: both programs and both modules built with the hardening flags"
fi
[ "$tour" = --tour ] || exit 0

# Started as the menu entry says, from a home folder of its own.
home="$stage/home"
mkdir -p "$home"
exec_line=$(sed -n 's/^Exec=//p' "$root/share/applications/$app.desktop")
# A session folder of its own: the bundled catalogue's socket goes there.
runtime="$stage/run"
mkdir -p -m 700 "$runtime"
socket="$runtime/wxsonvyr-player/catalogue.sock"
take_tour() {
  local status=0
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$runtime" PATH="$root/bin:$PATH" \
    "$scripts/tour.sh" "$(command -v "$root/bin/$exec_line")" "$stage/shots" "$home" 2>"$stage/tour.err" || status=$?
  cat "$stage/tour.err" >&2
  return $status
}
# The tour's own virtual display may, rarely, not take a client on a loaded
# machine ("Unable to initialize GTK+"): that display is no fault of the
# program's, and the tour is taken once more on a fresh one.
if ! take_tour; then
  grep -q "Unable to initialize GTK" "$stage/tour.err" || exit 1
  echo "the tour's display would not open; once more on a new one" >&2
  take_tour
fi
# The program started its own catalogue on its socket, and it ended with
# the program.
[ -f "$home/.cache/wxsonvyr-player/service.log" ] || { echo "the bundled service was not started" >&2; exit 1; }
after=$(curl -s -m 2 --unix-socket "$socket" -o /dev/null -w '%{http_code}' http://localhost:8642/ || true)
[ "$after" = 000 ] || { echo "the bundled service outlived the program" >&2; exit 1; }
echo "install check: the program started its bundled catalogue and ended it with itself"
