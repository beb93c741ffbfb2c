#!/usr/bin/env bash
# The program's main road on a virtual display, as a user takes it: the
# welcome page, a search, two loads side by side, playing the playlist. It
# saves a screenshot of each page, says what happened and ends the program
# by itself (through its media controls, as the desktop would).
#
#   scripts/tour.sh PROGRAM SHOTS_DIR [WORKING_DIR]
#
# The program runs on its own Xvfb display and session bus. It uses whatever
# catalogue answers at its address; with the default address and nothing
# answering, it starts the one that comes with it. TOUR_KEYWORDS chooses the
# search (default "nuit", which the made-up catalogue knows).
set -euo pipefail
program=$(realpath "${1:?usage: tour.sh PROGRAM SHOTS_DIR [WORKING_DIR]}")
shots=$(mkdir -p "${2:?usage: tour.sh PROGRAM SHOTS_DIR [WORKING_DIR]}" && realpath "$2")
workdir=${3:-$PWD}

if [ -z "${SONVYR_TOUR_INSIDE:-}" ]; then
  export SONVYR_TOUR_INSIDE=1 NO_AT_BRIDGE=1
  # No sound card on a virtual display: SDL's silent driver plays in real time.
  export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
  # A library of its own, empty at first: the clicks assume the default
  # window and an empty playlist.
  XDG_DATA_HOME=$(mktemp -d)
  export XDG_DATA_HOME
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$program" "$shots" "$workdir"
fi

keywords=${TOUR_KEYWORDS:-nuit}
log=$(mktemp)
pid=""
finish() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -f "$log"
  rm -rf "$XDG_DATA_HOME"
}
trap finish EXIT

say() { printf '  %s\n' "$*"; }
fail() {
  printf 'tour FAILED: %s\n' "$*" >&2
  grep -v -e '^$' -e 'Gtk-CRITICAL' "$log" | tail -20 >&2 || true
  exit 1
}
# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}
mpris() {
  gdbus call --session --dest org.mpris.MediaPlayer2.wxsonvyr --object-path /org/mpris/MediaPlayer2 "$@"
}
property() {
  mpris --method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player "$1"
}
property_is() { property "$1" | grep -q -- "$2"; }
title() { property Metadata | sed -n "s/.*'xesam:title': <'\\(.*\\)'>.*/\\1/p" | sed "s/'>, '.*//"; }
window_title() { xdotool getwindowname "$window"; }
titled() { [ "$(window_title)" = "$1" ]; }
shoot() {
  sleep 0.5
  import -window "$window" "$shots/$1.png"
  say "screenshot: $shots/$1.png ($(window_title))"
}
keys() { xdotool key --delay 60 "$@"; }
# A click at (x, y) in the window: the tabs, the first result. The layout is
# the program's at its default size with the platform's default theme.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
tab() {
  case $1 in
    Bienvenue) click 60 23 ;;
    Recherche) click 160 23 ;;
    Lecture) click 250 23 ;;
  esac
  wait_for 5 titled "wxSonvyr Player :: $1" || fail "the page \"$1\" did not show"
}

echo "Tour of $program (working directory $workdir)"
cd "$workdir"
"$program" 2>"$log" &
pid=$!

wait_for 20 xdotool search --name '^wxSonvyr Player' || fail "no window came up"
window=$(xdotool search --name '^wxSonvyr Player' | head -1)
xdotool windowfocus --sync "$window"
say "window up: $(window_title)"
wait_for 10 mpris --method org.freedesktop.DBus.Peer.Ping || fail "the player is not on the session bus"
say "on the session bus as org.mpris.MediaPlayer2.wxsonvyr"

# The welcome page, and no error box beside the main window.
tab Bienvenue
others=$(xdotool search --onlyvisible --name '.' | grep -vx "$window" || true)
[ -z "$others" ] || fail "another window is open: $(for w in $others; do xdotool getwindowname "$w"; done)"
shoot welcome

# A search: the keyword field has the keyboard as the page comes up; Enter.
tab Recherche
xdotool type --delay 40 "$keywords"
keys Return
say "searching for \"$keywords\""
sleep 0.5
wait_for 30 bash -c '! xdotool search --name "^Recherche$"' || fail "the search did not end"

# Two loads: a click on the first result, then Enter on it and on the next.
click 100 143
keys Return Down Return
say "two loads started"
shoot search
wait_for 120 property_is CanGoNext true || fail "two songs did not load"
say "two songs in the playlist; the first: $(title)"

# Play, on the listening page.
tab Lecture
mpris --method org.mpris.MediaPlayer2.Player.Play >/dev/null
wait_for 5 property_is PlaybackStatus Playing || fail "the song did not play"
sleep 2
say "playing \"$(title)\", position $(property Position | grep -o '[0-9]*' | tail -1) µs"
shoot player
mpris --method org.mpris.MediaPlayer2.Player.Next >/dev/null
wait_for 5 property_is PlaybackStatus Playing || fail "next did not play"
say "next: playing \"$(title)\""
mpris --method org.mpris.MediaPlayer2.Player.Stop >/dev/null
wait_for 5 property_is PlaybackStatus Stopped || fail "stop did not stop"
say "stopped"

quit() {
  mpris --method org.mpris.MediaPlayer2.Quit >/dev/null
  wait_for 10 bash -c "! kill -0 $pid" || fail "the program did not end"
  wait "$pid" || fail "the program ended with status $?"
  pid=""
}
kept=$(title)
quit
say "closed; its library: $(ls "$XDG_DATA_HOME/wxsonvyr-player/songs" | wc -l) song files"

# Started again: the playlist is back, at the song left, not playing.
"$program" 2>"$log" &
pid=$!
wait_for 20 xdotool search --name '^wxSonvyr Player' || fail "no window came up the second time"
wait_for 10 property_is CanGoNext true || fail "the playlist did not come back"
[ "$(title)" = "$kept" ] || fail "the song left was \"$kept\", not \"$(title)\""
property_is PlaybackStatus Stopped || fail "a song played by itself"
say "started again: the playlist is back at \"$(title)\""
quit
echo "Tour done: screenshots in $shots"
