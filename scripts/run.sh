#!/usr/bin/env bash
# Installs what is missing, builds and starts the player.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
configure_and_build
if [ ! -x "$BUILD_DIR/lumentide" ]; then
    echo "Built. The player's window is not part of this build yet; run scripts/test.sh for the tests."
    exit 0
fi
exec "$BUILD_DIR/lumentide"
