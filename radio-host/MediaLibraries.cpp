/*
 * Opens the three FFmpeg libraries at run time and fills one table of function pointers from them.
 * The function list macro drives both the table's members and the lookups, so a function added
 * there is declared and loaded together.
 */
#include "radio-host/MediaLibraries.h"

#include <dlfcn.h>

#include <string>

namespace lumentide::radiohost
{

namespace
{
void* openLibrary(const char* name, int major)
{
    // The major version comes from the headers compiled against, because struct layouts may differ
    // between majors; major 60 of avcodec would give "libavcodec.so.60".
    const std::string file = std::string("lib") + name + ".so." + std::to_string(major);
    return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

MediaLibraries* loadOnce()
{
    void* util = openLibrary("avutil", LIBAVUTIL_VERSION_MAJOR);
    void* codec = openLibrary("avcodec", LIBAVCODEC_VERSION_MAJOR);
    void* format = openLibrary("avformat", LIBAVFORMAT_VERSION_MAJOR);
    if (util == nullptr || codec == nullptr || format == nullptr)
        return nullptr;
    static MediaLibraries api;
    bool complete = true;
    const auto find = [&](const char* symbol)
    {
        for (void* library : {format, codec, util})
            if (void* address = ::dlsym(library, symbol))
                return address;
        // One missing symbol rejects the whole table, so callers given a non-null pointer need not
        // check single members.
        complete = false;
        return static_cast<void*>(nullptr);
    };
#define LUMENTIDE_MEDIA_LOAD(name) api.name = reinterpret_cast<decltype(api.name)>(find(#name));
    LUMENTIDE_MEDIA_FUNCTIONS(LUMENTIDE_MEDIA_LOAD)
#undef LUMENTIDE_MEDIA_LOAD
    if (!complete)
        return nullptr;
    api.av_log_set_level(AV_LOG_QUIET); // the host prints nothing
    return &api;
}
} // namespace

const MediaLibraries* MediaLibraries::load()
{
    // The first result is kept for the whole process, so a failed load is not retried.
    static const MediaLibraries* loaded = loadOnce();
    return loaded;
}

} // namespace lumentide::radiohost
