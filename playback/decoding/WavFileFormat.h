#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lumentide::app
{
// Read-only ".wav" format for the framework's format managers, in place of the framework's own WAV
// reader: it reads headers through WavContainer, so the library's probe and the waveform take
// exactly the files the player plays, and their samples as the player converts them (32-bit float
// out, the valid bits reported as the depth).
class WavFileFormat : public juce::AudioFormat
{
public:
    WavFileFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // Takes ownership of the stream when it returns a reader; with deleteStreamIfOpeningFails the
    // stream is deleted on failure too.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};
} // namespace lumentide::app
