#!/usr/bin/env bash
# Builds the player's input fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs one of them, or each in turn, for
# FUZZ_SECONDS (default 300) on a corpus seeded with small files made here. Findings are written to
# build-fuzz/findings/.
#   bash scripts/fuzz-player-input.sh [nesting_depth|all]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
FUZZ_DIR="${LUMENTIDE_FUZZ_DIR:-$ROOT/build-fuzz}"
which="${1:-all}"
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "The fuzz targets need clang and libFuzzer: apt-get install clang libclang-rt-14-dev" >&2
    exit 1
fi
targets=()
case "$which" in
    all) targets=(nesting_depth) ;;
    nesting_depth) targets=("$which") ;;
    *) echo "Unknown fuzz target '$which' (nesting_depth, all)" >&2; exit 2 ;;
esac
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENTIDE_PLAYER_FUZZ=ON >/dev/null
for target in "${targets[@]}"; do
    cmake --build "$FUZZ_DIR" --target "player_${target}_fuzz" --parallel "${FUZZ_BUILD_JOBS:-4}"
done

# Seeds: the first byte picks the language (even: JSON, odd: XML), then a file of that kind.
seeds="$FUZZ_DIR/nesting_depth-seeds"
mkdir -p "$seeds" "$FUZZ_DIR/findings"
seed() { [ -s "$seeds/$1" ] || printf '%s%s' "$2" "$3" >"$seeds/$1"; }
seed state.json '0' '{"version": 2, "favorites": [{"id": "a", "name": "A \"b\" [c]", "alternateUrls": ["x"]}], "tracks": []}'
seed search.json '0' '{"resultCount": 1, "results": [{"artworkUrl100": "http://x/100x100bb.jpg"}]}'
seed quoted.json '0' "['a', {\"b\": '\\'[' }, [[\"\\u005b\"]]]"
seed logo.svg '1' '<?xml version="1.0"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "x.dtd"><svg a="1>2"><!-- <g> --><g><rect/></g><![CDATA[<g>]]></svg>'
seed moments.xml '1' '<?pi <x> ?><referenceMoments><moment track="a &amp; b" seconds="1"/>text &#60; &lt;</referenceMoments>'

cd "$FUZZ_DIR/findings"
for target in "${targets[@]}"; do
    mkdir -p "$FUZZ_DIR/${target}-corpus"
    "$FUZZ_DIR/tests/player-fuzz/player_${target}_fuzz" -max_total_time="${FUZZ_SECONDS:-300}" -max_len=8192 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 "$FUZZ_DIR/${target}-corpus" "$FUZZ_DIR/${target}-seeds"
done
