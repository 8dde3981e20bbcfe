#pragma once
// FFmpeg, loaded only when the general decoding path runs: linking it would make every start of
// the host (the player's probes among them) pay for loading some hundred libraries.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace lumentide::radiohost
{

// clang-format off
#define LUMENTIDE_MEDIA_FUNCTIONS(X) \
    X(av_log_set_level)              \
    X(av_malloc)                     \
    X(av_free)                       \
    X(av_freep)                      \
    X(av_strdup)                     \
    X(av_frame_alloc)                \
    X(av_frame_free)                 \
    X(av_packet_alloc)               \
    X(av_packet_free)                \
    X(av_packet_unref)               \
    X(av_get_exact_bits_per_sample)  \
    X(avcodec_descriptor_get)        \
    X(avcodec_find_decoder)          \
    X(avcodec_alloc_context3)        \
    X(avcodec_free_context)          \
    X(avcodec_parameters_to_context) \
    X(avcodec_open2)                 \
    X(avcodec_send_packet)           \
    X(avcodec_receive_frame)         \
    X(avformat_alloc_context)        \
    X(avformat_open_input)           \
    X(avformat_find_stream_info)     \
    X(av_find_best_stream)           \
    X(av_read_frame)                 \
    X(avformat_close_input)          \
    X(avio_alloc_context)            \
    X(avio_context_free)
// clang-format on

struct MediaLibraries
{
#define LUMENTIDE_MEDIA_MEMBER(name) decltype(&::name) name = nullptr;
    LUMENTIDE_MEDIA_FUNCTIONS(LUMENTIDE_MEDIA_MEMBER)
#undef LUMENTIDE_MEDIA_MEMBER

    // The loaded libraries (logging silenced), or null when they cannot be loaded.
    static const MediaLibraries* load();
};

} // namespace lumentide::radiohost
