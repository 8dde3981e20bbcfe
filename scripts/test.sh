#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside a private network namespace
# (loopback only), so nothing a test does can leave this machine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
bash "$ROOT/scripts/check-format.sh"
bash "$ROOT/scripts/check-image-decoding.sh"
bash "$ROOT/scripts/check-outside-text.sh"
bash "$ROOT/scripts/check-include-direction.sh"
configure_and_build
cd "$BUILD_DIR"
# Most tests wait on servers, players and sockets more than they compute: three at a time per core
# (the suite passes so on two cores that other work keeps busy), at most 16.
cores=$(nproc)
jobs=$((cores * 3 < 16 ? cores * 3 : 16))
exec unshare --net -- bash -c 'ip link set lo up && ctest --output-on-failure --parallel "$1" --timeout 600' bash "$jobs"
