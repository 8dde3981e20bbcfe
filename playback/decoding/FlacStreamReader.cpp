/*
 * Opens a FLAC file through `FlacDecoder`, refuses formats outside its limits, and splits the
 * interleaved frames into a left and a right buffer. `open` has to succeed before `read` returns
 * anything. Both `open` and the deleter go through `close` to drop the decoder, and a failed
 * `open` leaves the reader closed but reusable.
 */
#include "playback/decoding/FlacStreamReader.h"

#include <exception>

namespace lumentide::codec
{
void FlacStreamReader::Deleter::operator()(FlacStreamReader* reader) const
{
    close(reader);
    delete reader;
}

FlacStreamReader::Ptr FlacStreamReader::create() { return Ptr(new FlacStreamReader()); }

bool FlacStreamReader::open(FlacStreamReader* reader, const std::wstring& path, std::wstring& error,
                            const std::atomic<bool>* cancel)
{
    // A null reader gives false without an error text.
    if (reader == nullptr)
        return false;
    close(reader);
    reader->decoder = FlacDecoder::openFile(path, cancel);
    if (reader->decoder == nullptr)
    {
        error = L"Lumentide FLAC Stream: impossibile aprire il file.";
        return false;
    }
    const auto& d = *reader->decoder;
    if (d.channels < 1 || d.channels > 8 || d.sampleRate < 8000)
    {
        error = L"Lumentide FLAC Stream: formato FLAC non valido.";
        close(reader);
        return false;
    }
    return true;
}

uint64_t FlacStreamReader::read(FlacStreamReader* reader, float* left, float* right, uint64_t n)
{
    if (reader == nullptr || reader->decoder == nullptr || left == nullptr || right == nullptr || n == 0)
        return 0;
    auto& decoder = *reader->decoder;
    const size_t channels = decoder.channels;
    // Keeps n x channels from overflowing in the resize below. The division is sound because
    // `open` accepts no file with zero channels.
    if (n > reader->scratch.max_size() / channels)
        return 0;
    uint64_t frames = 0;
    try
    {
        // A failed allocation ends in the catch below and returns 0 with the decoder's position
        // unmoved.
        reader->scratch.resize(static_cast<size_t>(n) * channels);
        frames = decoder.readPcmFramesF32(n, reader->scratch.data());
    }
    catch (const std::exception&)
    {
        return 0;
    }
    const float* interleaved = reader->scratch.data();
    for (uint64_t i = 0; i < frames; ++i)
    {
        const float* frame = interleaved + i * channels;
        left[i] = frame[0];
        right[i] = channels >= 2 ? frame[1] : frame[0];
    }
    return frames;
}

void FlacStreamReader::close(FlacStreamReader* reader)
{
    if (reader == nullptr)
        return;
    reader->decoder.reset();
    reader->scratch.clear();
}
} // namespace lumentide::codec
