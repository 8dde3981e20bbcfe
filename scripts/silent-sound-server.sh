#!/usr/bin/env bash
# A private, silent sound server for a machine without a sound card: PulseAudio with one null sink
# (16-bit 44.1 kHz stereo, paced in real time) and its local socket, nothing else: no network
# modules, no D-Bus, no module loading once started. Its runtime folder is made for it and removed
# when it stops. Once it accepts clients it prints, on one line, the environment a client needs:
#   PULSE_SERVER=unix:<folder>/native PULSE_COOKIE=<folder>/cookie
# ALSA's "default" reaches it then (Debian's libasound2-plugins route "default" to a running
# PulseAudio). It runs until it is terminated or the process that started it ends.
# With --with-microphone (for tests) it also has a silent null source, its default source, where a
# machine would have a microphone.
set -euo pipefail

parent=$PPID
folder=$(mktemp -d "${TMPDIR:-/tmp}/lumentide-sound.XXXXXX")
server=""
sleeper=""
stop() {
    set +e
    [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$folder"
}
trap stop EXIT
trap 'exit 0' TERM INT HUP

# No rewinds: the sink never renders ahead and takes it back, so its monitor records exactly what
# was played, in order.
cat >"$folder/server.pa" <<EOF
load-module module-null-sink sink_name=silent format=s16le rate=44100 channels=2 norewinds=1 sink_properties=device.description=Silent
load-module module-native-protocol-unix auth-anonymous=1 socket=$folder/native
set-default-sink silent
EOF
if [ "${1:-}" = "--with-microphone" ]; then
    cat >>"$folder/server.pa" <<EOF
load-module module-null-source source_name=microphone format=s16le rate=48000 channels=1 description=Microphone
set-default-source microphone
EOF
fi

# Buses at an address where there is none, so the server reaches no D-Bus (nor starts one); its
# home, state and runtime paths are the private folder, so nothing is written elsewhere.
env -u DISPLAY -u WAYLAND_DISPLAY \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/no-bus" \
    HOME="$folder" XDG_CONFIG_HOME="$folder" XDG_RUNTIME_DIR="$folder" \
    PULSE_RUNTIME_PATH="$folder" PULSE_STATE_PATH="$folder" \
    pulseaudio -n -F "$folder/server.pa" --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
    --disallow-exit --disallow-module-loading --realtime=yes --high-priority=yes \
    --log-target=stderr </dev/null 2>"$folder/server.log" &
server=$!

# A loaded machine may take a while to start it: up to a minute.
until=$((SECONDS + 60))
while [ "$SECONDS" -lt "$until" ]; do
    [ -S "$folder/native" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if [ ! -S "$folder/native" ]; then
    echo "The silent sound server did not start:" >&2
    cat "$folder/server.log" >&2
    exit 1
fi
echo "PULSE_SERVER=unix:$folder/native PULSE_COOKIE=$folder/cookie"

while kill -0 "$server" 2>/dev/null && kill -0 "$parent" 2>/dev/null; do
    sleep 0.5 &
    sleeper=$!
    wait "$sleeper" || true
    sleeper=""
done
