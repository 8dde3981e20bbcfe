# Shared by the fuzz commands: builds the targets named and runs each on its corpus. The caller has
# sourced common.sh and a fuzz folder's seeds.sh, whose `seeders` name the function that writes each
# target's seeds into a folder.
FUZZ_DIR="${LUMENTIDE_FUZZ_DIR:-$ROOT/build-fuzz}"

# run_fuzz_targets FOLDER [TARGET...]: FOLDER is where the targets are built below build-fuzz/;
# every target in turn when none is named.
run_fuzz_targets() {
    local folder="$1" target seeds corpus findings status=0
    shift
    local targets=("$@")
    [ ${#targets[@]} -eq 0 ] && targets=("${!seeders[@]}")
    for target in "${targets[@]}"; do
        [ -n "${seeders[$target]:-}" ] || { echo "No fuzz target $target (there are: ${!seeders[*]})" >&2; exit 2; }
    done
    if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
        echo "The fuzz targets need clang and libFuzzer: apt-get install clang libclang-rt-14-dev" >&2
        exit 1
    fi
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENTIDE_FUZZ=ON >/dev/null
    cmake --build "$FUZZ_DIR" --target "${targets[@]}" --parallel "${FUZZ_BUILD_JOBS:-4}"

    for target in "${targets[@]}"; do
        seeds="$FUZZ_DIR/$target-seeds" corpus="$FUZZ_DIR/$target-corpus" findings="$FUZZ_DIR/findings/$target"
        mkdir -p "$seeds" "$corpus" "$findings"
        "${seeders[$target]}" "$seeds"
        echo "== $target for ${FUZZ_SECONDS:-300} s${FUZZ_RUNS:+ or $FUZZ_RUNS inputs}"
        (cd "$findings" && "$FUZZ_DIR/$folder/$target" -max_total_time="${FUZZ_SECONDS:-300}" \
            -runs="${FUZZ_RUNS:--1}" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$seeds") || status=1
    done
    return $status
}
