# Sourced by the fuzz folders' seeds.sh. A seed made with an outside tool (ImageMagick, sox, ffmpeg,
# the encoders) is named before it is made, so that one a missing or failing tool never made is
# named by the seed test rather than silently left out.
wanted_seeds=()
want_seed() { wanted_seeds+=("$@"); }
# The wanted seeds the folder lacks (missing or empty), on one line.
seeds_lacking() {
    local name lacking=()
    for name in "${wanted_seeds[@]}"; do
        [ -s "$1/$name" ] || lacking+=("$name")
    done
    echo "${lacking[*]}"
}
