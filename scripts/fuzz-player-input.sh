#!/usr/bin/env bash
# Builds the player's fuzz targets for bytes from outside with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each target named on the command line (every
# target when none is) for FUZZ_SECONDS (default 300), or until FUZZ_RUNS inputs ran when that comes
# first, on a corpus seeded with small inputs made here. Findings are written to
# build-fuzz/findings/<target>/.
#   bash scripts/fuzz-player-input.sh                      # every target, one after the other
#   FUZZ_SECONDS=60 bash scripts/fuzz-player-input.sh image_decoder_fuzz
#   FUZZ_SECONDS=900 FUZZ_RUNS=1000000 bash scripts/fuzz-player-input.sh radio_pipe_fuzz
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/fuzz-targets.sh"
source "$ROOT/tests/player-fuzz/seeds.sh"

run_fuzz_targets tests/player-fuzz "$@"
