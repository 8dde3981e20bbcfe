#!/usr/bin/env bash
# Installs what is missing, builds and starts the player. On a desktop the player opens its window
# as usual. Where there is no display (a build machine), it runs under a private X server (Xvfb)
# inside a private network namespace with only loopback up, so nothing it sends leaves the machine.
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
DISPLAY="$display" "$1"
' bash "$PLAYER"
