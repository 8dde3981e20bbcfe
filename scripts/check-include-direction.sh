#!/usr/bin/env bash
# Fails when an include runs upwards or across the layers the README's layout names: a folder's code
# includes its own folder and the layers below it, never a layer above nor a neighbour on its own
# layer (engines/, link/ and radio/ never include each other; nor do aura/ and library/). A test or
# benchmark folder reaches the player's code as the folder it tests does. The radio decoder host is
# a program of its own and shares no code with the player either way.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

offenders=$(git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/[^"]*"' -- \
    '*.cpp' '*.h' '*.c' '*.cc' '*.hpp' |
    awk '
    BEGIN {
        # Layers from the bottom up.
        n = split("platform|engines link radio|playback|aura library|shell", layers, "|")
        for (i = 1; i <= n; i++) {
            m = split(layers[i], folders, " ")
            for (j = 1; j <= m; j++) layer[folders[j]] = i
        }
    }
    function allowed(from, to, suite) {
        if (from == to) return 1
        # The player code never reaches into the test suites.
        if (to == "tests" || to == "bench") return suite
        # Test helpers (tests/support/, the fuzz targets) are not layered.
        if (!(from in layer) && from != "radio-host") return 1
        # The images embedded at build time belong to the shell.
        if (to == "resources") return from == "shell"
        if (from == "radio-host" || to == "radio-host") return 0
        if (!(to in layer)) return 1
        return layer[to] < layer[from]
    }
    {
        colon = index($0, ":"); file = substr($0, 1, colon - 1)
        rest = substr($0, colon + 1); number = substr(rest, 1, index(rest, ":") - 1)
        split(file, parts, "/"); from = parts[1]
        # tests/<folder>/ and bench/<folder>/ reach the player code as <folder> does.
        suite = from == "tests" || from == "bench"
        if (suite) from = parts[2]
        match(rest, /"[^"]+"/); path = substr(rest, RSTART + 1, RLENGTH - 2)
        split(path, target, "/")
        if (!allowed(from, target[1], suite)) print "  " file ":" number ": " path
    }')
if [ -n "$offenders" ]; then
    echo "Includes that run upwards or across the layers (README, Layout):" >&2
    echo "$offenders" >&2
    exit 1
fi
