/*
 * Finds a cover for an album folder, keeps it as a PNG and derives a colour from it. The search
 * goes from cheap, reliable sources to costly guesses and stops at the first valid image; its
 * guard can end it early, which looks to the caller like finding nothing. The artwork thread tries
 * loadArtworkFile first and calls resolveCover only when that gives no image; the result is then
 * stored through writeArtworkFileOnce. Reader and writer hold to the same side and byte limits, so
 * what one stores the other accepts. Cache keys follow the network share rather than the local
 * root where one matches.
 */
#include "library/scan/AlbumArtwork.h"

#include "library/scan/AlbumScan.h"
#include "library/nas/NetworkPaths.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/DiscFolderName.h"
#include "platform/files/FileStatus.h"
#include "platform/files/FolderListing.h"
#include "platform/files/KeepAside.h"
#include "platform/files/PathKey.h"
#include "platform/files/Paths.h"
#include "platform/images/ImageDecoder.h"
#include "platform/shell/ShellThumbnail.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumentide::ui
{
namespace
{
// Made on each call (see audioFileExtensions).
juce::StringArray coverExtensions() { return {".jpg", ".jpeg", ".png", ".webp"}; }

// Names match in any letter case here; among names equal but for case, the exact one is tried first.
juce::Image namedCover(const juce::File& folder, const CoverGuard& guardHolds)
{
    // The folder is listed once and each candidate name is looked up in that list. The stem
    // outranks the extension: cover.webp is tried before folder.jpg. A file that does not decode
    // is passed over and the search goes on.
    const auto extensions = coverExtensions();
    const auto images = platform::listFilesWithExtensions(folder, extensions, false);
    for (const char* stem : {"cover", "folder", "front", "album", "artwork", "frontcover", "albumart"})
        for (const auto& extension : extensions)
        {
            if (guardHolds())
                return {};
            for (const auto& file : platform::filesNamedIgnoringCase(images, stem + extension))
                if (auto image = platform::decodeImageFile(file); image.isValid())
                    return image;
        }
    return {};
}

juce::Image trackThumbnail(const juce::File& folder, const CoverGuard& guardHolds)
{
    auto tracks = platform::listFilesWithExtensions(folder, audioFileExtensions(), true);
    // Natural order puts "2.flac" before "10.flac", so the six files tried below are the first by
    // number. Names equal but for case keep their listing order.
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const juce::File& a, const juce::File& b)
                     { return a.getFileName().compareNatural(b.getFileName(), false) < 0; });
    // The cap bounds the cost for a folder whose tracks carry no usable picture.
    for (int i = 0; i < std::min(6, tracks.size()); ++i)
    {
        if (guardHolds())
            return {};
        if (auto image = loadShellThumbnail(tracks.getReference(i)); image.isValid())
            return image;
    }
    return {};
}

juce::Image bestScoredImage(const juce::File& folder, const CoverGuard& guardHolds)
{
    // Matched anywhere in the lower-cased name, so "cd" also rules out "mycd01". The test comes
    // before decoding, which spares the cost of reading those files.
    constexpr std::array disqualifying{"back", "booklet", "disc", "cd", "label", "poster", "tray", "inside"};
    juce::Image best;
    // Below any score reachable here, so the first image that passes the filters is taken.
    double bestScore = -1.0;
    for (const auto& file : platform::listFilesWithExtensions(folder, coverExtensions(), false))
    {
        if (guardHolds())
            return {};
        const auto name = file.getFileNameWithoutExtension().toLowerCase();
        if (std::any_of(disqualifying.begin(), disqualifying.end(),
                        [&name](const char* word) { return name.contains(word); }))
            continue;
        const auto image = platform::decodeImageFile(file);
        if (!image.isValid() || image.getWidth() < 300 || image.getHeight() < 300)
            continue;
        const double aspect = static_cast<double>(image.getWidth()) / image.getHeight();
        if (aspect < 0.78 || aspect > 1.28)
            continue;
        const bool named = name.contains("front") || name.contains("cover") || name.contains("folder");
        const double pixels = std::max(static_cast<double>(image.getWidth()) * image.getHeight(), 1.0);
        // The name bonus decides before shape and size do: an unnamed 1000 x 1000 image scores 4 +
        // 0.72 = 4.72, a 300 x 300 one named "front" about 12.59. Among images alike in name,
        // squareness weighs more than resolution, as ten times the pixels adds only 0.12.
        const double score = 4.0 * (1.0 - std::abs(1.0 - aspect)) + (named ? 8.0 : 0.0) + 0.12 * std::log10(pixels);
        // Strictly greater, so the first listed image wins a tie.
        if (score > bestScore)
        {
            best = image;
            bestScore = score;
        }
    }
    return best;
}
} // namespace

namespace
{
juce::Image foundCover(const juce::String& folderPath, const CoverGuard& guardHolds)
{
    if (guardHolds() || folderPath.isEmpty() || !juce::File::isAbsolutePath(folderPath))
        return {};
    const juce::File folder(folderPath);
    if (auto image = namedCover(folder, guardHolds); image.isValid())
        return image;
    // Multi-disc albums often keep their cover one level up, beside the disc folders.
    if (platform::isDiscFolderName(folder.getFileName()))
        if (auto image = namedCover(folder.getParentDirectory(), guardHolds); image.isValid())
            return image;
    // namedCover returns a null image both when nothing was found and when the guard stopped it,
    // so the guard is asked again before the tracks are listed.
    if (guardHolds())
        return {};
    if (auto image = trackThumbnail(folder, guardHolds); image.isValid())
        return image;
    return bestScoredImage(folder, guardHolds);
}
} // namespace

juce::Image resolveCover(const juce::String& folderPath, const CoverGuard& guardHolds)
{
    // Scaling here, after the search, holds whichever source won to the side limit that
    // writeArtworkFileOnce checks.
    return platform::scaledToFit(foundCover(folderPath, guardHolds), coverSideLimit);
}

juce::Image loadShellThumbnail(const juce::File& file)
{
    auto image = platform::shellThumbnailForFile(file.getFullPathName(), 900);
    if (!image.isValid() || image.getWidth() < 128 || image.getHeight() < 128)
        return {};
    const double aspect = static_cast<double>(image.getWidth()) / image.getHeight();
    // Looser than the range for image files in bestScoredImage. A 900 x 500 video-like frame has
    // an aspect of 1.8 and is refused.
    return aspect > 0.72 && aspect < 1.38 ? image : juce::Image();
}

juce::Colour artworkAccentColour(const juce::Image& cover)
{
    if (!cover.isValid() || cover.getWidth() <= 0 || cover.getHeight() <= 0)
        return juce::Colour(0xff764818);
    const int width = cover.getWidth(), height = cover.getHeight();
    // At least 1, as a step of 0 on an image under 7 pixels a side would never end the loops
    // below. A width of 600 gives step 85 and start 42, so x runs from 42 to 552 in seven samples;
    // very small images may give more.
    const int sx = std::max(1, width / 7), sy = std::max(1, height / 7);
    const juce::Image::BitmapData pixels(cover, juce::Image::BitmapData::readOnly);
    juce::int64 red = 0, green = 0, blue = 0, count = 0;
    for (int y = sy / 2; y < height; y += sy)
        for (int x = sx / 2; x < width; x += sx)
        {
            const auto colour = pixels.getPixelColour(juce::jlimit(0, width - 1, x), juce::jlimit(0, height - 1, y));
            red += colour.getRed();
            green += colour.getGreen();
            blue += colour.getBlue();
            ++count;
        }
    const auto average = juce::Colour(static_cast<juce::uint8>(red / count), static_cast<juce::uint8>(green / count),
                                      static_cast<juce::uint8>(blue / count));
    // Saturation is held first and brightness second, so the result stays muted and fairly dark: a
    // white cover comes down to brightness 0.48, and a grey one still gets a faint tint.
    const auto saturated = average.withSaturation(juce::jlimit(0.18f, 0.58f, average.getSaturation()));
    return saturated.withBrightness(juce::jlimit(0.24f, 0.48f, saturated.getBrightness()));
}

juce::String artworkKeyFor(const juce::Array<NetworkSource>& sources, const juce::String& albumFolder)
{
    for (const auto& source : sources)
    {
        const auto& root = source.root;
        if (root.isEmpty())
            continue;
        if (albumFolder.equalsIgnoreCase(root))
            return source.sharePath;
        // The separator test keeps "Z:\Music2" from matching the root "Z:\Music". With that root,
        // "Z:\Music\Artist\Album" becomes the normalised share path followed by "/Artist/Album".
        // The first source that matches wins.
        if (albumFolder.length() > root.length() && albumFolder.startsWithIgnoreCase(root)
            && platform::paths::isSeparator(albumFolder[root.length()]))
            return normaliseNetworkPath(source.sharePath) + "/"
                   + albumFolder.substring(root.length() + 1).replaceCharacter('\\', '/');
    }
    return albumFolder;
}

juce::File artworkCacheFileFor(const juce::String& key)
{
    const auto folder = libraryIndexFolder().getChildFile("Artwork");
    folder.createDirectory();
    return folder.getChildFile(platform::pathKey(key) + ".png");
}

juce::Image loadArtworkFile(const juce::File& file)
{
    // Checked before decoding, so an oversized file is never read in as an image.
    if (!platform::withinSizeBound(file, maxArtworkCacheBytes))
        return {};
    // The cache holds covers scaled to the limit: a larger picture is none the player cached, and one
    // of thousands of pixels a side, which a file within the bound can hold, would take most of a
    // second to decode while the album's opening waits.
    return platform::decodeImageFile(file, coverSideLimit);
}

// An existing file is never replaced: the first cover stored for a key stays until its file is
// removed.
bool writeArtworkFileOnce(const juce::File& file, const juce::Image& cover)
{
    // Its reader takes covers within the side limit only.
    if (!cover.isValid() || cover.getWidth() > coverSideLimit || cover.getHeight() > coverSideLimit
        || file.getFullPathName().isEmpty() || file.exists())
        return false;
    // Encoded in memory first, so the size is known before anything is written to disk.
    juce::MemoryOutputStream png;
    // A cover its reader would refuse is not cached: it is resolved from the album again.
    if (!juce::PNGImageFormat().writeImageToStream(cover, png)
        || png.getDataSize() > static_cast<size_t>(maxArtworkCacheBytes))
        return false;
    return platform::replaceFileContents(file, png.getData(), png.getDataSize());
}

bool isNetworkLibraryPath(const juce::Array<NetworkSource>& sources, const juce::String& path)
{
    if (path.isEmpty())
        return false;
    if (path.startsWithChar('\\'))
        return true;
    for (const auto& source : sources)
    {
        const auto& root = source.root;
        if (root.isEmpty())
            continue;
        // When the path starts with the root, this index is at most the terminating null, which is
        // no separator, so no length test is needed.
        if (path.equalsIgnoreCase(root)
            || (path.startsWithIgnoreCase(root) && platform::paths::isSeparator(path[root.length()])))
            return true;
    }
    // A share mounted outside any source's root is read over the network all the same.
    return platform::paths::isNetworkPath(path);
}
} // namespace lumentide::ui
