# The player's fuzz targets (tests/player-fuzz/) with the function that writes each one's seeds into
# a folder: sourced by scripts/fuzz-player-input.sh, which starts a corpus from them, and by the
# tests, which replay them (tests/support/replay-fuzz-seeds.sh).
declare -A seeders=(
    [image_decoder_fuzz]=image_seeds
    [nesting_depth_fuzz]=nesting_seeds
    [container_header_fuzz]=container_seeds
    [radio_text_fuzz]=radio_text_seeds
    [radio_json_fuzz]=radio_json_seeds
    [player_files_fuzz]=player_files_seeds
    [file_tags_fuzz]=file_tags_seeds
    [playlist_lines_fuzz]=playlist_lines_seeds
    [framework_text_fuzz]=framework_text_seeds
    [link_wire_fuzz]=link_seeds
    [link_session_fuzz]=link_session_seeds
    [radio_pipe_fuzz]=radio_pipe_seeds
    [aura_files_fuzz]=aura_files_seeds
)
source "$(dirname "${BASH_SOURCE[0]}")/../support/wanted-seeds.sh"
source "$(dirname "${BASH_SOURCE[0]}")/radio-and-files-seeds.sh"
source "$(dirname "${BASH_SOURCE[0]}")/outside-text-seeds.sh"
source "$(dirname "${BASH_SOURCE[0]}")/pipe-link-aura-seeds.sh"

# Seeds of the depth check: the first byte picks the language (even: JSON, odd: XML), then a file of
# that kind.
nesting_seeds() {
    local dir="$1"
    seed() { [ -s "$dir/$1" ] || printf '%s%s' "$2" "$3" >"$dir/$1"; }
    seed state.json '0' '{"version": 2, "favorites": [{"id": "a", "name": "A \"b\" [c]", "alternateUrls": ["x"]}], "tracks": []}'
    seed search.json '0' '{"resultCount": 1, "results": [{"artworkUrl100": "http://x/100x100bb.jpg"}]}'
    seed quoted.json '0' "['a', {\"b\": '\\'[' }, [[\"\\u005b\"]]]"
    seed logo.svg '1' '<?xml version="1.0"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "x.dtd"><svg a="1>2"><!-- <g> --><g><rect/></g><![CDATA[<g>]]></svg>'
    seed moments.xml '1' '<?pi <x> ?><referenceMoments><moment track="a &amp; b" seconds="1"/>text &#60; &lt;</referenceMoments>'
}

# Seeds of the container headers: the first byte picks the container (0 DSF, 1 DFF, 2 WAV), then a
# small file of that kind: WAV as sox and ffmpeg write it, DSF and DFF written here (no tool does).
container_seeds() {
    local dir="$1"
    wav() { # name, then the command that writes the file named last
        local out="$dir/$1" tmp
        want_seed "$1"
        shift
        [ -s "$out" ] && return 0
        tmp="$(mktemp --suffix=.wav)"
        "$@" "$tmp" && { printf '\002'; cat "$tmp"; } >"$out"
        rm -f "$tmp"
    }
    sine() { "$@" synth 0.002 sine 1000; }
    wav extensible24.wav sine sox -D -n -r 96000 -b 24 -c 2
    wav plain16.wav sine sox -D -n -r 44100 -b 16 -c 1 -t wavpcm
    wav float.wav ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=sample_rate=48000:duration=0.002 -ac 2 -c:a pcm_f32le
    wav six.wav ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=sample_rate=48000:duration=0.002 -ac 6 -c:a pcm_s16le
    python3 - "$dir" <<'PY'
import struct, sys
folder = sys.argv[1]
def payload(count, seed):
    return bytes((i * 37 + seed * 101) & 0xFF for i in range(count))
def dsf(channels, rate, per_channel, block, bits=1):
    blocks = -(-per_channel // block)
    data = b"".join(payload(block, b * channels + c) for b in range(blocks) for c in range(channels))
    fmt = struct.pack("<4sQIIIIIIQI4x", b"fmt ", 52, 1, 0, channels, channels, rate, bits, per_channel * 8, block)
    body = fmt + b"data" + struct.pack("<Q", 12 + len(data)) + data
    return b"DSD " + struct.pack("<QQQ", 28, 28 + len(body), 0) + body
def chunk(name, body):
    return name + struct.pack(">Q", len(body)) + body + (b"\0" if len(body) % 2 else b"")
def dff(channels, rate, per_channel):
    prop = b"SND " + chunk(b"FS  ", struct.pack(">I", rate)) + chunk(b"CHNL", struct.pack(">H", channels) + b"SLFTSRGT"[: 4 * channels])
    prop += chunk(b"CMPR", b"DSD " + b"\x0enot compressed")
    sound = bytes(b for i in range(per_channel) for b in [payload(per_channel, c)[i] for c in range(channels)])
    form = b"DSD " + chunk(b"FVER", struct.pack(">I", 0x01050000)) + chunk(b"PROP", prop) + chunk(b"DSD ", sound)
    return chunk(b"FRM8", form)
seeds = {
    "stereo.dsf": b"\0" + dsf(2, 2822400, 40, 16),
    "mono-msb.dsf": b"\0" + dsf(1, 5644800, 33, 32, bits=8),
    "stereo.dff": b"\1" + dff(2, 2822400, 40),
    "mono.dff": b"\1" + dff(1, 11289600, 33),
}
for name, data in seeds.items():
    with open(f"{folder}/{name}", "wb") as out:
        out.write(data)
PY
}

# Seeds of the Link wire (records as the target's opening comment lays them out): a follower's room
# stream with every frame it reads and clock responses, a leader's follower requests and clock
# requests, and a lone node's announcements and joins.
link_seeds() {
    python3 - "$1" <<'PY'
import os, sys
folder = sys.argv[1]
def le(value, size):
    return bytes((value >> (8 * i)) & 255 for i in range(size))
def text(value, size):
    return value.encode() + bytes(size - len(value))
def header(kind, length, session):
    return le(0x4C544331, 4) + le(6, 2) + le(kind, 2) + le(length, 4) + le(session, 8)
# An operation byte, then the body with its u16 length.
def record(op, body):
    return bytes([op]) + le(len(body), 2) + body
# A room stream frame: the body with its u32 length prefix.
def frame(body):
    return le(len(body), 4) + body
prepare = header(7, 28, 50) + le(48000, 4) + le(2, 2) + bytes(2)
def block(kind, count, width):
    return header(kind, 36 + count * width, 50) + le(0, 8) + le(count, 4) + le(2, 2) + le(0, 2) + b"A" * (count * width)
def play_at(time):
    return header(10, 36, 50) + le(time, 8) + le(time, 8)
programme = header(15, 1240, 50) + bytes(1220)
def clock_response(delay):
    return header(6, 44, 50) + le(1000000000000 + delay, 8) + le(5000000000000, 8) + le(5000000000010, 8)
def node(kind, session, ident):  # Join, Accept or Leave
    return header(kind, 28, session) + le(ident, 8)
def announce(ident):
    return header(1, 100, 0) + le(ident, 8) + le(1, 4) + le(0, 4) + text("peer", 64)
def request(kind, length):  # from the follower; the target is written by the target
    return header(kind, length, 1) + le(5, 8) + le(0, 8)
streamed = [prepare, block(12, 2, 8), block(12, 0, 8), block(18, 0, 4), block(18, 3, 4), block(13, 2, 2), block(16, 4, 1),
            play_at(2000000000000), play_at(-1), programme]
follower = [record(2, frame(f)) for f in streamed] + [record(1, clock_response(0)), record(3, le(10000000, 8)),
            record(1, clock_response(10000000)), record(2, frame(header(11, 20, 50))), record(0, node(4, 51, 77))]
leader = [
    record(8, request(20, 52) + bytes([5]) + bytes(7) + le(4602678819172646912, 8)),
    record(8, request(21, 108) + le(1, 4) + le(0, 4) + text("jazz", 64)),
    record(8, request(23, 52) + le(1, 4) + le(0, 4) + le(12345, 8)),
    record(8, request(25, 52) + le(12345, 8) + le(0, 4) + le(0, 4)),
    record(8, request(26, 808) + le(128, 4) + text("st", 64) + text("Name", 96) + text("http://x/", 512) + bytes(64)
           + text("MP3", 32)),
    record(1, header(5, 28, 1) + le(123, 8)),
    record(0, node(4, 2, 5)),
]
# Sixty exchanges ten milliseconds apart with the leader's clock drifting, enough for the fit and the
# precision test to look at the best of them.
clock = []
for i in range(1, 61):
    clock += [record(3, le(10000000, 8)),
              record(1, header(6, 44, 2) + le(1000000000000 + i * 10000000, 8) + le(5000000000000 + i * 10000030, 8)
                     + le(5000000000010 + i * 10000030, 8))]
alone = [record(0, announce(9)), record(4, announce(10)), record(0, node(2, 2, 9)), record(0, node(3, 1, 9))]
for name, role, records in (("follower", 1, follower), ("leader", 2, leader), ("clock", 1, clock), ("alone", 0, alone)):
    path = os.path.join(folder, name)
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        with open(path, "wb") as out:
            out.write(bytes([role]) + b"".join(records))
PY
}

# Seeds of the image decoder: the first byte asks for PNG checksums to be mended (see the target).
image_seeds() {
    local dir="$1" name
    image() { # name, then ImageMagick's arguments for a small picture
        local out="$dir/$1" tmp
        want_seed "$1"
        shift
        [ -s "$out" ] && return 0
        tmp="$(mktemp --suffix=".${out##*.}")"
        convert "$@" "$tmp" && { printf '\001'; cat "$tmp"; } >"$out"
        rm -f "$tmp"
    }
    image rgb.png -size 16x12 gradient:red-blue
    image rgba.png -size 9x7 xc:'rgba(255,128,0,0.5)'
    image grey.png -size 8x8 gradient: -colorspace Gray
    image palette.png -size 10x10 plasma:fractal -colors 8 -type Palette
    image deep.png -size 6x6 gradient: -depth 16
    image interlaced.png -size 12x12 gradient:green-white -interlace PNG
    image baseline.jpg -size 16x16 plasma:fractal -quality 70
    image progressive.jpg -size 24x16 gradient:yellow-navy -interlace Plane
    image grey.jpg -size 8x8 gradient: -colorspace Gray
    image subsampled.jpg -size 32x8 plasma:fractal -sampling-factor 2x2
    image cmyk.jpg -size 8x8 xc:orange -colorspace CMYK
}
