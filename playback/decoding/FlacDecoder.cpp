/*
 * Decodes native and Ogg FLAC from a file or a memory block into interleaved floats, in whatever
 * amounts the caller asks for. libFLAC pulls bytes through `Callbacks` from a `Source`, and its
 * write callback leaves one converted block in `frame`, which `readPcmFramesF32` then hands out
 * piece by piece. `frameOffset` and `frameFrames` mark the part still to be handed out, while
 * `currentPcmFrame` is the caller's position in the stream. `open` must have seen the stream info
 * before a frame can be converted, since the channel count comes from there.
 */
#include "playback/decoding/FlacDecoder.h"

#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/nas/ShareAsk.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lumentide::codec
{
struct FlacDecoder::Source
{
    virtual ~Source() = default;
    // False on an I/O error (or a cancelled read); `got` < `wanted` at the end of the data.
    virtual bool read(uint8_t* buffer, size_t wanted, size_t& got) = 0;
    virtual bool seek(uint64_t offset) = 0;
    virtual bool tell(uint64_t& offset) = 0;
    virtual bool length(uint64_t& bytes) = 0;
    virtual bool atEnd() = 0;
};

namespace
{
FLAC__StreamDecoder* asDecoder(void* decoder) { return static_cast<FLAC__StreamDecoder*>(decoder); }

class MemorySource final : public FlacDecoder::Source
{
public:
    MemorySource(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}

    // Cannot fail: `position` never exceeds `size`, so the subtraction cannot wrap. With 10 bytes,
    // position 8 and 4 wanted it gives 2, and the next call 0, which the read callback turns into
    // the end of the stream.
    bool read(uint8_t* buffer, size_t wanted, size_t& got) override
    {
        got = std::min(wanted, size - position);
        if (got > 0)
            std::memcpy(buffer, data + position, got);
        position += got;
        return true;
    }
    bool seek(uint64_t offset) override
    {
        // An offset equal to `size` is allowed and leaves nothing to read; beyond it the
        // subtraction in `read` would wrap.
        if (offset > size)
            return false;
        position = static_cast<size_t>(offset);
        return true;
    }
    bool tell(uint64_t& offset) override
    {
        offset = position;
        return true;
    }
    bool length(uint64_t& bytes) override
    {
        bytes = size;
        return true;
    }
    bool atEnd() override { return position >= size; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Owns the opened file and closes it when destroyed. The cancel flag is only borrowed, so it must
// outlive the decoder.
class FileSource final : public FlacDecoder::Source
{
public:
    FileSource(std::FILE* opened, const std::atomic<bool>* cancelFlag) : file(opened), cancel(cancelFlag) {}
    ~FileSource() override { std::fclose(file); }

    bool read(uint8_t* buffer, size_t wanted, size_t& got) override
    {
        // In bounded pieces, so that a cancel is seen between them.
        constexpr size_t piece = 64 * 1024;
        got = 0;
        while (got < wanted)
        {
            if (cancelled())
                return false;
            const auto want = std::min(piece, wanted - got);
            size_t n = 0;
            {
                const platform::ShareCall call; // a file on a share answers piece by piece
                n = std::fread(buffer + got, 1, want, file);
            }
            got += n;
            // A short piece is either the end of the file, which succeeds with a partial `got`, or
            // an I/O error, which fails.
            if (n < want)
                return std::ferror(file) == 0;
        }
        return true;
    }
    bool seek(uint64_t offset) override
    {
        // A successful seek also clears the end-of-file mark that `atEnd` looks at, so reading can
        // go on after a seek back.
        return !cancelled() && ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
    }
    bool tell(uint64_t& offset) override
    {
        const auto at = ::ftello(file);
        if (at < 0)
            return false;
        offset = static_cast<uint64_t>(at);
        return true;
    }
    bool length(uint64_t& bytes) override { return platform::regularFileSize(file, bytes); }
    // Turns true only once a read has run into the end, unlike the memory source, which reports it
    // as soon as the last byte is taken.
    bool atEnd() override { return std::feof(file) != 0; }

private:
    // Asked to stop, or the work this thread reads for was let go.
    bool cancelled() const
    {
        return (cancel != nullptr && cancel->load(std::memory_order_acquire)) || platform::shareWorkDropped();
    }

    std::FILE* file;
    const std::atomic<bool>* cancel;
};
} // namespace

struct FlacDecoder::Callbacks
{
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* client)
    {
        auto& self = *static_cast<FlacDecoder*>(client);
        size_t got = 0;
        if (!self.source->read(buffer, *bytes, got))
        {
            // Never cleared again, so that callers can tell a broken read from a real end; both
            // make `readPcmFramesF32` return fewer frames.
            self.readFailed = true;
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        *bytes = got;
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        return static_cast<FlacDecoder*>(client)->source->seek(offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                       : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        uint64_t at = 0;
        if (!static_cast<FlacDecoder*>(client)->source->tell(at))
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = at;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client)
    {
        uint64_t size = 0;
        if (!static_cast<FlacDecoder*>(client)->source->length(size))
            return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
        *bytes = size;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eof(const FLAC__StreamDecoder*, void* client)
    {
        return static_cast<FlacDecoder*>(client)->source->atEnd();
    }

    // Turns libFLAC's one array per channel into the interleaved floats of `frame`. Returning
    // CONTINUE without setting `frameWritten` makes `decodeNextFrame` go on to the next frame.
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* header,
                                                const FLAC__int32* const buffer[], void* client)
    {
        auto& self = *static_cast<FlacDecoder*>(client);
        const auto channels = static_cast<size_t>(self.channels);
        const auto blockSize = static_cast<size_t>(header->header.blocksize);
        const auto bits = header->header.bits_per_sample;
        // A frame that disagrees with the stream info about its channels is dropped.
        if (header->header.channels != channels || bits == 0 || bits > 32)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        // An exception must not travel through libFLAC's C code, so a failed allocation becomes an
        // abort. The vector only grows; `frameFrames` says how much of it is valid.
        try
        {
            if (self.frame.size() < blockSize * channels)
                self.frame.resize(blockSize * channels);
        }
        catch (...)
        {
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // At 16 bits the divisor is 32768, so 16384 becomes 0.5 and -32768 becomes -1.0. The check
        // above keeps the shift between 0 and 31.
        const double scale = 1.0 / static_cast<double>(uint64_t{1} << (bits - 1));
        for (size_t c = 0; c < channels; ++c)
        {
            const FLAC__int32* samples = buffer[c];
            float* out = self.frame.data() + c;
            for (size_t i = 0; i < blockSize; ++i)
                out[i * channels] = static_cast<float>(static_cast<double>(samples[i]) * scale);
        }
        self.frameFrames = blockSize;
        self.frameOffset = 0;
        self.frameWritten = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto& self = *static_cast<FlacDecoder*>(client);
        const auto& info = block->data.stream_info;
        self.sampleRate = info.sample_rate;
        self.channels = static_cast<uint8_t>(info.channels);
        self.bitsPerSample = static_cast<uint8_t>(info.bits_per_sample);
        self.totalPcmFrameCount = info.total_samples;
        self.sawStreamInfo = true;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
    {
        // Damaged frames are skipped or come out silent; libFLAC resynchronises by itself.
    }
};

FlacDecoder::FlacDecoder(std::unique_ptr<Source> input) : source(std::move(input)) {}

FlacDecoder::~FlacDecoder()
{
    // This body runs before `source` is destroyed, so libFLAC is gone before the input its
    // callbacks read from.
    if (decoder != nullptr)
    {
        FLAC__stream_decoder_finish(asDecoder(decoder));
        FLAC__stream_decoder_delete(asDecoder(decoder));
    }
}

std::unique_ptr<FlacDecoder> FlacDecoder::openFile(const std::wstring& path, const std::atomic<bool>* cancel)
{
    std::FILE* file = platform::openRegularFileForReading(platform::paths::toUtf8(path).c_str());
    if (file == nullptr)
        return nullptr;
    return open(std::make_unique<FileSource>(file, cancel));
}

std::unique_ptr<FlacDecoder> FlacDecoder::openMemory(const uint8_t* data, size_t size)
{
    if (data == nullptr)
        return nullptr;
    return open(std::make_unique<MemorySource>(data, size));
}

// Each early return destroys whatever was built so far: the input and, once `self` holds it, the
// libFLAC decoder.
std::unique_ptr<FlacDecoder> FlacDecoder::open(std::unique_ptr<Source> input)
{
    uint8_t magic[4] = {};
    size_t got = 0;
    // A stream shorter than four bytes passes here as not Ogg and is left for libFLAC to refuse.
    // The seek back lets libFLAC see the magic bytes too.
    if (!input->read(magic, sizeof magic, got) || !input->seek(0))
        return nullptr;
    const bool ogg = got == 4 && std::memcmp(magic, "OggS", 4) == 0;

    std::unique_ptr<FlacDecoder> self(new FlacDecoder(std::move(input)));
    auto* flac = FLAC__stream_decoder_new();
    if (flac == nullptr)
        return nullptr;
    self->decoder = flac;
    FLAC__stream_decoder_set_md5_checking(flac, false);

    // This value stays when the stream is Ogg but libFLAC was built without Ogg support, so the
    // check below refuses it.
    FLAC__StreamDecoderInitStatus status = FLAC__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER;
    if (ogg)
    {
        if (FLAC_API_SUPPORTS_OGG_FLAC)
            status = FLAC__stream_decoder_init_ogg_stream(flac, Callbacks::read, Callbacks::seek, Callbacks::tell,
                                                          Callbacks::length, Callbacks::eof, Callbacks::write,
                                                          Callbacks::metadata, Callbacks::error, self.get());
    }
    else
    {
        status = FLAC__stream_decoder_init_stream(flac, Callbacks::read, Callbacks::seek, Callbacks::tell,
                                                  Callbacks::length, Callbacks::eof, Callbacks::write,
                                                  Callbacks::metadata, Callbacks::error, self.get());
    }
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return nullptr;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(flac) || !self->sawStreamInfo || self->channels == 0)
        return nullptr;
    // END_OF_STREAM is accepted too: a stream with valid info and no audio opens and then reads
    // zero frames.
    const auto state = FLAC__stream_decoder_get_state(flac);
    if (state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && state != FLAC__STREAM_DECODER_READ_FRAME
        && state != FLAC__STREAM_DECODER_END_OF_STREAM)
        return nullptr;
    return self;
}

bool FlacDecoder::decodeNextFrame()
{
    frameFrames = 0;
    frameOffset = 0;
    frameWritten = false;
    auto* flac = asDecoder(decoder);
    // One call to process_single may yield no usable frame, for example when the write callback
    // drops it, hence the loop.
    while (!frameWritten)
    {
        const auto state = FLAC__stream_decoder_get_state(flac);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state > FLAC__STREAM_DECODER_END_OF_STREAM)
            return false;
        if (!FLAC__stream_decoder_process_single(flac))
            return frameWritten;
    }
    return true;
}

// Copies from the decoded block and decodes the next one when it is used up. With blocks of 4096
// frames, a first request for 5000 takes 4096 from one block and 904 from the next; `frameOffset`
// then stands at 904, where the following call goes on.
uint64_t FlacDecoder::readPcmFramesF32(uint64_t frames, float* interleaved)
{
    if (interleaved == nullptr)
        return 0;
    uint64_t done = 0;
    while (done < frames)
    {
        if (frameOffset >= frameFrames)
        {
            if (atEnd || !decodeNextFrame())
            {
                // Stays set until `seekDecoder` clears it, so later calls return 0 without asking
                // libFLAC again.
                atEnd = true;
                break;
            }
            continue;
        }
        const auto take = std::min<uint64_t>(frames - done, frameFrames - frameOffset);
        std::memcpy(interleaved + done * channels, frame.data() + frameOffset * channels,
                    static_cast<size_t>(take) * channels * sizeof(float));
        frameOffset += static_cast<size_t>(take);
        done += take;
    }
    currentPcmFrame += done;
    return done;
}

bool FlacDecoder::seekDecoder(uint64_t target)
{
    frameFrames = 0;
    frameOffset = 0;
    atEnd = false;
    if (totalPcmFrameCount != 0 && target >= totalPcmFrameCount)
    {
        // libFLAC refuses a seek to the very end; there is simply nothing left to read.
        atEnd = true;
        return true;
    }
    auto* flac = asDecoder(decoder);
    frameWritten = false;
    // On success libFLAC has already delivered the target's block through the write callback, cut
    // to begin at the target. The block fields must therefore be cleared before this call and not
    // after it.
    if (FLAC__stream_decoder_seek_absolute(flac, target))
        return true;
    // Without the flush the decoder would stay in the seek error state and `decodeNextFrame` would
    // give up at once.
    if (FLAC__stream_decoder_get_state(flac) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(flac);
    frameFrames = 0;
    return false;
}

bool FlacDecoder::rewind()
{
    if (seekDecoder(0))
        return true;
    // The reset puts libFLAC back before the metadata, which has to be processed again before
    // frames can follow.
    auto* flac = asDecoder(decoder);
    frameFrames = 0;
    frameOffset = 0;
    return FLAC__stream_decoder_reset(flac) && FLAC__stream_decoder_process_until_end_of_metadata(flac);
}

bool FlacDecoder::seekToPcmFrame(uint64_t target)
{
    // `currentPcmFrame` is where the caller stands; libFLAC itself may already have decoded up to
    // a block further.
    if (target == currentPcmFrame)
        return true;
    if (target == 0)
    {
        currentPcmFrame = 0;
        return rewind();
    }
    // With 1000 frames in the stream a target of 1500 becomes 1000, and `seekDecoder` then just
    // marks the end. A stream of unknown length is not clamped.
    if (totalPcmFrameCount != 0 && target > totalPcmFrameCount)
        target = totalPcmFrameCount;
    const auto original = currentPcmFrame;
    if (seekDecoder(target))
    {
        currentPcmFrame = target;
        return true;
    }
    // The result stays false even when the old place is found again; `currentPcmFrame` then tells
    // where reading goes on.
    if (seekDecoder(original))
    {
        currentPcmFrame = original;
    }
    else
    {
        currentPcmFrame = 0;
        rewind();
    }
    return false;
}
} // namespace lumentide::codec
