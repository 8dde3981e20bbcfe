#!/usr/bin/env bash
# Configure fails when a framework patch no longer applies exactly: the first patch, with the outer
# context line of its first hunk changed as a newer packaged framework might have changed it, still
# applies with patch's default fuzz, and cmake/JucePatched.cmake must refuse it all the same.
# Usage: juce-patch-exact.sh <source folder> <packaged JUCE config folder>
set -euo pipefail
repository=$1
config=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project/cmake/patches"
cp "$repository/cmake/JucePatched.cmake" "$work/project/cmake/"
first=$(find "$repository/cmake/patches" -maxdepth 1 -name 'juce-*.patch' | LC_ALL=C sort | head -n 1)
name=$(basename "$first")
# The first hunk that begins with three context lines: its first line gets a comment more, before
# its line end (the framework's files end their lines in CR LF).
awk 'BEGIN { hunk = -1; done = 0 }
     !done && /^@@ / { hunk = 0; held = ""; print; next }
     !done && hunk >= 0 && /^ / {
         hunk++
         if (hunk == 1) { held = $0; next }
         if (hunk == 2) {
             cr = sub(/\r$/, "", held)
             print held " // changed" (cr ? "\r" : "")
         }
         if (hunk == 3) done = 1
         print; next }
     !done && hunk == 1 { print held; hunk = -1 }
     { hunk = -1; print }' "$first" >"$work/project/cmake/patches/$name"
if cmp -s "$first" "$work/project/cmake/patches/$name"; then
    echo "$name has no hunk with three lines of context before its change" >&2
    exit 1
fi

# patch's default fuzz takes the change.
modules=$(sed -n 's/^set(JUCE_MODULES_DIR "\([^"]*\)".*/\1/p' "$config/JUCEConfig.cmake")
if ! fuzzed=$(patch --dry-run --batch --forward --strip=1 --directory "$modules" \
    --input "$work/project/cmake/patches/$name" 2>&1) || ! grep -q "with fuzz" <<<"$fuzzed"; then
    echo "the changed $name should apply with fuzz:" >&2
    echo "$fuzzed" >&2
    exit 1
fi

printf 'cmake_minimum_required(VERSION 3.22)\nproject(juce_patch_exact NONE)\ninclude(cmake/JucePatched.cmake)\n' \
    >"$work/project/CMakeLists.txt"
if output=$(cmake -S "$work/project" -B "$work/build" -DLUMENTIDE_JUCE_CONFIG_DIR="$config" 2>&1); then
    echo "configure took $name with its outer context line changed:" >&2
    echo "$output" >&2
    exit 1
fi
# CMake wraps its message: read it as one line.
if ! grep -q "$name does not apply to the JUCE modules" <<<"$(tr -s '[:space:]' ' ' <<<"$output")"; then
    echo "configure failed, but not for the patch:" >&2
    echo "$output" >&2
    exit 1
fi
if [ -e "$work/build/juce-patched" ]; then
    echo "the half-patched copy was left behind" >&2
    exit 1
fi
echo "configure refused $name with its outer context line changed"
