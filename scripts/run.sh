#!/usr/bin/env bash
# Installs what is missing, builds and starts the player. On a desktop the player opens its window
# as usual. Where there is no display (a build machine), it runs under a private X server (Xvfb)
# inside a private network namespace with only loopback up, so nothing it sends leaves the machine;
# where there is no sound card either, a private silent sound server plays what it sends.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
configure_and_build
PLAYER="$BUILD_DIR/lumentide"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$PLAYER"
fi

echo "No display here: starting the player under Xvfb (1920 x 1040) inside a private network namespace"
echo "with only loopback up, so nothing the player sends leaves this machine. Ctrl+C ends it."
namespace=(unshare --net)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --net)
exec "${namespace[@]}" -- bash -c '
set -euo pipefail
ip link set lo up
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1040x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
xvfb=$!
trap "kill $xvfb 2>/dev/null; rm -f \"$number_file\"" EXIT
for _ in $(seq 150); do [ -s "$number_file" ] && break; sleep 0.1; done
if [ ! -s "$number_file" ]; then echo "Xvfb did not start." >&2; exit 1; fi
display=":$(head -n 1 "$number_file")"
echo "The player runs on display $display. A screenshot: DISPLAY=$display import -window root lumentide.png"
unset WAYLAND_DISPLAY
sound=()
if ! grep -qs "^ *[0-9]" /proc/asound/cards; then
    sound_file=$(mktemp)
    bash "$2" >"$sound_file" &
    server=$!
    trap "kill $server $xvfb 2>/dev/null; wait $server || true; rm -f \"$number_file\" \"$sound_file\"" EXIT
    for _ in $(seq 150); do [ -s "$sound_file" ] && break; kill -0 $server 2>/dev/null || break; sleep 0.1; done
    if [ ! -s "$sound_file" ]; then echo "The silent sound server did not start." >&2; exit 1; fi
    read -r -a sound <"$sound_file"
    echo "No sound card either: a private silent sound server (PulseAudio, one null sink) plays what the player sends, in real time, and stops with it."
fi
env "${sound[@]}" DISPLAY="$display" "$1"
' bash "$PLAYER" "$ROOT/scripts/silent-sound-server.sh"
