/*
 * Carries pushed bytes through four stages: feed() fills the page parser, takePage() matches a
 * page to the current stream, takePacket() uses its packets as headers or audio, and
 * deliverDecoded() passes samples to the sink. A false from the sink or an oversized packet
 * travels back up this chain and sets ended for good, while damaged packets are skipped.
 * streamOpen and synthesisReady record which library structures are initialised and so what
 * closeStream() must clear.
 */
#include "radio-host/VorbisPushDecoder.h"

#include "radio-host/OggPages.h"

#include <cstring>
#include <new>
#include <utility>

namespace lumentide::radiohost
{

VorbisPushDecoder::VorbisPushDecoder(FrameSink frameSink) : sink(std::move(frameSink)) { ogg_sync_init(&sync); }

VorbisPushDecoder::~VorbisPushDecoder()
{
    closeStream();
    ogg_sync_clear(&sync);
}

bool VorbisPushDecoder::feed(const std::uint8_t* bytes, std::size_t length)
{
    if (ended)
        return false;
    if (length > 0)
    {
        char* target = ogg_sync_buffer(&sync, static_cast<long>(length));
        if (target == nullptr)
            throw std::bad_alloc();
        std::memcpy(target, bytes, length);
        ogg_sync_wrote(&sync, static_cast<long>(length));
        bytesSinceStart += length;
    }
    ogg_page page;
    // A negative result means bytes were skipped in search of a page, so the loop goes on; 0 means
    // more input is needed.
    for (int result; !ended && (result = ogg_sync_pageout(&sync, &page)) != 0;)
        if (result > 0 && !takePage(page))
            ended = true;
    // Nothing here will ever open a decoder.
    if (!synthesisReady && (!streamOpen || headerRejected) && bytesSinceStart > maxHeaderSearchBytes)
        ended = true;
    return !ended;
}

bool VorbisPushDecoder::takePage(ogg_page& page)
{
    // The page points into sync, which startStream leaves alone, so it stays valid and is fed to
    // the new stream below.
    if (page.header_len >= 27 && isStreamStartPage(page.header))
        startStream(ogg_page_serialno(&page));
    if (!streamOpen || ogg_page_serialno(&page) != stream.serialno || ogg_stream_pagein(&stream, &page) != 0)
        return true;
    ogg_packet packet;
    for (int result; (result = ogg_stream_packetout(&stream, &packet)) != 0;)
        if (result > 0 && !takePacket(packet))
            return false;
    // What is left is one packet still being assembled.
    return static_cast<std::size_t>(stream.body_fill - stream.body_returned) <= maxPacketBytes;
}

bool VorbisPushDecoder::takePacket(ogg_packet& packet)
{
    if (!synthesisReady)
    {
        if (headerRejected)
            return true; // waiting for the next stream start
        if (vorbis_synthesis_headerin(&info, &comment, &packet) != 0)
        {
            headerRejected = true;
            return true;
        }
        // Vorbis begins with three header packets: identification, comment and setup. The decoder
        // can be built only from all three, and audio starts with the fourth packet.
        if (++headersSeen < 3)
            return true;
        if (vorbis_synthesis_init(&dsp, &info) != 0)
        {
            headerRejected = true;
            return true;
        }
        vorbis_block_init(&dsp, &block);
        synthesisReady = true;
        return true;
    }
    // A damaged packet is skipped; the next one decodes on its own.
    if (vorbis_synthesis(&block, &packet) != 0 || vorbis_synthesis_blockin(&dsp, &block) != 0)
        return true;
    return deliverDecoded();
}

bool VorbisPushDecoder::deliverDecoded()
{
    float** pcm = nullptr;
    for (int frames; (frames = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0;)
    {
        const int channels = info.channels;
        // Frames with other channel counts do not reach the sink, but are still consumed below.
        if (channels == 1 || channels == 2)
        {
            interleaved.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
            // The library keeps one array per channel; in stereo the right sample of frame 3 lands
            // at index 7.
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    interleaved[static_cast<std::size_t>(i * channels + c)] = pcm[c][i];
            if (!sink(interleaved.data(), static_cast<unsigned>(frames), static_cast<unsigned>(channels),
                      static_cast<unsigned>(info.rate)))
                return false;
        }
        // Marks the frames as used; without it pcmout would offer the same ones again and the loop
        // would not end.
        vorbis_synthesis_read(&dsp, frames);
    }
    return true;
}

void VorbisPushDecoder::startStream(int serial)
{
    closeStream();
    ogg_stream_init(&stream, serial);
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    streamOpen = true;
    headerRejected = false;
    headersSeen = 0;
    bytesSinceStart = 0;
}

void VorbisPushDecoder::closeStream()
{
    if (synthesisReady)
    {
        // The block and the DSP state go first, because they refer to info, which is cleared
        // below.
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
    if (streamOpen)
    {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        ogg_stream_clear(&stream);
    }
    synthesisReady = streamOpen = false;
}

} // namespace lumentide::radiohost
