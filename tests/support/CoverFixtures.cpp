#include "tests/support/CoverFixtures.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

namespace lumentide::test
{
namespace
{
void appendBE(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void appendText(std::vector<uint8_t>& out, const char* text, bool terminated)
{
    for (; *text != 0; ++text)
        out.push_back(static_cast<uint8_t>(*text));
    if (terminated)
        out.push_back(0);
}

std::vector<uint8_t> shortPcmWav() { return pcmWav(44100, 2, 16, std::vector<int32_t>(2 * 4410, 0)); }

bool writeVector(const juce::File& file, const std::vector<uint8_t>& bytes)
{
    return file.replaceWithData(bytes.data(), bytes.size());
}
} // namespace

juce::Image solidImage(int width, int height, juce::Colour colour)
{
    juce::Image image(juce::Image::RGB, width, height, false);
    image.clear(image.getBounds(), colour);
    return image;
}

bool writeImageFile(const juce::File& file, const juce::Image& image)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".jpg" || extension == ".jpeg")
        return juce::JPEGImageFormat().writeImageToStream(image, out);
    return juce::PNGImageFormat().writeImageToStream(image, out);
}

std::vector<uint8_t> pngBytes(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    const auto* data = static_cast<const uint8_t*>(out.getData());
    return {data, data + out.getDataSize()};
}

std::vector<uint8_t> id3PictureTag(const std::vector<uint8_t>& png)
{
    std::vector<uint8_t> body;
    body.push_back(0); // Latin-1 texts
    appendText(body, "image/png", true);
    body.push_back(3); // front cover
    body.push_back(0); // no description
    body.insert(body.end(), png.begin(), png.end());

    std::vector<uint8_t> frame;
    appendText(frame, "APIC", false);
    appendBE(frame, static_cast<uint32_t>(body.size()));
    frame.push_back(0);
    frame.push_back(0);
    frame.insert(frame.end(), body.begin(), body.end());

    std::vector<uint8_t> tag;
    appendText(tag, "ID3", false);
    tag.push_back(3);
    tag.push_back(0);
    tag.push_back(0);
    const auto size = static_cast<uint32_t>(frame.size());
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7f));
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

bool writeWavWithCover(const juce::File& file, const std::vector<uint8_t>& png)
{
    RiffBuilder riff;
    riff.chunk("fmt ", fmtBody(1, 2, 44100, 16));
    riff.chunk("data", std::vector<uint8_t>(4 * 4410, 0));
    riff.chunk("id3 ", id3PictureTag(png));
    return writeVector(file, riff.build());
}

bool writeDsfWithCover(const juce::File& file, const std::vector<uint8_t>& png)
{
    const uint64_t blockSize = 4096, channels = 2;
    const uint64_t dataSize = 12 + blockSize * channels;
    const uint64_t metadataOffset = 28 + 52 + dataSize;
    const auto tag = id3PictureTag(png);
    std::vector<uint8_t> out;
    appendText(out, "DSD ", false);
    appendLE(out, 28, 8);
    appendLE(out, metadataOffset + tag.size(), 8);
    appendLE(out, metadataOffset, 8);
    appendText(out, "fmt ", false);
    appendLE(out, 52, 8);
    appendLE(out, 1, 4); // format version
    appendLE(out, 0, 4); // raw DSD
    appendLE(out, 2, 4); // stereo
    appendLE(out, channels, 4);
    appendLE(out, 2822400, 4); // DSD64
    appendLE(out, 1, 4);
    appendLE(out, blockSize * 8, 8);
    appendLE(out, blockSize, 4);
    appendLE(out, 0, 4);
    appendText(out, "data", false);
    appendLE(out, dataSize, 8);
    out.insert(out.end(), blockSize * channels, 0x69);
    out.insert(out.end(), tag.begin(), tag.end());
    return writeVector(file, out);
}

bool runTool(const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    if (!process.start(arguments, 0))
        return false;
    return process.waitForProcessToFinish(30000) && process.getExitCode() == 0;
}

bool writeMp3WithCover(const juce::File& file, const std::vector<uint8_t>& png)
{
    TempFolder temp;
    const auto wav = temp.file("in.wav"), mp3 = temp.file("out.mp3");
    if (!writeVector(wav, shortPcmWav()) || !runTool({"lame", "--quiet", wav.getFullPathName(), mp3.getFullPathName()}))
        return false;
    juce::MemoryBlock audio;
    mp3.loadFileAsData(audio);
    auto bytes = id3PictureTag(png);
    const auto* data = static_cast<const uint8_t*>(audio.getData());
    bytes.insert(bytes.end(), data, data + audio.getSize());
    return writeVector(file, bytes);
}

bool writeFlacWithCover(const juce::File& file, const std::vector<uint8_t>& png)
{
    TempFolder temp;
    const auto wav = temp.file("in.wav"), picture = temp.file("cover.png");
    return writeVector(wav, shortPcmWav()) && writeVector(picture, png)
           && runTool({"flac", "--silent", "--force", "--picture=" + picture.getFullPathName(), "-o",
                       file.getFullPathName(), wav.getFullPathName()});
}

bool writeTaggedFlac(const juce::File& file, const juce::StringArray& comments)
{
    TempFolder temp;
    const auto wav = temp.file("in.wav");
    if (!file.getParentDirectory().createDirectory() || !writeVector(wav, shortPcmWav()))
        return false;
    juce::StringArray arguments{"flac", "--silent", "--force", "--no-utf8-convert"};
    for (const auto& comment : comments)
        arguments.add("--tag=" + comment);
    arguments.addArray(juce::StringArray{"-o", file.getFullPathName(), wav.getFullPathName()});
    return runTool(arguments);
}
} // namespace lumentide::test
