#pragma once
// Stream fixtures made at test time with Debian's encoders (sox, flac, oggenc, opusenc, lame,
// ffmpeg) and kept in the build tree, so each file is made once however many test processes ask.
#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::radiohost::test
{

// The path of a named fixture, made on first use. Names:
//   t44.wav (44.1 kHz/16 stereo, 997 Hz left and 200 Hz right, 3 s), f44.flac and fo44.oga (Ogg FLAC) from it
//   t96.wav (96 kHz/24 stereo, 2 s), f96.flac
//   v44.ogg (Vorbis of t44.wav), v22m.ogg (Vorbis mono 22.05 kHz)
//   va.ogg, vb.ogg (Vorbis 44.1 kHz stereo, 440 and 1760 Hz, 2 s, own serials), v48.ogg (48 kHz), vm44.ogg (mono)
//   o48.opus (Opus stereo), o48m.opus (Opus mono), o6ch.opus (Opus 5.1)
//   m44.mp3 (MP3 128k stereo), m22m.mp3 (MP3 mono 22.05 kHz), m48.mp3 (MP3 48 kHz),
//   m44id3.mp3 (with an ID3v2 tag)
//   a44.aac (AAC ADTS stereo), a6ch.aac (AAC ADTS 5.1)
//   l44.wav, l48.wav (30 s) and lf44.flac, lv44.ogg, lo48.opus, lm44.mp3, la44.aac made from them
std::string fixturePath(const std::string& name);
std::vector<std::uint8_t> fixtureBytes(const std::string& name);

std::vector<std::uint8_t> readFile(const std::string& path);
std::vector<std::uint8_t> concat(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);
std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed);

// Interleaved samples of a 16- or 24-bit PCM WAV scaled to +-1.
struct WavSamples
{
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::vector<float> samples;
};
WavSamples readPcmWav(const std::string& path);

} // namespace lumentide::radiohost::test
