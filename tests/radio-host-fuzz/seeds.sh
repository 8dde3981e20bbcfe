# The radio host's fuzz targets (tests/radio-host-fuzz/) with the function that writes each one's
# seeds into a folder, the streams made with sox and Debian's encoders: sourced by
# scripts/fuzz-radio-host.sh, which starts a corpus from them, and by the tests, which replay them
# (tests/support/replay-fuzz-seeds.sh).
declare -A seeders=(
    [radio_host_vorbis_fuzz]=vorbis_seeds
    [radio_host_head_fuzz]=head_seeds
    [radio_host_stream_fuzz]=stream_seeds
)
source "$(dirname "${BASH_SOURCE[0]}")/../support/wanted-seeds.sh"

# The Vorbis target: the two leading bytes are the chunk size and sink limit, then an Ogg stream.
vorbis_seeds() {
    local dir="$1"
    seed() { # name, sox channels, rate, quality
        want_seed "$1"
        [ -s "$dir/$1" ] && return 0
        { printf '\040\000'
          sox -V1 -D -n -r "$3" -b 16 -c "$2" -t wav - synth 0.4 sine 440 vol 0.5 | oggenc -Q -q "$4" -o - -
        } >"$dir/$1.part" && mv "$dir/$1.part" "$dir/$1" || rm -f "$dir/$1.part"
    }
    seed stereo44 2 44100 2
    seed mono22 1 22050 0
    seed stereo48 2 48000 6
    want_seed chained
    [ -s "$dir/chained" ] || [ ! -s "$dir/stereo44" ] || [ ! -s "$dir/mono22" ] ||
        { printf '\001\001'; tail -c +3 "$dir/stereo44"; tail -c +3 "$dir/mono22"; } >"$dir/chained"
}

# The head target: a byte whose bit 0 says the answer came over https, then a head.
head_seeds() {
    local dir="$1"
    seed() { [ -s "$dir/$1" ] || printf '%b' "$2" >"$dir/$1"; }
    seed ok '\x00HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: 16000\r\nicy-name: Jazz\r\n\r\n'
    seed interim '\x00HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nIcy-MetaInt:8192\r\n\r\n'
    seed redirect '\x01HTTP/1.1 302 Found\r\nLocation: http://plain.example/\r\n\r\nHTTP/1.1 200 OK\r\n\r\n'
    seed icy '\x00ICY 200 OK\r\nicy-notice1: <BR>This stream requires Winamp<BR>\r\nicy-metaint:8192\r\n\r\n\xff\xfb'
    seed icy-lf '\x00ICY 200 OK\nicy-br:128\n\nOggS'
    seed refused '\x00ICY 404 Resource Not Found\r\n\r\n'
}

# The stream target (see StreamPathsFuzz.cpp): byte 0 picks the reader (0 probe, 1 FLAC, 2 Ogg,
# 3 MP3, 4 cache script), bit 3 mends Ogg checksums, bits 4-5 the metadata; bytes 1 and 2 the
# chunks and the metadata interval; a cache script's count and records; then the stream.
stream_seeds() {
    local dir="$1" scratch
    scratch="$(mktemp -d)"
    tone() { sox -V1 -D -n -r "$1" -b "$2" -c "$3" -t wavpcm "$scratch/tone.wav" synth 0.25 sine 440 sine 660 vol 0.5; }
    seed() { # name, header bytes (printf escapes), file
        want_seed "$1"
        [ -s "$dir/$1" ] || [ ! -s "$3" ] || { printf "$2"; cat "$3"; } >"$dir/$1"
    }
    sources() {
        tone 44100 16 2
        flac -s --force -o "$scratch/a.flac" "$scratch/tone.wav"
        flac -s --force --ogg -o "$scratch/a.oga" "$scratch/tone.wav"
        oggenc -Q -q 0 -o "$scratch/a.ogg" "$scratch/tone.wav"
        opusenc --quiet --bitrate 24 "$scratch/tone.wav" "$scratch/a.opus"
        lame --quiet -b 64 "$scratch/tone.wav" "$scratch/a.mp3"
        tone 22050 24 1
        flac -s --force -o "$scratch/m24.flac" "$scratch/tone.wav"
        lame --quiet -b 32 "$scratch/tone.wav" "$scratch/m.mp3"
        opusenc --quiet --bitrate 16 "$scratch/tone.wav" "$scratch/m.opus"
    }
    # A tool that is missing or fails leaves its streams out, and the seeds made from them are named
    # as not made.
    sources || true
    seed probe-flac '\x00\x00\x00' "$scratch/a.flac"
    seed probe-vorbis '\x20\x05\x10' "$scratch/a.ogg"
    seed probe-opus '\x30\x00\x02' "$scratch/a.opus"
    seed flac '\x01\x00\x00' "$scratch/a.flac"
    seed flac-mono24 '\x11\x20\x08' "$scratch/m24.flac"
    seed ogg-flac '\x49\x00\x00' "$scratch/a.oga"
    seed vorbis '\x0a\x00\x00' "$scratch/a.ogg"
    seed opus '\x2a\x10\x00' "$scratch/a.opus"
    seed opus-mono '\xba\x00\x03' "$scratch/m.opus"
    seed mp3 '\x03\x00\x00' "$scratch/a.mp3"
    seed mp3-mono '\x33\x40\x01' "$scratch/m.mp3"
    # Reads and seeks as the FLAC decoder makes them: the head, back to the start, forward, past the end.
    seed cache-script '\x04\x00\x00\x06\x00\x2a\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x10\x00\x00\x03\x00\x00\x00\x00\x02\xf0\xff\xff\xff\x01\xff\xff\xff\x7f' "$scratch/a.flac"
    rm -rf "$scratch"
}
