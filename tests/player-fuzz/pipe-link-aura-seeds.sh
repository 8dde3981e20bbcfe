# Seeds of the decoder host's pipe, the Link session stream and the AURA files targets, sourced by
# scripts/fuzz-player-input.sh. Each function writes small valid inputs into the folder it is given.

# First byte 0: the session's record loop, 1: the probe's, 2: the title blocks; the second byte
# the target's options (see RadioPipeFuzz.cpp); then the bytes.
radio_pipe_seeds() {
    python3 - "$1" <<'PY'
import math, os, struct, sys
folder = sys.argv[1]
def record(kind, a=0, b=0, samples=None):
    return b"PRTL" + struct.pack("<III", kind, a, b) + (struct.pack("<%df" % len(samples), *samples) if samples else b"")
def audio(frames, channels, start=0):
    return record(1, frames, channels, [math.sin((start + i // channels) * 0.07) * 0.5 for i in range(frames * channels)])
fmt = lambda rate, channels: record(3, rate, channels)
codec = lambda value: record(5, value)
bits = lambda value: record(6, value)
end, error = record(2), lambda hr, stage: record(4, hr, stage)
def title(text, length):
    block = ("StreamTitle='%s';" % text).encode()
    return bytes([length]) + block.ljust(16 * length, b"\0")
seeds = {
    "flac.bin": b"\0\x04" + codec(3) + fmt(44100, 2) + bits(16) + audio(64, 2) + audio(100, 2, 64) + end,
    "resampled.bin": b"\0\x0b" + codec(4) + fmt(44100, 2) + audio(300, 2) + audio(7, 2, 300) + end,
    "mono-mp3.bin": b"\0\x53" + fmt(22050, 1) + audio(200, 1) + fmt(48000, 2) + audio(50, 2) + end,
    "refused.bin": b"\0\x00" + fmt(44100, 2) + bits(24) + audio(10, 2) + end,
    "error.bin": b"\0\x04" + codec(2) + error(0x80004005, 6),
    "probe-flac.bin": b"\x01\x01" + codec(3) + fmt(96000, 2) + bits(24) + end,
    "probe-hint.bin": b"\x01\x03" + fmt(44100, 2) + bits(16) + end,
    "probe-error.bin": b"\x01\x00" + codec(1) + error(0xC00D36C4, 1),
    "titles.bin": b"\x02\x03" + b"16\n" + b"a" * 16 + title("Artist - First", 2) + b"b" * 16 + b"\0" + b"c" * 16
    + title("Artist - First", 2) + b"d" * 16 + title("title=\"Second\";artist='Band'", 3) + b"e" * 5,
}
for name, data in seeds.items():
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        with open(path, "wb") as out:
            out.write(data)
PY
}

# The room stream of the Link wire target's follower seed: its stream records' bytes, joined.
link_session_seeds() {
    local dir="$1" scratch
    [ -s "$dir/follower-stream" ] && return 0
    scratch="$(mktemp -d)"
    link_seeds "$scratch"
    python3 - "$scratch/follower" "$dir/follower-stream" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
stream, at = b"", 1
while at + 3 <= len(data):
    op, length = data[at], data[at + 1] | data[at + 2] << 8
    if op & 3 == 2:
        stream += data[at + 3 : at + 3 + length]
    at += 3 + length
open(sys.argv[2], "wb").write(stream)
PY
    rm -rf "$scratch"
}

# First byte 0: a calibration file; 1: a microphone profile read for another device, 3: for its own.
aura_files_seeds() {
    local dir="$1"
    seed() { [ -s "$dir/$1" ] || printf '%b' "$2" >"$dir/$1"; }
    seed cal.txt '\x00# Lumentide AURA persistent microphone profile\r\n# Device: Mic\r\n20.0 0.000\r\n40.0 0.000\r\n80.0 0.000\r\n160.0 0.000\r\n315.0 0.000\r\n630.0 0.000\r\n1250.0 0.000\r\n2500.0 0.000\r\n'
    seed frd.txt '\x00* Sens Factor =-1.5dB\n"Hz" "dB"\n10.0,-2.1;90\n\t1000\t0.5\n;comment\n50000 -79.9\n5e4 81\n'
    seed mic.json '\x03{"schema": "lumentide.aura.mic-profile.v3", "device": "Microphone (USB Audio CODEC)", "driver": "ALSA", "qualityTier": "REFERENCE", "sampleRate": 48000.0, "noiseRms": 0.0001, "signalRms": 0.3, "snrDb": 32.5, "peak": 0.5, "confidence": 0.2, "profileTrust": 0.9, "bandTrust": [{"frequencyHz": 20.0, "trust": 0.7}]}'
    seed other.json '\x01{"device": "Microphone (USB Audio CODEC)", "snrDb": "12", "peak": 1e999, "confidence": 0.03}'
}
