/*
 * Reads MP3 through mpg123 behind JUCE's audio format interface and registers the formats the
 * player can open. `createReaderFor` sets up an mpg123 handle that delivers floats and passes it
 * to an `Mp3Reader`, whose `open` must succeed before samples are read. mpg123 fetches its bytes
 * from the JUCE stream through the two stream functions, while `readSamples` pulls decoded frames
 * and spreads them over the destination channels.
 */
#include "playback/decoding/Mp3AudioFormat.h"

#include "playback/decoding/WavFileFormat.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumentide::app
{
namespace
{
// JUCE streams take an int count, so a request is capped at 2^30 bytes; a larger size_t could turn
// negative in the cast.
mpg123_ssize_t readFromStream(void* handle, void* buffer, size_t bytes)
{
    auto* stream = static_cast<juce::InputStream*>(handle);
    return stream->read(buffer, static_cast<int>(std::min<size_t>(bytes, 1u << 30)));
}

// Works like lseek: returns the new absolute position, or -1 on failure. With 1000 bytes, offset
// -128 from the end gives 872; an unknown length makes seeks from the end fail.
off_t seekInStream(void* handle, off_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*>(handle);
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += stream->getPosition();
    else if (whence == SEEK_END)
    {
        const auto total = stream->getTotalLength();
        if (total < 0)
            return -1;
        target += total;
    }
    if (target < 0 || !stream->setPosition(target))
        return -1;
    return static_cast<off_t>(stream->getPosition());
}

class Mp3Reader : public juce::AudioFormatReader
{
public:
    Mp3Reader(juce::InputStream* source, mpg123_handle* decoder)
        : juce::AudioFormatReader(source, "MP3 file"), handle(decoder)
    {
    }

    // The JUCE base class deletes `input` after this body, so mpg123 lets go of the stream first.
    ~Mp3Reader() override
    {
        if (handle != nullptr)
        {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }

    bool open()
    {
        if (mpg123_replace_reader_handle(handle, readFromStream, seekInStream, nullptr) != MPG123_OK
            || mpg123_open_handle(handle, input) != MPG123_OK)
            return false;
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0)
            return false;
        mpg123_scan(handle); // exact length instead of the header estimate
        const off_t total = mpg123_length(handle);
        if (total <= 0)
            return false;
        sampleRate = static_cast<double>(rate);
        numChannels = static_cast<unsigned int>(channels);
        lengthInSamples = static_cast<juce::int64>(total);
        bitsPerSample = 16;
        // JUCE then takes the int destination buffers as holding floats, which is what
        // `readSamples` writes into them.
        usesFloatingPointData = true;
        return true;
    }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // Consecutive reads continue where the decoder stands; only a jump costs a seek.
        // `nextFrame` must move in step with what mpg123 has delivered.
        if (startSampleInFile != nextFrame)
        {
            if (mpg123_seek(handle, static_cast<off_t>(startSampleInFile), SEEK_SET) < 0)
                return false;
            nextFrame = startSampleInFile;
        }
        const int channels = static_cast<int>(numChannels);
        int written = 0;
        while (written < numSamples)
        {
            const size_t wanted = static_cast<size_t>(numSamples - written) * static_cast<size_t>(channels);
            scratch.resize(wanted);
            size_t bytes = 0;
            const int result =
                mpg123_read(handle, reinterpret_cast<unsigned char*>(scratch.data()), wanted * sizeof(float), &bytes);
            const int frames = static_cast<int>(bytes / (sizeof(float) * static_cast<size_t>(channels)));
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destSamples[c] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer + written;
                // A destination channel the file lacks repeats the last one it has: for mono,
                // min(1, 0) picks channel 0 for the right side as well.
                const int from = std::min(c, channels - 1);
                for (int i = 0; i < frames; ++i)
                    out[i] = scratch[static_cast<size_t>(i * channels + from)];
            }
            written += frames;
            nextFrame += frames;
            // NEW_FORMAT is a notice and not an end, so reading goes on. OK with no frames leaves
            // the loop, which otherwise might never finish.
            if (result == MPG123_NEW_FORMAT || (result == MPG123_OK && frames > 0))
                continue;
            if (result != MPG123_OK || frames == 0)
                break;
        }
        // Past the end (or after a decode error) the rest is silence.
        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr && written < numSamples)
                std::memset(reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer + written, 0,
                            sizeof(float) * static_cast<size_t>(numSamples - written));
        return true;
    }

private:
    mpg123_handle* handle = nullptr;
    juce::int64 nextFrame = 0;
    std::vector<float> scratch;
};
} // namespace

Mp3AudioFormat::Mp3AudioFormat() : juce::AudioFormat("MP3 file", ".mp3") {}

juce::Array<int> Mp3AudioFormat::getPossibleSampleRates()
{
    return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
}

juce::Array<int> Mp3AudioFormat::getPossibleBitDepths() { return {16}; }

juce::AudioFormatReader* Mp3AudioFormat::createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle != nullptr)
    {
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // Clears the output formats mpg123 would accept, then allows just 32-bit float in mono or
        // stereo at each rate it lists, since `readSamples` reads into a float vector.
        mpg123_format_none(handle);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        // From here the reader owns the handle and, through its base class, the stream.
        auto reader = std::make_unique<Mp3Reader>(source, handle);
        if (reader->open())
            return reader.release();
        if (!deleteStreamIfOpeningFails)
            reader->input = nullptr; // the caller keeps the stream
        return nullptr;
    }
    // Without a handle no reader was made, so nothing else would delete the stream.
    if (deleteStreamIfOpeningFails)
        delete source;
    return nullptr;
}

// The manager takes ownership of each format; the true marks WAV as its default.
void registerPlayerFormats(juce::AudioFormatManager& manager)
{
    // The framework's basic formats, but WAV through the player's own header reading: the
    // framework's reader would take files the player refuses (more channels, 8 bits, any rate).
    manager.registerFormat(new WavFileFormat(), true);
    manager.registerFormat(new juce::AiffAudioFormat(), false);
    manager.registerFormat(new juce::FlacAudioFormat(), false);
    manager.registerFormat(new juce::OggVorbisAudioFormat(), false);
    manager.registerFormat(new Mp3AudioFormat(), false);
}
} // namespace lumentide::app
