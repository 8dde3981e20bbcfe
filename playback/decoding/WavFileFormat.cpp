/*
 * Opens a WAV stream for JUCE's format managers and serves its frames as floats. createReaderFor
 * has WavContainer check the header through a callback over the stream, then hands stream and
 * header to a reader that seeks, reads and converts block by block. Header offsets count from
 * where the stream stood at opening, so the data offset is made absolute before the reader gets
 * it.
 */
#include "playback/decoding/WavFileFormat.h"

#include "playback/decoding/WavContainer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumentide::app
{
namespace
{
class WavFileReader : public juce::AudioFormatReader
{
public:
    WavFileReader(juce::InputStream* source, const codec::WavContainer::Header& wav)
        : juce::AudioFormatReader(source, "WAV file"), header(wav)
    {
        sampleRate = header.sampleRate;
        bitsPerSample = header.bitsPerSample;
        lengthInSamples = static_cast<juce::int64>(header.frames);
        numChannels = header.channels;
        // Tells JUCE that the int buffers given to readSamples hold floats, as the memcpy there
        // writes them, even for 16-bit files.
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // Lowers numSamples to the frames that exist and silences the rest: with 1000 frames, a
        // request for 200 from frame 900 leaves 100 to read. Past the end it drops to zero or
        // below, and the loop does not run.
        clearSamplesBeyondAvailableLength(destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                          numSamples, lengthInSamples);
        constexpr int blockFrames = 4096;
        for (int done = 0; done < numSamples;)
        {
            const int count = std::min(blockFrames, numSamples - done);
            const size_t bytes = static_cast<size_t>(count) * header.blockAlign;
            raw.resize(bytes);
            // A short read (the file shrinking under us) leaves silence, as in the player.
            int got = 0;
            if (input->setPosition(static_cast<juce::int64>(header.dataOffset)
                                   + (startSampleInFile + done) * juce::int64{header.blockAlign}))
                got = std::max(0, input->read(raw.data(), static_cast<int>(bytes)));
            // The buffer still holds the previous block, so the unread tail must be zeroed; zero
            // bytes convert to 0.0 at every supported width.
            std::fill(raw.begin() + got, raw.end(), 0);
            left.resize(static_cast<size_t>(count));
            right.resize(static_cast<size_t>(count));
            codec::WavContainer::convertFrames(header, raw.data(), static_cast<size_t>(count), left.data(),
                                               right.data());
            // Channel 1 takes the right side and any other the left; null entries are channels the
            // caller does not want.
            for (int c = 0; c < numDestChannels; ++c)
                if (destSamples[c] != nullptr)
                    std::memcpy(reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer + done,
                                (c == 1 ? right : left).data(), sizeof(float) * static_cast<size_t>(count));
            done += count;
        }
        return true;
    }

private:
    codec::WavContainer::Header header;
    std::vector<uint8_t> raw;
    std::vector<float> left, right;
};
} // namespace

WavFileFormat::WavFileFormat() : juce::AudioFormat("WAV file", ".wav") {}

juce::Array<int> WavFileFormat::getPossibleSampleRates()
{
    return {8000,  11025,  16000,  22050,  32000,  44100,  48000, 88200,
            96000, 176400, 192000, 352800, 384000, 705600, 768000};
}

juce::Array<int> WavFileFormat::getPossibleBitDepths() { return {16, 24, 32}; }

juce::AudioFormatReader* WavFileFormat::createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source != nullptr)
    {
        const auto start = source->getPosition();
        const auto readAt = [source, start](uint64_t offset, uint8_t* into, size_t count) -> size_t
        {
            if (!source->setPosition(start + static_cast<juce::int64>(offset)))
                return 0;
            return static_cast<size_t>(std::max(0, source->read(into, static_cast<int>(count))));
        };
        const auto total = source->getTotalLength();
        codec::WavContainer::Header header;
        // This also turns away a stream of unknown length, which JUCE reports as -1.
        if (total > start
            && codec::WavContainer::readHeader(readAt, static_cast<uint64_t>(total - start), header) == nullptr)
        {
            // With a start of 100, a data offset of 44 becomes 144.
            header.dataOffset += static_cast<uint64_t>(start);
            return new WavFileReader(source, header);
        }
    }
    if (deleteStreamIfOpeningFails)
        delete source;
    return nullptr;
}
} // namespace lumentide::app
