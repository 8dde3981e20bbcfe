// FLAC (and Ogg FLAC) streams through libFLAC, pulling from a sliding in-memory cache of the
// stream that answers the decoder's read, seek and tell calls.
#include "radio-host/DecodePaths.h"

#include "radio-host/FlacStreamCache.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace lumentide::radiohost
{

namespace
{
// Larger FLAC blocks are split: 10000 frames go out as 4096, 4096 and 1808.
constexpr unsigned blockFrames = 4096;

// State of one decodeFlacStream call, handed to the libFLAC callbacks as their data pointer.
struct FlacSession
{
    FlacStreamCache cache;
    const PcmCallback* onPcm = nullptr;
    bool haveInfo = false;
    unsigned sampleRate = 0;
    unsigned channels = 0;
    unsigned bitsPerSample = 0;
    // Set once onFormat has accepted the format; deliverFrame refuses samples before that.
    bool announced = false;
    // Becomes the result of decodeFlacStream, and stays true if a later block is refused.
    bool delivered = false;
    bool stopped = false;
    // Set by a callback that ran out of memory; thrown again once libFLAC has returned.
    bool outOfMemory = false;
    std::vector<float> block;
};

FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
{
    auto& session = *static_cast<FlacSession*>(data);
    // On entry *bytes is the buffer's capacity, on return the count delivered. Exceptions are
    // caught here because they must not travel through libFLAC's C code.
    try
    {
        *bytes = session.cache.read(buffer, *bytes);
    }
    catch (const std::bad_alloc&)
    {
        session.outOfMemory = true;
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    // A short read simply continues; only zero bytes count as the end.
    return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus seekTo(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
{
    auto& session = *static_cast<FlacSession*>(data);
    try
    {
        // Fails for offsets already trimmed from the window; a forward seek first reads the stream
        // up to the offset.
        return session.cache.seek(static_cast<std::int64_t>(offset), FlacStreamCache::Origin::Start)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    catch (const std::bad_alloc&)
    {
        session.outOfMemory = true;
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
}

FLAC__StreamDecoderTellStatus tellPosition(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
{
    *offset = static_cast<FlacSession*>(data)->cache.tell();
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus streamLength(const FLAC__StreamDecoder*, FLAC__uint64*, void*)
{
    return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED; // a live stream has no end to seek from
}

// Bytes still cached after the connection has ended are decoded before this turns true.
FLAC__bool atEnd(const FLAC__StreamDecoder*, void* data) { return static_cast<FlacSession*>(data)->cache.atEnd(); }

// libFLAC supplies one array per channel; the callback gets them interleaved, for stereo as L0 R0
// L1 R1, in pieces of at most blockFrames.
FLAC__StreamDecoderWriteStatus deliverFrame(FlacSession& session, const FLAC__Frame* frame,
                                            const FLAC__int32* const samples[])
{
    const unsigned channels = frame->header.channels;
    const unsigned bits = frame->header.bits_per_sample;
    // A changed channel count would contradict the announced format. The depth check keeps the
    // shift below valid, as 0 bits would shift by a wrapped count.
    if (!session.announced || channels != session.channels || bits == 0 || bits > 32)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // Full scale becomes 1.0: at 16 bits the factor is 1/32768, so -32768 gives -1.0 and 16384
    // gives 0.5. The depth comes from the frame, so a change between frames is scaled correctly.
    const float scale = 1.0f / static_cast<float>(1ULL << (bits - 1));
    const unsigned frames = frame->header.blocksize;
    for (unsigned start = 0; start < frames; start += blockFrames)
    {
        const unsigned count = std::min(blockFrames, frames - start);
        session.block.resize(static_cast<std::size_t>(count) * channels);
        for (unsigned i = 0; i < count; ++i)
            for (unsigned c = 0; c < channels; ++c)
                session.block[static_cast<std::size_t>(i) * channels + c] =
                    static_cast<float>(samples[c][start + i]) * scale;
        if (!(*session.onPcm)(session.block.data(), count, channels))
        {
            // Tells the decoding loop that the receiver refused a block, so no further frame is
            // requested.
            session.stopped = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        session.delivered = true;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const samples[], void* data)
{
    auto& session = *static_cast<FlacSession*>(data);
    try
    {
        return deliverFrame(session, frame, samples);
    }
    catch (const std::bad_alloc&)
    {
        session.outOfMemory = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
}

void takeStreamInfo(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    auto& session = *static_cast<FlacSession*>(data);
    // Only the first STREAMINFO counts. Its values are stored unchecked; decodeFlacStream tests
    // rate and channels before announcing them.
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || session.haveInfo)
        return;
    session.haveInfo = true;
    session.sampleRate = metadata->data.stream_info.sample_rate;
    session.channels = metadata->data.stream_info.channels;
    session.bitsPerSample = metadata->data.stream_info.bits_per_sample;
}

void ignoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
    // Lost sync and bad frames: the decoder resynchronises by itself.
}
} // namespace

// Opens the stream, recognises the container, reads the metadata, announces the format and then
// decodes frame by frame. Failures before the first accepted block give false, but running out of
// memory throws even after audio was delivered.
bool decodeFlacStream(const std::string& url, const FormatCallback& onFormat, const PcmCallback& onPcm)
{
    FlacSession session;
    session.onPcm = &onPcm;
    if (!session.cache.open(url))
        return false;
    const FlacStreamCache::Container container = session.cache.detectContainer();
    if (container == FlacStreamCache::Container::Unknown)
        return false;

    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        throw std::bad_alloc();
    // Both init functions take the same arguments, so one pointer serves either. A libFLAC built
    // without Ogg support refuses the Ogg one, which ends in false.
    const auto init = container == FlacStreamCache::Container::Ogg ? &FLAC__stream_decoder_init_ogg_stream
                                                                   : &FLAC__stream_decoder_init_stream;
    bool ok = init(decoder, readBytes, seekTo, tellPosition, streamLength, atEnd, writeFrame, takeStreamInfo,
                   ignoreError, &session)
              == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    // Each step runs only if the previous one succeeded, so onFormat is never called without a
    // STREAMINFO whose rate and channel count passed.
    ok = ok && FLAC__stream_decoder_process_until_end_of_metadata(decoder) && session.haveInfo
         && isStreamRate(session.sampleRate) && isStreamChannelCount(session.channels);
    ok = ok && onFormat(app::winradio::Codec::Flac, session.sampleRate, session.channels, session.bitsPerSample);
    if (ok)
    {
        session.announced = true;
        while (!session.stopped && FLAC__stream_decoder_process_single(decoder))
        {
            // process_single also returns true on reaching the end of the stream, so without this
            // check the loop would not finish.
            const auto state = FLAC__stream_decoder_get_state(decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                break;
        }
    }
    // The state has to be read before the decoder is deleted, and the exception waits until after
    // the deletion so that the decoder does not leak.
    const bool outOfMemory =
        session.outOfMemory || FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
    FLAC__stream_decoder_delete(decoder);
    if (outOfMemory)
        throw std::bad_alloc();
    return session.delivered;
}

} // namespace lumentide::radiohost
