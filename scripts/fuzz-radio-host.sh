#!/usr/bin/env bash
# Builds the radio host's fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each target named on the command line (every
# target when none is) for FUZZ_SECONDS (default 300), or until FUZZ_RUNS inputs ran when that comes
# first, on a corpus seeded with small streams made here. Findings are written to
# build-fuzz/findings/<target>/.
#   bash scripts/fuzz-radio-host.sh                        # every target, one after the other
#   FUZZ_SECONDS=60 bash scripts/fuzz-radio-host.sh radio_host_stream_fuzz
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/fuzz-targets.sh"
source "$ROOT/tests/radio-host-fuzz/seeds.sh"

run_fuzz_targets tests/radio-host-fuzz "$@"
