# Seeds of the targets for text from outside (sourced by scripts/fuzz-player-input.sh).

# Little-endian 32 bits and big-endian 24 bits as bytes.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
be24() { printf "\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }

# The stream marker and a STREAMINFO block that is not the last.
flac_stream_info() {
    printf 'fLaC\000\000\000\042'
    head -c 34 /dev/zero
}

# A FLAC head: stream information, then a comment block of the comments given.
flac_head() {
    local block comment
    block="$({ le32 6; printf vendor; le32 $#; for comment in "$@"; do le32 ${#comment}; printf '%s' "$comment"; done; } | od -An -v -tx1 | tr -d ' \n')"
    flac_stream_info
    printf '\204'
    be24 $((${#block} / 2))
    printf '%s' "$block" | sed 's/../\\x&/g' | xargs -0 printf
}

# Seeds of the tag readers: the first byte picks FLAC (even) or WAV (odd).
file_tags_seeds() {
    local dir="$1" tmp ixml
    [ -s "$dir/comments.flac" ] || { printf '\002'; flac_head TITLE=One ARTIST=Someone ALBUMARTIST=Band GENRE=Jazz; } >"$dir/comments.flac"
    [ -s "$dir/latin1.flac" ] || { printf '\000'; flac_head "$(printf 'ARTIST=Caf\351')" "no separator" GENRE=; } >"$dir/latin1.flac"
    [ -s "$dir/id3.flac" ] || { printf '\006ID3\004\000\000\000\000\000\003abc'; flac_head ARTIST=x; } >"$dir/id3.flac"
    want_seed encoded.flac
    if [ ! -s "$dir/encoded.flac" ]; then
        tmp="$(mktemp)"
        head -c 4000 /dev/zero | flac --silent --force --force-raw-format --endian=little --sign=signed --channels=1 \
            --bps=16 --sample-rate=8000 --tag=ARTIST=Someone --tag=GENRE=Rock -o "$tmp" - &&
            { printf '\002'; cat "$tmp"; } >"$dir/encoded.flac"
        rm -f "$tmp"
    fi
    ixml='<BWFXML><ASWG><artist>Someone</artist><genre>Jazz</genre></ASWG></BWFXML> ' # even: no pad byte
    [ -s "$dir/ixml.wav" ] || {
        printf '\003RIFF'; le32 $((4 + 24 + 8 + ${#ixml} + 8 + 4)); printf 'WAVE'
        printf 'fmt '; le32 16; printf '\001\000\002\000\104\254\000\000\020\261\002\000\004\000\020\000'
        printf 'iXML'; le32 ${#ixml}; printf '%s' "$ixml"
        printf 'data'; le32 4; printf '\000\000\000\000'
    } >"$dir/ixml.wav"
    picture_seeds "$dir"
}

# Seeds of the picture readers (bit 3 of the first byte): a FLAC whose comment block comes before a
# PICTURE block, and an MP3 led by an ID3v2.3 tag whose APIC frame follows a text frame.
picture_seeds() {
    local dir="$1" picture=$'\x89PNG\r\n\x1a\nnot really' apic txxx
    [ -s "$dir/picture.flac" ] || {
        printf '\010'
        flac_stream_info
        printf '\004'
        be24 $((4 + 6 + 4 + 4 + 4))
        le32 6; printf vendor; le32 1; le32 4; printf 'A=bc'
        printf '\206'
        be24 $((4 + 4 + 9 + 4 + 16 + 4 + ${#picture}))
        printf '\000\000\000\003\000\000\000\011image/png\000\000\000\000'
        head -c 16 /dev/zero
        printf '\000\000\000\022%s' "$picture"
    } >"$dir/picture.flac"
    apic="$(printf '\000image/png\000\003cover\000%s' "$picture" | od -An -v -tx1 | tr -d ' \n')"
    txxx="$(printf '\000note\000text' | od -An -v -tx1 | tr -d ' \n')"
    [ -s "$dir/picture.mp3" ] || {
        printf '\010ID3\003\000\000\000\000'
        printf "\\x$(printf %02x $((10 + ${#txxx} / 2 + 10 + ${#apic} / 2)))"
        printf 'TXXX\000\000\000'; printf "\\x$(printf %02x $((${#txxx} / 2)))"; printf '\000\000'
        printf '%s' "$txxx" | sed 's/../\\x&/g' | xargs -0 printf
        printf 'APIC\000\000\000'; printf "\\x$(printf %02x $((${#apic} / 2)))"; printf '\000\000'
        printf '%s' "$apic" | sed 's/../\\x&/g' | xargs -0 printf
        printf 'audio frames'
    } >"$dir/picture.mp3"
}

# Seeds of the line files: playlists as other players, hand editing and older builds leave them.
playlist_lines_seeds() {
    local dir="$1"
    seed() { [ -s "$dir/$1" ] || printf "$2" >"$dir/$1"; }
    seed utf8.m3u8 '\357\273\277#EXTM3U\r\n#EXTINF:12,Caf\303\251\r\n../Album/01.flac\r\n/music/Album/02.flac\r\n'
    seed latin1.m3u '#EXTM3U\n#EXTINF:1,Caf\351\nC:\\Music\\Caf\351\\01.mp3\n'
    seed nuls.m3u '#EXTINF:1,bad\000junk\r\n./a/./b/../c\r\rlast'
    seed dots.txt '/music/a/../../b/./c//d/..\n..\\..\\x\nREL\tJazz\n'
    seed names.txt '/music/Vinyl\rRips/100%% Both \n\t/music/ Leading and trailing \nESC\tREL\tLine%%0ABreak%%25'
    seed escape-like.txt 'ESC\t/music/50%%'
    seed marked.txt '\357\273\277/music/Album '
}

# Seeds of the framework's text: names whose bytes are overlong forms, cut short, surrogates or past
# U+10FFFF, beside well-formed ones; '/' parts them into the names listed in a folder.
framework_text_seeds() {
    local dir="$1" letters
    letters="$(printf 'a%.0s' $(seq 200))"
    seed() { [ -s "$dir/$1" ] || printf "$2" >"$dir/$1"; }
    seed overlong-nul.txt "\300\200${letters}.flac"
    seed overlong-forms.txt "\301\277x/\340\200\200${letters}/\360\200\200\200${letters}.wav"
    seed lead-at-end.txt 'A\340'
    seed cut-short.txt 'Caf\303/\342\202/\360\237\216/Album\355\240\200/\364\220\200\200.dsf'
    seed stray.txt '\200\277\377\376 01.mp3/\370\210\200\200\200/\374\204\200\200\200\200'
    seed well-formed.txt '\357\273\277Caf\303\251 \360\237\216\265/\346\227\245\346\234\254/Disc 1.flac'
}
