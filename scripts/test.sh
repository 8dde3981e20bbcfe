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
exec unshare --net -- bash -c 'ip link set lo up && ctest --output-on-failure --parallel "$(nproc)" --timeout 600'
