#!/usr/bin/env bash
# Replays a fuzz target's seeds: makes them with the target's seed function (a fuzz folder's
# seeds.sh names it in `seeders`) in a folder of its own, and runs the target once on each. A target
# that fails on one of them, or has none, fails; so does one whose seed maker failed or left out a
# seed it wanted, named.
#   replay-fuzz-seeds.sh SEEDS_SCRIPT TARGET PROGRAM
set -euo pipefail
seeds_script="$1" target="$2" program="$3"
source "$seeds_script"
[ -n "${seeders[$target]:-}" ] || { echo "$seeds_script names no seeds for $target" >&2; exit 1; }
folder="$(mktemp -d)"
made=0
tell_lacking() {
    local lacking
    lacking="$(seeds_lacking "$folder")"
    [ "$made" -eq 1 ] || echo "The seed maker of $target failed" >&2
    [ -z "$lacking" ] || echo "Seeds not made for $target: $lacking" >&2
}
trap 'status=$?; [ $status -eq 0 ] || tell_lacking; rm -rf "$folder"' EXIT
"${seeders[$target]}" "$folder"
made=1
[ -z "$(seeds_lacking "$folder")" ] || exit 1
mapfile -t seeds < <(find "$folder" -type f | sort)
[ ${#seeds[@]} -gt 0 ] || { echo "No seeds made for $target" >&2; exit 1; }
echo "${#seeds[@]} seeds for $target"
# libFuzzer writes what it finds into the folder it runs in.
cd "$folder"
"$program" "${seeds[@]}"
