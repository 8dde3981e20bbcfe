#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lumentide::app
{
// Read-only ".mp3" format for the framework's format managers, decoded by libmpg123 (the framework
// has no MP3 reader on this platform). Samples come out as 32-bit float; the reported bit depth is
// 16, as MP3 files carry no depth of their own.
class Mp3AudioFormat : public juce::AudioFormat
{
public:
    Mp3AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Takes ownership of the stream when it returns a reader; with deleteStreamIfOpeningFails the
    // stream is deleted on failure too.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

// The framework's basic formats, with WAV read by WavFileFormat, plus the MP3 reader above: what
// every manager that reads audio files for pictures, probes or tags registers.
void registerPlayerFormats(juce::AudioFormatManager& manager);
} // namespace lumentide::app
