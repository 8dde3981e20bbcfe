#pragma once

#include "platform/images/ImageDecoder.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>
#include <vector>

// Cover images and audio files that carry one, made at test time.
namespace lumentide::test
{
juce::Image solidImage(int width, int height, juce::Colour colour);
// PNG or JPEG by the file's extension (".jpg", ".jpeg", ".png"; anything else PNG).
bool writeImageFile(const juce::File& file, const juce::Image& image);
std::vector<uint8_t> pngBytes(const juce::Image& image);
std::vector<uint8_t> jpegBytes(const juce::Image& image);

// An ID3v2.3 tag holding one front-cover picture ("image/png").
std::vector<uint8_t> id3PictureTag(const std::vector<uint8_t>& png);

// Short audio files carrying the picture: a WAV with an "id3 " chunk, a DSF (DSD64 stereo) with its
// ID3v2 block at the end, an MP3 (lame) led by the tag, a FLAC (flac --picture). The last two run the
// tools; false when the file could not be made.
bool writeWavWithCover(const juce::File& file, const std::vector<uint8_t>& png);
bool writeDsfWithCover(const juce::File& file, const std::vector<uint8_t>& png);
bool writeMp3WithCover(const juce::File& file, const std::vector<uint8_t>& png);
bool writeFlacWithCover(const juce::File& file, const std::vector<uint8_t>& png);
// A short FLAC (flac tool) with the comments given as "KEY=value", in that order.
bool writeTaggedFlac(const juce::File& file, const juce::StringArray& comments);
// A short FLAC whose comment block holds `comments` comments ("COMMENT=comment n") followed by a
// front-cover PICTURE block of the bytes (none when they are empty), as a tagger leaves it.
bool writeFlacWithManyComments(const juce::File& file, int comments, const std::vector<uint8_t>& png);
// Runs a tool with its arguments (no shell); true when it exited with 0.
bool runTool(const juce::StringArray& arguments);

// A PNG written chunk by chunk with correct checksums: the header (8-bit, the colour type given),
// the rows as given (each led by its filter byte) compressed into one data chunk, and the end.
std::vector<uint8_t> handMadePng(uint32_t width, uint32_t height, uint8_t colourType, const std::vector<uint8_t>& rows);

struct BrokenImage
{
    std::string name;
    std::vector<uint8_t> bytes;
    platform::ImageDecodeOutcome outcome; // what the decoder says of it
};

// PNGs cut short, with a bad checksum, with a bad filter byte, declaring no pixels or 30000 x 30000
// (with a few rows of data); JPEGs with bad sampling factors, cut short, declaring 30000 x 30000; a
// GIF and text.
std::vector<BrokenImage> brokenImages();
} // namespace lumentide::test
