#!/usr/bin/env bash
# Starts the catalogue service (sonvyr-service) in the background, then the
# program from the folder holding its welcome texts, and stops the service
# when the program ends. With no display the program takes its main road on
# a virtual one (scripts/tour.sh: a search, two loads, play), screenshots of
# its pages are saved in build/screenshots, and it ends by itself.
#
#   MUSIC_DIR=~/Musique scripts/run.sh   serves that folder's MP3 files
#                                        instead of the made-up catalogue
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SONVYR_BUILD_DIR:-$root/build}"   # another build folder, for trying a build out
program="$build/wxsonvyr-player"
service="$build/sonvyr-service"
# The program reaches its default SERVICE_HOST (localhost:8642) through a
# Unix socket in a folder of the user's alone; the service serves it there.
if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then
  folder="$XDG_RUNTIME_DIR/wxsonvyr-player"
else
  folder="${TMPDIR:-/tmp}/wxsonvyr-player-$(id -u)"
fi
mkdir -p -m 700 "$folder"
socket="$folder/catalogue.sock"
url="http://localhost:8642/"
log="$build/service.log"

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# "sonvyr" when our service answers, "other" for anything else, "" for nothing.
who_answers() {
  local headers
  headers="$(curl -s -m 2 --unix-socket "$socket" -o /dev/null -D - "$url" 2>/dev/null || true)"
  if [ -z "$headers" ]; then
    echo ""
  elif grep -qi '^Server: sonvyr-service' <<<"$headers"; then
    echo "sonvyr"
  else
    echo "other"
  fi
}

case "$(who_answers)" in
  sonvyr)
    echo "A catalogue service already answers on $socket: the program uses that one."
    [ -z "${MUSIC_DIR:-}" ] || echo "MUSIC_DIR is ignored: stop that service first to serve $MUSIC_DIR." >&2
    ;;
  other)
    echo "Another program answers on $socket; stop it and try again." >&2
    exit 1
    ;;
  *)
    args=(--socket "$socket" --cache-dir "$build/service-cache")
    if [ -n "${MUSIC_DIR:-}" ]; then
      music="${MUSIC_DIR/#\~/$HOME}"
      args+=(--music-dir "$music")
      echo "Serving the MP3 files of $music."
    fi
    "$service" "${args[@]}" >/dev/null 2>"$log" &
    service_pid=$!
    for _ in $(seq 1 300); do   # a large music folder is read first
      [ "$(who_answers)" = sonvyr ] && break
      if ! kill -0 "$service_pid" 2>/dev/null; then
        service_pid=""
        echo "The catalogue service did not start:" >&2
        cat "$log" >&2
        exit 1
      fi
      sleep 0.1
    done
    if [ "$(who_answers)" != sonvyr ]; then
      echo "The catalogue service does not answer on $socket; see $log." >&2
      exit 1
    fi
    echo "Catalogue service on $socket, the program's $url (requests logged to $log)."
    ;;
esac

# Without a sound card or sound server SDL cannot open its default device;
# its silent driver lets the program start and play all the same.
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -e /dev/snd ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ] \
   && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pipewire-0" ] && [ -z "${PULSE_SERVER:-}" ]; then
  echo "No sound device: playing on SDL's silent driver."
  export SDL_AUDIODRIVER=dummy
fi

cd "$root/resources"
status=0
if [ -n "${DISPLAY:-}" ]; then
  "$program" || status=$?
  exit "$status"
fi

echo "No display: a tour of the program on a virtual display (Xvfb)."
"$root/scripts/tour.sh" "$program" "$build/screenshots" "$root/resources" || status=$?
exit "$status"
