#!/usr/bin/env bash
# Services for the NAS tests, everything under one temporary folder DIR:
#   nas-services.sh start DIR PORT PASSWORD  Samba on 127.0.0.1:PORT (share "open" for guests, share
#                                            "private" for this account with PASSWORD), a private
#                                            session bus that activates only gvfs (FUSE bridge in
#                                            DIR/runtime/gvfs); prints the variables to use
#   nas-services.sh start-keyring DIR        an unlocked keyring (Secret Service) on that bus
#   nas-services.sh stop-keyring DIR
#   nas-services.sh start-smb DIR | stop-smb DIR
#   nas-services.sh pause-smb DIR | resume-smb DIR   stops Samba's processes where they are (a NAS
#                                            that hangs rather than refuses) and lets them go on
#   nas-services.sh unmount DIR              unmounts both shares
#   nas-services.sh stop DIR                 stops everything, unmounts and removes DIR
set -euo pipefail
cmd="$1"; dir="$2"

# The NAS and the session's file and secret services run ahead of the load the tests put on this
# machine, as a NAS with processors of its own and a desktop's services would: the SMB client and
# server give up on each other after 20 s, and a busy machine would otherwise turn a refused password
# or a missing share into that time-out (it has, with the whole suite running on two busy cores).
serviceNice=-15

# Runs the command until it succeeds, for up to a minute (a loaded machine starts daemons slowly);
# the last status is the result.
wait_until() {
    local until=$((SECONDS + 60))
    until "$@"; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.05
    done
}

# Live (not zombie) processes of the given process or of the session it leads.
live_processes() {
    ps -o stat= -p "$1" -s "$1" 2>/dev/null | grep -vc '^Z' || true
}

gone() { [ "$(live_processes "$1")" -eq 0 ]; }

# Stops the process named in the file and waits until it and its session have gone, so nothing
# writes into the folder after it is removed.
stop_pidfile() {
    [ -f "$1" ] || return 0
    local pid
    pid="$(cat "$1")"
    kill -CONT -- "-$pid" 2>/dev/null || true # a paused group would never see the stop
    kill "$pid" 2>/dev/null || true
    wait_until gone "$pid" || true
    rm -f "$1"
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_smb() {
    local port
    port="$(cat "$dir/smb/port")"
    # A session of its own: on the way out smbd signals its whole process group. Ahead of the tests'
    # load, as every service here (see serviceNice). Where the kernel schedules each session as a
    # group (autogroup), a process's nice counts only within its session: the new session's group is
    # given the same priority, or smbd would get no more than any other session and, on two busy
    # cores, take past the client's 20 s to answer a connection.
    setsid sh -c 'echo "$0" >/proc/self/autogroup 2>/dev/null; exec nice -n "$0" "$@"' "$serviceNice" \
        smbd -s "$dir/smb/smb.conf" --foreground --no-process-group -l "$dir/smb" </dev/null >"$dir/smb/smbd.out" 2>&1 &
    echo $! >"$dir/smb/smbd.pid"
    wait_until listening "$port" && return 0
    echo "smbd did not start" >&2
    return 1
}

configure_smb() {
    local port="$1" password="$2" user
    user="$(id -un)"
    mkdir -p "$dir/smb"/{state,cache,lock,pid,private,ncalrpc} "$dir/shares/open" "$dir/shares/private"
    echo "$port" >"$dir/smb/port"
    cat >"$dir/smb/smb.conf" <<CONF
[global]
    interfaces = lo
    bind interfaces only = yes
    smb ports = $port
    disable netbios = yes
    server role = standalone server
    map to guest = Bad User
    guest account = $user
    passdb backend = tdbsam:$dir/smb/private/passdb.tdb
    state directory = $dir/smb/state
    cache directory = $dir/smb/cache
    lock directory = $dir/smb/lock
    pid directory = $dir/smb/pid
    private dir = $dir/smb/private
    ncalrpc dir = $dir/smb/ncalrpc
    log file = $dir/smb/log.%m
    max log size = 100
    load printers = no
    printing = bsd
    printcap name = /dev/null
    disable spoolss = yes
[open]
    path = $dir/shares/open
    guest ok = yes
    read only = yes
[private]
    path = $dir/shares/private
    valid users = $user
    read only = yes
CONF
    printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$dir/smb/smb.conf" -s -a "$user" >/dev/null
}

start_bus() {
    mkdir -p "$dir/runtime" "$dir/services" "$dir/daemon-home"
    chmod 700 "$dir/runtime"
    printf '[D-BUS Service]\nName=org.gtk.vfs.Daemon\nExec=/usr/libexec/gvfsd\n' >"$dir/services/gvfsd.service"
    cat >"$dir/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$dir/runtime/bus</listen>
<auth>EXTERNAL</auth><servicedir>$dir/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
CONF
    cat >"$dir/env" <<VARS
export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/daemon-home" XDG_DATA_HOME="$dir/daemon-home/data"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus" GIO_USE_VOLUME_MONITOR=unix
VARS
    source "$dir/env"
    # gvfs's daemons, started by the bus, run at its priority.
    nice -n "$serviceNice" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile </dev/null >"$dir/bus.out" 2>&1 &
    echo $! >"$dir/bus.pid"
    # The socket's file comes before the daemon listens on it: the bus is up once it answers.
    wait_until answers org.freedesktop.DBus || { echo "dbus-daemon did not start" >&2; return 1; }
    # gvfs is started now, with its FUSE bridge, as a desktop session has it before the player runs.
    wait_until answers org.gtk.vfs.Daemon || { echo "gvfs did not start" >&2; return 1; }
    wait_until bridge_up || { echo "gvfs's FUSE bridge did not start" >&2; return 1; }
    echo "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"
    echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
    echo "GIO_USE_VOLUME_MONITOR=unix"
}

keyring_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q true
}

answers() { dbus-send --session --print-reply --dest="$1" / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; }

bridge_up() { grep -q " $dir/runtime/gvfs " /proc/mounts; }
bridge_gone() { ! bridge_up; }

case "$cmd" in
start)
    configure_smb "$3" "$4"
    start_smb
    start_bus
    ;;
start-smb)
    start_smb
    ;;
stop-smb)
    stop_pidfile "$dir/smb/smbd.pid"
    ;;
pause-smb | resume-smb)
    # smbd leads a session of its own: its group holds the connection processes too.
    signal=STOP
    [ "$cmd" = resume-smb ] && signal=CONT
    kill -"$signal" -- "-$(cat "$dir/smb/smbd.pid")"
    ;;
start-keyring)
    source "$dir/env"
    mkdir -p "$XDG_DATA_HOME"
    printf 'keyring-unlock' | nice -n "$serviceNice" gnome-keyring-daemon --unlock --components=secrets --foreground \
        >"$dir/keyring.out" 2>&1 &
    echo $! >"$dir/keyring.pid"
    wait_until keyring_up && exit 0
    echo "the keyring did not start" >&2
    exit 1
    ;;
stop-keyring)
    stop_pidfile "$dir/keyring.pid"
    ;;
unmount)
    source "$dir/env"
    for share in open private; do
        gio mount -u "smb://127.0.0.1:$(cat "$dir/smb/port")/$share" >/dev/null 2>&1 || true
    done
    ;;
stop)
    stop_pidfile "$dir/keyring.pid"
    stop_pidfile "$dir/smb/smbd.pid"
    stop_pidfile "$dir/bus.pid"
    # gvfs leaves with the bus; its FUSE bridge unmounts on the way out.
    wait_until bridge_gone || true
    fusermount3 -u -z "$dir/runtime/gvfs" 2>/dev/null || true
    # Samba's last children may still drop a socket into its folder on their way out.
    for _ in $(seq 40); do
        rm -rf "$dir" 2>/dev/null && [ ! -e "$dir" ] && break
        sleep 0.05
    done
    ;;
esac
