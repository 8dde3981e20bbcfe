#include "platform/shell/ShellThumbnail.h"

#include <juce_cryptography/juce_cryptography.h>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstdlib>
#include <mutex>

namespace lumentide::platform
{
namespace
{
juce::File thumbnailCacheRoot()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && juce::File::isAbsolutePath(cache))
        return juce::File(cache).getChildFile("thumbnails");
    const char* home = std::getenv("HOME");
    return juce::File(home != nullptr ? home : "/").getChildFile(".cache/thumbnails");
}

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

// The picture stream's bytes as the demuxer found them while reading the header.
juce::Image embeddedCover(const juce::File& file)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.getFullPathName().toRawUTF8(), nullptr, nullptr) < 0)
        return {};
    juce::Image image;
    for (unsigned i = 0; i < context->nb_streams && !image.isValid(); ++i)
    {
        const auto* stream = context->streams[i];
        const auto& picture = stream->attached_pic;
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 && picture.data != nullptr && picture.size > 0)
            image = juce::ImageFileFormat::loadFrom(picture.data, static_cast<size_t>(picture.size));
    }
    avformat_close_input(&context);
    return image;
}

juce::Image cachedThumbnail(const juce::File& file)
{
    const auto uri = fileUri(file);
    const auto name = juce::MD5(uri.toRawUTF8(), uri.getNumBytesAsUTF8()).toHexString() + ".png";
    for (auto size : {"xx-large", "x-large", "large", "normal"})
    {
        const auto thumbnail = thumbnailCacheRoot().getChildFile(size).getChildFile(name);
        if (!thumbnail.existsAsFile())
            continue;
        auto image = juce::ImageFileFormat::loadFrom(thumbnail);
        if (image.isValid() && image.getWidth() > 0 && image.getHeight() > 0)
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
    if (!file.existsAsFile())
        return {};
    if (auto cover = fitted(embeddedCover(file), maxSide); cover.isValid())
        return cover;
    return fitted(cachedThumbnail(file), maxSide);
}
} // namespace lumentide::platform
