#include "platform/shell/ShellThumbnail.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstdlib>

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
} // namespace

juce::Image shellThumbnailForFile(const juce::String& path)
{
    if (!juce::File::isAbsolutePath(path))
        return {};
    const juce::File file(path);
    if (!file.existsAsFile())
        return {};
    const auto uri = fileUri(file);
    const auto name = juce::MD5(uri.toRawUTF8(), uri.getNumBytesAsUTF8()).toHexString() + ".png";
    for (auto size : {"xx-large", "x-large", "large", "normal"})
    {
        const auto thumbnail = thumbnailCacheRoot().getChildFile(size).getChildFile(name);
        if (!thumbnail.existsAsFile())
            continue;
        auto image = juce::ImageFileFormat::loadFrom(thumbnail);
        if (image.isValid() && image.getWidth() > 0 && image.getHeight() > 0)
            return image.convertedToFormat(juce::Image::ARGB);
    }
    return {};
}
} // namespace lumentide::platform
