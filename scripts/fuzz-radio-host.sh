#!/usr/bin/env bash
# Builds the radio host's Vorbis fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs it for FUZZ_SECONDS (default 300) on a
# corpus seeded with small Vorbis streams made here. Findings are written to build-fuzz/findings/.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
FUZZ_DIR="${LUMENTIDE_FUZZ_DIR:-$ROOT/build-fuzz}"
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "The fuzz target needs clang and libFuzzer: apt-get install clang libclang-rt-14-dev" >&2
    exit 1
fi
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENTIDE_RADIO_HOST_FUZZ=ON >/dev/null
cmake --build "$FUZZ_DIR" --target radio_host_vorbis_fuzz --parallel "${FUZZ_BUILD_JOBS:-4}"

# Seeds: the two leading bytes are the target's chunk size and sink limit, then an Ogg stream.
seeds="$FUZZ_DIR/vorbis-seeds"
mkdir -p "$seeds" "$FUZZ_DIR/vorbis-corpus" "$FUZZ_DIR/findings"
seed() { # name, sox channels, rate, quality
    [ -s "$seeds/$1" ] && return 0
    { printf '\040\000'
      sox -V1 -D -n -r "$3" -b 16 -c "$2" -t wav - synth 0.4 sine 440 vol 0.5 | oggenc -Q -q "$4" -o - -
    } >"$seeds/$1"
}
seed stereo44 2 44100 2
seed mono22 1 22050 0
seed stereo48 2 48000 6
[ -s "$seeds/chained" ] || { printf '\001\001'; tail -c +3 "$seeds/stereo44"; tail -c +3 "$seeds/mono22"; } >"$seeds/chained"

cd "$FUZZ_DIR/findings"
exec "$FUZZ_DIR/tests/radio-host-fuzz/radio_host_vorbis_fuzz" -max_total_time="${FUZZ_SECONDS:-300}" \
    -rss_limit_mb=2048 -print_final_stats=1 "$FUZZ_DIR/vorbis-corpus" "$seeds"
