#!/usr/bin/env bash
# Starts the program from the folder holding its welcome texts. With no
# display it runs on a virtual one and saves a screenshot of the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$root/build/wxsonvyr-player"
cd "$root/resources"

if [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi

echo "No display: running on a virtual display (Xvfb); screenshot in build/screenshot.png."
export NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$0" & pid=$!
  for _ in $(seq 1 50); do
    xwininfo -root -tree 2>/dev/null | grep -q "wxSonvyr Player" && break
    sleep 0.2
  done
  sleep 1
  import -window root "$1" || true
  wait $pid
' "$program" "$root/build/screenshot.png"
