#include "platform/shell/ShellThumbnail.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/FileStatus.h"
#include "platform/images/ImageDecoder.h"
#include "platform/shell/EmbeddedPicture.h"

#include <juce_cryptography/juce_cryptography.h>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

namespace lumentide::platform
{
namespace
{
juce::File thumbnailCacheRoot() { return userCacheRoot().getChildFile("thumbnails"); }

// The file's URI as the freedesktop thumbnail cache hashes it: file:// plus the percent-encoded path.
juce::String fileUri(const juce::File& file)
{
    juce::String uri("file://");
    const auto utf8 = file.getFullPathName().toStdString();
    for (unsigned char c : utf8)
    {
        if (juce::CharacterFunctions::isLetterOrDigit(static_cast<char>(c)) || c == '/' || c == '-' || c == '_'
            || c == '.' || c == '~')
            uri += static_cast<char>(c);
        else
            uri += "%" + juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2).toUpperCase();
    }
    return uri;
}

// Opaque and within maxSide x maxSide; a null image stays null.
juce::Image fitted(const juce::Image& image, int maxSide)
{
    if (!image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0)
        return {};
    return scaledToFit(image.convertedToFormat(juce::Image::RGB).convertedToFormat(juce::Image::ARGB), maxSide);
}

// FFmpeg's demuxer, loaded when a cover is looked for: linked, it would make every start of the
// player load some hundred libraries before the window shows. Those libraries keep some 20 MiB
// resident, so they are unloaded again once nothing holds them and no cover was looked for during
// the keep time; a run of lookups (a library scan) loads them once, and a player that plays holds
// them, so that a track change does not load them again.
class DemuxerLibraries
{
public:
    struct Functions
    {
        decltype(&::avformat_alloc_context) allocContext = nullptr;
        decltype(&::avformat_open_input) openInput = nullptr;
        decltype(&::avformat_close_input) closeInput = nullptr;
    };

    // Never destroyed: a lookup may still run on a worker thread while the process exits.
    static DemuxerLibraries& instance()
    {
        static auto* const libraries = new DemuxerLibraries;
        return *libraries;
    }

    // The functions, loaded when need be and kept until release(); null when FFmpeg cannot be loaded.
    const Functions* acquire()
    {
        const std::lock_guard lock(mutex);
        if (format == nullptr && !load())
            return nullptr;
        ++users;
        return &functions;
    }

    void release()
    {
        {
            const std::lock_guard lock(mutex);
            --users;
            lastUse = std::chrono::steady_clock::now();
        }
        changed.notify_all();
    }

    void hold(bool held)
    {
        {
            const std::lock_guard lock(mutex);
            if (held == holding)
                return;
            holding = held;
            lastUse = std::chrono::steady_clock::now();
        }
        changed.notify_all();
    }

    void setKeepTime(std::chrono::milliseconds time)
    {
        {
            const std::lock_guard lock(mutex);
            keepTime = time;
        }
        changed.notify_all();
    }

    bool isLoaded()
    {
        const std::lock_guard lock(mutex);
        return format != nullptr;
    }

private:
    DemuxerLibraries() = default;

    bool load()
    {
        const auto open = [](const char* name, int major) {
            return ::dlopen(("lib" + std::string(name) + ".so." + std::to_string(major)).c_str(),
                            RTLD_NOW | RTLD_LOCAL);
        };
        util = open("avutil", LIBAVUTIL_VERSION_MAJOR);
        format = open("avformat", LIBAVFORMAT_VERSION_MAJOR);
        auto* logLevel = util != nullptr
                             ? reinterpret_cast<decltype(&::av_log_set_level)>(::dlsym(util, "av_log_set_level"))
                             : nullptr;
        if (format != nullptr)
            functions = {
                reinterpret_cast<decltype(&::avformat_alloc_context)>(::dlsym(format, "avformat_alloc_context")),
                reinterpret_cast<decltype(&::avformat_open_input)>(::dlsym(format, "avformat_open_input")),
                reinterpret_cast<decltype(&::avformat_close_input)>(::dlsym(format, "avformat_close_input"))};
        if (logLevel == nullptr || functions.allocContext == nullptr || functions.openInput == nullptr
            || functions.closeInput == nullptr)
        {
            unload();
            return false;
        }
        logLevel(AV_LOG_QUIET);
        if (!unloaderStarted)
        {
            std::thread([this] { unloadWhenUnused(); }).detach();
            unloaderStarted = true;
        }
        return true;
    }

    void unload()
    {
        for (void** handle : {&format, &util})
            if (*handle != nullptr)
                ::dlclose(std::exchange(*handle, nullptr));
        functions = {};
    }

    // Sleeps but for one wake-up per lookup: unloads the libraries once they stayed unused for the
    // keep time.
    void unloadWhenUnused()
    {
        std::unique_lock lock(mutex);
        for (;;)
        {
            if (format == nullptr || users > 0 || holding)
                changed.wait(lock);
            else if (std::chrono::steady_clock::now() >= lastUse + keepTime)
                unload();
            else
                changed.wait_until(lock, lastUse + keepTime);
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    void* util = nullptr;
    void* format = nullptr;
    Functions functions;
    int users = 0;
    bool holding = false;
    std::chrono::steady_clock::time_point lastUse;
    std::chrono::milliseconds keepTime{5000};
    bool unloaderStarted = false;
};

// The demuxer reads every tag of a file before its picture, each slower than the last: a file with a
// great many would hold the lookup for minutes. Its reads are cut off after this time.
constexpr auto demuxerTimeLimit = std::chrono::seconds(3);

int pastDeadline(void* deadline)
{
    return std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
}

// The picture stream's bytes as the demuxer found them while reading the header; none when the
// demuxer cannot be loaded or did not finish in its time.
juce::Image demuxedCover(const juce::File& file)
{
    auto& libraries = DemuxerLibraries::instance();
    const auto* demuxer = libraries.acquire();
    if (demuxer == nullptr)
        return {};
    juce::Image image;
    auto deadline = std::chrono::steady_clock::now() + demuxerTimeLimit;
    AVFormatContext* context = demuxer->allocContext();
    if (context != nullptr)
    {
        context->interrupt_callback = {pastDeadline, &deadline};
        // On failure the demuxer frees the context itself.
        if (demuxer->openInput(&context, file.getFullPathName().toRawUTF8(), nullptr, nullptr) >= 0)
        {
            for (unsigned i = 0; i < context->nb_streams && !image.isValid(); ++i)
            {
                const auto* stream = context->streams[i];
                const auto& picture = stream->attached_pic;
                if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 && picture.data != nullptr
                    && picture.size > 0)
                    image = decodeImage(picture.data, static_cast<size_t>(picture.size));
            }
            demuxer->closeInput(&context);
        }
    }
    libraries.release();
    return image;
}

// The embedded cover: the player's own readers first, the demuxer only for what they do not read.
juce::Image readEmbeddedCover(const juce::File& file)
{
    juce::Image image;
    const auto search = searchEmbeddedPictures(file,
                                               [&image](const uint8_t* data, size_t size)
                                               {
                                                   image = decodeImage(data, size);
                                                   return image.isValid();
                                               });
    return search == PictureSearch::notAll ? demuxedCover(file) : image;
}

// Embedded covers are looked for once per file at a time: a second asker (another browser's
// worker, the transport page) waits for the first one's result instead of reading the file too. A
// file that gave none is not read again this session, unless it changes.
class EmbeddedCovers
{
public:
    // Never destroyed: a lookup may still run on a worker thread while the process exits.
    static EmbeddedCovers& instance()
    {
        static auto* const covers = new EmbeddedCovers;
        return *covers;
    }

    juce::Image lookUp(const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        struct stat status
        {
        };
        if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            return {};
        // A file written again, even to the same size within a second, is another file here.
        const Identity identity{path,
                                {static_cast<int64_t>(status.st_ino), static_cast<int64_t>(status.st_size),
                                 static_cast<int64_t>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec,
                                 static_cast<int64_t>(status.st_ctim.tv_sec), status.st_ctim.tv_nsec}};
        std::unique_lock lock(mutex);
        for (;;)
        {
            if (withoutCover.count(identity) != 0)
                return {};
            const auto running = inFlight.find(identity.path);
            if (running == inFlight.end())
                break;
            const auto lookup = running->second;
            finished.wait(lock, [&lookup] { return lookup->done; });
            if (lookup->identity == identity)
                return lookup->image.createCopy();
        }
        const auto lookup = std::make_shared<Lookup>();
        lookup->identity = identity;
        inFlight.emplace(identity.path, lookup);
        ++reads;
        lock.unlock();

        auto image = readEmbeddedCover(file);

        lock.lock();
        lookup->image = image;
        lookup->done = true;
        inFlight.erase(identity.path);
        if (!image.isValid())
            withoutCover.insert(identity);
        lock.unlock();
        finished.notify_all();
        return image;
    }

    int readCount()
    {
        const std::lock_guard lock(mutex);
        return reads;
    }

private:
    EmbeddedCovers() = default;

    struct Identity
    {
        std::string path;
        std::array<int64_t, 6> version{}; // inode, size, last write and last change
        bool operator==(const Identity& other) const { return path == other.path && version == other.version; }
        bool operator<(const Identity& other) const
        {
            return std::tie(path, version) < std::tie(other.path, other.version);
        }
    };

    struct Lookup
    {
        Identity identity;
        juce::Image image;
        bool done = false;
    };

    std::mutex mutex;
    std::condition_variable finished;
    std::map<std::string, std::shared_ptr<Lookup>> inFlight; // by path
    std::set<Identity> withoutCover;
    int reads = 0;
};

juce::Image cachedThumbnail(const juce::File& file)
{
    const auto uri = fileUri(file);
    const auto name = juce::MD5(uri.toRawUTF8(), uri.getNumBytesAsUTF8()).toHexString() + ".png";
    for (auto size : {"xx-large", "x-large", "large", "normal"})
    {
        const auto thumbnail = thumbnailCacheRoot().getChildFile(size).getChildFile(name);
        if (auto image = decodeImageFile(thumbnail); image.isValid())
            return image;
    }
    return {};
}
} // namespace

juce::Image scaledToFit(const juce::Image& image, int maxSide)
{
    if (!image.isValid())
        return {};
    const int longest = std::max(image.getWidth(), image.getHeight());
    if (maxSide <= 0 || longest <= maxSide)
        return image;
    const double scale = static_cast<double>(maxSide) / longest;
    const int w = std::max(1, juce::roundToInt(image.getWidth() * scale));
    const int h = std::max(1, juce::roundToInt(image.getHeight() * scale));
    return image.rescaled(w, h, juce::Graphics::highResamplingQuality);
}

juce::Image shellThumbnailForFile(const juce::String& path, int maxSide)
{
    if (!juce::File::isAbsolutePath(path))
        return {};
    const juce::File file(path);
    if (!isRegularFile(path))
        return {};
    if (auto cover = fitted(EmbeddedCovers::instance().lookUp(file), maxSide); cover.isValid())
        return cover;
    return fitted(cachedThumbnail(file), maxSide);
}
int embeddedCoverReads() { return EmbeddedCovers::instance().readCount(); }

void setCoverDemuxerKeepTime(std::chrono::milliseconds time) { DemuxerLibraries::instance().setKeepTime(time); }

void holdCoverDemuxer(bool held) { DemuxerLibraries::instance().hold(held); }

bool coverDemuxerIsLoaded() { return DemuxerLibraries::instance().isLoaded(); }
} // namespace lumentide::platform
