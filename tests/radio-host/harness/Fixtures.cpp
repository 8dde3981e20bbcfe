/*
 * Makes audio fixtures on demand by running command-line encoders, caches them in one folder, and
 * offers byte helpers and a small WAV reader for checking decoded audio. A request for a name
 * first looks in the folder; if the file is missing, its inputs are made by recursion, its recipe
 * runs in a shell, and the finished file is linked into place. The folder is the only state that
 * test processes share, so a fixture must appear there under its final name only when it is
 * complete.
 */
#include "Fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

namespace lumentide::radiohost::test
{

namespace
{
namespace fs = std::filesystem;

// Each recipe writes "$OUT" from tools and earlier fixtures ("$DIR" is the cache folder).
const std::map<std::string, std::string>& recipes()
{
    // Built once, on the first call. Quotes around $OUT and $DIR belong to the shell text and keep
    // paths with blanks in one piece. Where a serial option is given (-s for oggenc, --serial for
    // opusenc), it fixes the Ogg serial number that would otherwise be random. va.ogg and vb.ogg
    // need different ones, because they are joined into a chain.
    static const std::map<std::string, std::string> all{
        {"t44.wav", "sox -V1 -D -n -r 44100 -b 16 -c 2 \"$OUT\" synth 3 sine 997 sine 200 vol 0.5"},
        {"f44.flac", "flac -s -f -5 -o \"$OUT\" \"$DIR/t44.wav\""},
        {"fo44.oga", "flac -s -f -5 --ogg -o \"$OUT\" \"$DIR/t44.wav\""},
        {"t96.wav", "sox -V1 -D -n -r 96000 -b 24 -c 2 \"$OUT\" synth 2 sine 3001 sine 440 vol 0.7"},
        {"f96.flac", "flac -s -f -5 -o \"$OUT\" \"$DIR/t96.wav\""},
        {"v44.ogg", "oggenc -Q -q 4 -s 11 -o \"$OUT\" \"$DIR/t44.wav\""},
        {"v22m.ogg",
         "sox -V1 -D -n -r 22050 -b 16 -c 1 -t wav - synth 2 sine 500 vol 0.5 | oggenc -Q -q 3 -s 12 -o \"$OUT\" -"},
        {"va.ogg",
         "sox -V1 -D -n -r 44100 -b 16 -c 2 -t wav - synth 2 sine 440 vol 0.5 | oggenc -Q -q 4 -s 21 -o \"$OUT\" -"},
        {"vb.ogg",
         "sox -V1 -D -n -r 44100 -b 16 -c 2 -t wav - synth 2 sine 1760 vol 0.5 | oggenc -Q -q 4 -s 22 -o \"$OUT\" -"},
        {"vm44.ogg",
         "sox -V1 -D -n -r 44100 -b 16 -c 1 -t wav - synth 2 sine 1760 vol 0.5 | oggenc -Q -q 4 -s 24 -o \"$OUT\" -"},
        {"v48.ogg",
         "sox -V1 -D -n -r 48000 -b 16 -c 2 -t wav - synth 2 sine 1760 vol 0.5 | oggenc -Q -q 4 -s 23 -o \"$OUT\" -"},
        {"o48.opus", "sox -V1 -D -n -r 48000 -b 16 -c 2 -t wav - synth 2 sine 997 sine 200 vol 0.5 | opusenc --quiet "
                     "--serial 31 --bitrate 96 - \"$OUT\""},
        {"o48m.opus", "sox -V1 -D -n -r 48000 -b 16 -c 1 -t wav - synth 2 sine 1760 vol 0.5 | opusenc --quiet --serial "
                      "32 --bitrate 64 - \"$OUT\""},
        {"o6ch.opus", "sox -V1 -D -n -r 48000 -b 16 -c 6 -t wav - synth 1 sine 440 vol 0.3 | opusenc --quiet --serial "
                      "33 --bitrate 192 - \"$OUT\""},
        {"m44.mp3", "lame --quiet -b 128 \"$DIR/t44.wav\" \"$OUT\""},
        {"m22m.mp3",
         "sox -V1 -D -n -r 22050 -b 16 -c 1 -t wav - synth 2 sine 500 vol 0.5 | lame --quiet -m m -b 64 - \"$OUT\""},
        {"m48.mp3",
         "sox -V1 -D -n -r 48000 -b 16 -c 2 -t wav - synth 2 sine 1760 vol 0.5 | lame --quiet -b 128 - \"$OUT\""},
        {"m44id3.mp3",
         "lame --quiet -b 128 --add-id3v2 --pad-id3v2-size 2048 --tt Title --ta Artist \"$DIR/t44.wav\" \"$OUT\""},
        {"a44.aac", "ffmpeg -nostdin -loglevel error -y -i \"$DIR/t44.wav\" -c:a aac -b:a 128k -f adts \"$OUT\""},
        // Longer streams for the benchmarks.
        {"l44.wav", "sox -V1 -D -n -r 44100 -b 16 -c 2 \"$OUT\" synth 30 sine 997 sine 200 vol 0.5"},
        {"l48.wav", "sox -V1 -D \"$DIR/l44.wav\" -r 48000 \"$OUT\""},
        {"lf44.flac", "flac -s -f -5 -o \"$OUT\" \"$DIR/l44.wav\""},
        {"lv44.ogg", "oggenc -Q -q 5 -o \"$OUT\" \"$DIR/l44.wav\""},
        {"lo48.opus", "opusenc --quiet --bitrate 128 \"$DIR/l48.wav\" \"$OUT\""},
        {"lm44.mp3", "lame --quiet -b 192 \"$DIR/l44.wav\" \"$OUT\""},
        {"la44.aac", "ffmpeg -nostdin -loglevel error -y -i \"$DIR/l44.wav\" -c:a aac -b:a 128k -f adts \"$OUT\""},
        {"a6ch.aac",
         "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=440:duration=1:sample_rate=48000\" "
         "-af \"pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" -c:a aac -b:a 256k -f adts \"$OUT\""},
    };
    return all;
}

// Fixtures that others are made from.
const std::map<std::string, std::vector<std::string>>& inputs()
{
    // Must name each "$DIR" file that a recipe reads, or that recipe could run before its input
    // exists. Only direct inputs are listed: lo48.opus names l48.wav, whose own entry leads to
    // l44.wav. The entries must not form a cycle, since they are followed by recursion.
    static const std::map<std::string, std::vector<std::string>> all{
        {"f44.flac", {"t44.wav"}},  {"fo44.oga", {"t44.wav"}}, {"f96.flac", {"t96.wav"}},  {"v44.ogg", {"t44.wav"}},
        {"m44.mp3", {"t44.wav"}},   {"l48.wav", {"l44.wav"}},  {"lf44.flac", {"l44.wav"}}, {"lv44.ogg", {"l44.wav"}},
        {"lo48.opus", {"l48.wav"}}, {"lm44.mp3", {"l44.wav"}}, {"la44.aac", {"l44.wav"}},  {"m44id3.mp3", {"t44.wav"}},
        {"a44.aac", {"t44.wav"}},
    };
    return all;
}

// Wraps text in single quotes, inside which the shell expands nothing. A single quote in the text
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

fs::path cacheFolder()
{
    // The folder is a macro set by the build. Creating it again when it already exists is not an
    // error.
    const fs::path folder = RADIO_HOST_FIXTURES;
    fs::create_directories(folder);
    return folder;
}
} // namespace

std::string fixturePath(const std::string& name)
{
    const fs::path folder = cacheFolder();
    const fs::path target = folder / name;
    // Existence is the whole cache test. After a change to a recipe the old file stays in use
    // until it is deleted, and so do the files made from it.
    if (fs::exists(target))
        return target.string();
    // Reached only when the file is missing, so a file placed in the folder by hand is served even
    // without a recipe.
    const auto recipe = recipes().find(name);
    if (recipe == recipes().end())
        throw std::runtime_error("unknown fixture " + name);
    // The returned paths are not needed: the recipe finds its inputs through $DIR.
    if (const auto needed = inputs().find(name); needed != inputs().end())
        for (const auto& input : needed->second)
            fixturePath(input);
    // Made under a private name, then linked into place: parallel test processes never see half a
    // file. No dither (-D), so every maker's file is the same.
    const fs::path partial = folder / ("." + std::to_string(::getpid()) + "." + name);
    // The recipe is quoted whole, so the outer shell leaves $OUT and $DIR alone and the inner sh
    // expands them from its environment. The private name ends in the fixture's name, which keeps
    // the extension for tools that choose their format by it. With input from /dev/null no tool
    // can wait for a terminal.
    const std::string command = "DIR=" + shellQuote(folder.string()) + " OUT=" + shellQuote(partial.string())
                                + " sh -c " + shellQuote(recipe->second) + " </dev/null";
    // A zero status alone is not enough; the output must also be there before it is linked.
    if (std::system(command.c_str()) != 0 || !fs::exists(partial))
        throw std::runtime_error("could not make fixture " + name);
    // The first maker wins: a file another process may already have built on is never replaced.
    ::link(partial.c_str(), target.c_str());
    // Removes just the private name. When the link was made, the data lives on under the final
    // name; when another process was first, this copy disappears and its file is returned.
    fs::remove(partial);
    return target.string();
}

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> fixtureBytes(const std::string& name) { return readFile(fixturePath(name)); }

std::vector<std::uint8_t> concat(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    std::vector<std::uint8_t> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed)
{
    // The standard fixes the output of mt19937 for a given seed, so the bytes are the same with
    // every library. Each byte is the low end of one 32-bit draw.
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> out(count);
    for (auto& byte : out)
        byte = static_cast<std::uint8_t>(generator());
    return out;
}

// Walks the RIFF chunks and skips those it does not know. The fmt chunk has to come before data,
// because the sample width is taken from it.
WavSamples readPcmWav(const std::string& path)
{
    const auto bytes = readFile(path);
    WavSamples wav;
    // The first chunk follows the 12 bytes of RIFF, file size and WAVE.
    std::size_t offset = 12;
    // Returns 32 bits, so that u32 can shift the upper half by 16 without reaching a sign bit.
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Stops when fewer than the 8 bytes of a chunk header are left.
    while (offset + 8 <= bytes.size())
    {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4));
        const std::uint32_t size = u32(offset + 4);
        const std::size_t body = offset + 8;
        if (id == "fmt ")
        {
            wav.channels = u16(body + 2);
            wav.rate = u32(body + 4);
            wav.bits = u16(body + 14);
        }
        else if (id == "data")
        {
            const std::size_t width = wav.bits / 8;
            // A data size larger than the file is cut to what is there, and an incomplete sample
            // at the end is dropped.
            const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
            for (std::size_t at = body; at + width <= end; at += width)
            {
                std::int32_t value = 0;
                for (std::size_t k = 0; k < width; ++k)
                    value |= static_cast<std::int32_t>(bytes[at + k]) << (8 * k);
                // Moves the sample's sign bit to the top and back down, which copies it into the
                // upper bits: 24-bit 0xFFFFFF becomes 0xFFFFFF00 and then -1.
                value = (value << (32 - wav.bits)) >> (32 - wav.bits);
                // Divides by 2^15 or 2^23, so the lowest value gives exactly -1 and the highest
                // stays just below 1.
                wav.samples.push_back(static_cast<float>(value) / static_cast<float>(1u << (wav.bits - 1)));
            }
        }
        // Chunks are padded to an even length and the size does not count the pad byte: a size of
        // 5 moves on by 6.
        offset = body + size + (size & 1);
    }
    return wav;
}

} // namespace lumentide::radiohost::test
