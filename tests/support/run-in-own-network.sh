#!/bin/sh
# Runs a test in a network namespace of its own with only loopback up: tests that start a player
# bind its fixed Link ports, and with a namespace each they can run side by side. Where no
# namespace can be made (listing the tests as an ordinary user), the command runs as it is.
if unshare --net true 2>/dev/null; then
    exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
