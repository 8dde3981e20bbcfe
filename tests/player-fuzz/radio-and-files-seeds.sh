# Seeds of the radio's text and JSON targets and of the player's data files target, sourced by
# scripts/fuzz-player-input.sh. Each function writes small valid inputs into the folder it is given.

# A station server's first bytes: heads with every kind of line end, and title blocks.
radio_text_seeds() {
    local dir="$1"
    seed() { [ -s "$dir/$1" ] || printf '%b' "$2" >"$dir/$1"; }
    seed crlf.txt 'ICY 200 OK\r\nicy-metaint: 8192\r\nicy-name: Jazz\r\n\r\n\x55\x55'
    seed lf.txt 'ICY 200 OK\nicy-metaint: 16000\n\nabc'
    seed mixed.txt 'ICY 200 OK\nicy-metaint: 8192\ncontent-type: audio/mpeg\n\r\nabc'
    seed http.txt 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n'
    seed title.txt "StreamTitle='Artist One - First Song';StreamUrl='http://x/';\0\0\0"
    seed keyed.txt "StreamTitle='title=\"Song\";artist=Band;url=http://x';"
    seed dash.txt "StreamTitle='Caf\xc3\xa9 Band \xe2\x80\x93 Second &amp; Third';"
    seed tracking.txt "StreamTitle='mediabase=1;taid=2;id=3';"
}

# First byte '0': a directory answer; '1': a state file.
radio_json_seeds() {
    local dir="$1"
    seed() { [ -s "$dir/$1" ] || printf '%s' "$2" >"$dir/$1"; }
    seed answer.json '0[{"stationuuid": "a", "name": "Jazz One 320k", "url_resolved": "http://j/320", "url": "http://j/320", "homepage": "https://jazz.example/", "country": "US", "codec": "MP3", "bitrate": 320, "votes": 40}, {"stationuuid": "b", "name": "Jazz One (AAC)", "url": " http://j/aac ", "homepage": "http://JAZZ.example:80/x", "codec": "AAC", "bitrate": 64, "votes": 10}, {"name": "RMC", "country": "France", "url": "http://r", "codec": "AAC"}, {"name": "x", "url": "http://p.pls?x", "codec": "MP3"}]'
    seed types.json '0[{"name": {}, "url": "http://a", "codec": "MP3"}, {"name": "B", "url": "http://b", "codec": "MP3", "bitrate": 1e300, "votes": 2147483648, "tags": [1], "country": true}]'
    seed state.json '1{"version": 2, "qualityPolicy": 2, "favorites": [{"id": "a", "name": "Alt", "url": "http://own", "codec": "MP3", "bitrate": 128, "votes": 3, "alternateUrls": ["http://two", "http://own"], "alternateStreams": [{"url": "http://one", "codec": "AAC", "bitrate": 64, "votes": 3}]}], "recent": [{"name": "E", "url": "HTTP://e", "bitrate": 1e300}, {"id": "r", "name": "A Recent Station With A Long Name", "url": "http://r/live", "homepage": "http://r.example/", "favicon": "http://r.example/i.png", "country": "Norway", "language": "norwegian", "tags": "news,talk", "codec": "AAC", "bitrate": 96, "votes": 7}], "tracks": [{"stationId": "a", "stationName": "Alt", "artist": "A", "title": "T", "time": 1700000000123}]}'
    seed favourites.json '1{"version": 2, "qualityPolicy": 3, "favorites": [{"id": "a", "name": "One \"1\"", "url": "http://one", "codec": "FLAC", "bitrate": 0, "votes": 0, "tags": "jazz,live", "country": "Caf\u00e9", "alternateUrls": [], "alternateStreams": []}, {"name": "Two", "url": "https://two/\u00e9", "homepage": "http://two.example/"}], "recent": [], "tracks": [{"stationName": "Two", "title": "T\u2013U", "time": -1}]}'
    seed surrogates.json '1{"favorites": [{"name": "\ud800 lone", "url": "http://a"}], "tracks": [{"title": "\udc00"}]}'
}

# First byte: 0 moments, 1 technical index, 2 album cache, 3 waveform cache, 4 listening history,
# 5 room profile.
player_files_seeds() {
    local dir="$1" levels="" i
    seed() { [ -s "$dir/$1" ] || printf '%b' "$2" >"$dir/$1"; }
    seed moments.xml '\x00<?xml version="1.0" encoding="UTF-8"?>\r\n<referenceMoments>\r\n  <moment track="/music/A/1.flac" seconds="75.4" roles="VOCALS+STAGE" note="n"/>\r\n  <moment track="/music/A/2.flac" seconds="1e300"/>\r\n</referenceMoments>\r\n'
    seed compare.xml '\x00<referenceCompare version="1"><item track="/music/A/1.flac" seconds="3725" roles="" note=""/></referenceCompare>'
    seed technical-keyed.xml '\x01<technical version="2" album="/music/A" tracks="00f3a1c2b4d5e6f7"><track codec="FLAC" sampleRate="44100" bitDepth="16" channels="2" duration="1" bytes="10" dsdMultiple="0" valid="1"/></technical>'
    seed technical.xml '\x01<technical version="2" album="/music/A"><track codec="FLAC" sampleRate="96000" bitDepth="24" channels="2" duration="212.5" bytes="123456789012" dsdMultiple="0" valid="1"/><track codec="DSD64" sampleRate="2822400" bitDepth="1" channels="2" duration="180" bytes="5000" dsdMultiple="64" valid="1"/></technical>'
    seed cache-rel.txt '\x02REL\t.\r\nREL\tArtist/Album\r\nREL\tA/B/..\r\n/mnt/share/Jazz\r\n\\\\nas\\music\\Live'
    seed cache-abs.txt '\x02/mnt/share\r\n/mnt/share/A/./B\r\nsmb://nas/music/C/\r\nREL\t../x'
    seed cache-counted.txt '\x02ALBUMS\t3\r\nREL\tA\r\nESC\tREL\tLine%0ABreak%25\r\nESC\t/mnt/share/B%0D\r\nEND'
    for i in $(seq 1 40); do levels="${levels}0.$((i % 9 + 1))00000\n"; done
    seed waveform.txt "\x03LT_WAVEFORM_V1\n${levels}"
    seed history.xml '\x04<?xml version="1.0" encoding="UTF-8"?>\r\n<listeningHistory version="1">\r\n  <album path="/music/A" sessions="3" trackStarts="12" seconds="2417.5" lastPlayedMs="1.733000000123e12"/>\r\n</listeningHistory>\r\n'
    seed warning.txt '\x06Lumentide Radio\nLumentide could not save the radio state as it closed.\n\n/home/u/.local/share/Lumentide/radio-intelligence-v1.json\nRead-only file system'
    seed profile.json '\x05{"schema": "lumentide.aura.room-profile.v1", "device": "Mic", "driver": "ALSA", "roomLeft": {"frequency": [20.0, 40.0, 80.0, 160.0, 320.0, 640.0, 1280.0, 2560.0], "measuredDb": [0.0, 1.0, 2.0, 3.0, 2.0, 1.0, 0.0, -1.0], "correctionDb": [0.0, -0.5, -1.0, -1.5, -1.0, -0.5, 0.0, 0.0], "confidence": 0.75, "reflectionCount": 2, "rt60Sec": [0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4]}, "roomRight": {}, "repeatability": 0.9, "geometryResolved": true, "modeSupreme": false}'
}
