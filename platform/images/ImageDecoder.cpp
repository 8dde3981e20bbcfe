#include "platform/images/ImageDecoder.h"

#include <png.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace lumentide::platform
{
namespace
{
enum class Format
{
    other,
    png,
    jpeg,
};

Format sniff(const uint8_t* p, size_t size)
{
    static constexpr uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (p == nullptr || size < 8)
        return Format::other;
    if (std::memcmp(p, pngSignature, 8) == 0)
        return Format::png;
    if (p[0] == 0xff && p[1] == 0xd8 && p[2] == 0xff)
        return Format::jpeg;
    return Format::other;
}

// libpng allocates and clears the length a chunk declares before it reads the chunk: a file of 200
// bytes declaring a 2 GB text chunk would cost 2 GB and seconds. A chunk that passes the end of the
// data is refused here instead, so no chunk costs more than the file's own size.
bool pngChunksFitTheData(const uint8_t* p, size_t size)
{
    size_t at = 8;
    while (at + 8 <= size)
    {
        const size_t length = (size_t(p[at]) << 24) | (size_t(p[at + 1]) << 16) | (size_t(p[at + 2]) << 8) | p[at + 3];
        if (length > size - at - 8 || size - at - 8 - length < 4)
            return false;
        if (std::memcmp(p + at + 4, "IEND", 4) == 0)
            return true;
        at += 12 + length;
    }
    return true;
}

// libpng's simplified reader: begin reads the chunks up to the image data (the header's size is
// known then), finish decodes; either returns 0 on any error, never continuing past it.
struct PngReader
{
    png_image png{};
    bool headerRead = false;

    PngReader(const uint8_t* data, size_t size)
    {
        png.version = PNG_IMAGE_VERSION;
        headerRead = pngChunksFitTheData(data, size) && png_image_begin_read_from_memory(&png, data, size) != 0;
    }
    ~PngReader() { png_image_free(&png); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    std::optional<DeclaredImageSize> declared() const
    {
        if (!headerRead || png.width > 0x7fffffffu || png.height > 0x7fffffffu)
            return std::nullopt;
        return DeclaredImageSize{static_cast<int>(png.width), static_cast<int>(png.height)};
    }

    juce::Image decode()
    {
        // The framework keeps pixels as B, G, R(, A) bytes in memory, with premultiplied alpha.
        const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
        png.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
        juce::Image image(alpha ? juce::Image::ARGB : juce::Image::RGB, static_cast<int>(png.width),
                          static_cast<int>(png.height), false);
        {
            const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
            if (png_image_finish_read(&png, nullptr, pixels.data, pixels.lineStride, nullptr) == 0)
                return {};
            if (alpha)
                for (int y = 0; y < pixels.height; ++y)
                {
                    auto* row = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y));
                    for (int x = 0; x < pixels.width; ++x)
                        row[x].premultiply();
                }
        }
        return image;
    }
};

struct JpegReader
{
    tjhandle handle = tjInitDecompress();
    const uint8_t* data;
    unsigned long size;
    int width = 0, height = 0, colourSpace = 0;
    bool headerRead = false;

    JpegReader(const uint8_t* bytes, size_t byteCount) : data(bytes), size(static_cast<unsigned long>(byteCount))
    {
        int subsampling = 0;
        headerRead = handle != nullptr
                     && tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colourSpace) == 0;
    }
    ~JpegReader()
    {
        if (handle != nullptr)
            tjDestroy(handle);
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    std::optional<DeclaredImageSize> declared() const
    {
        return headerRead ? std::optional(DeclaredImageSize{width, height}) : std::nullopt;
    }

    juce::Image decode()
    {
        // Warnings (data cut short, stray bytes) stop the decode too: a half-grey cover is no cover.
        // Progressive files are held to a bounded number of scans, which a tiny file could inflate.
        constexpr int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
        juce::Image image(juce::Image::RGB, width, height, false);
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        if (colourSpace != TJCS_CMYK && colourSpace != TJCS_YCCK)
            return tjDecompress2(handle, data, size, pixels.data, width, pixels.lineStride, height, TJPF_BGR, flags)
                           == 0
                       ? image
                       : juce::Image();
        // Four-colour files decode only to CMYK; Adobe's, the usual kind, store the inks inverted.
        std::vector<uint8_t> cmyk(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        if (tjDecompress2(handle, data, size, cmyk.data(), width, width * 4, height, TJPF_CMYK, flags) != 0)
            return {};
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* in = cmyk.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
            auto* row = reinterpret_cast<juce::PixelRGB*>(pixels.getLinePointer(y));
            for (int x = 0; x < width; ++x, in += 4)
            {
                const auto ink = [&](int i) { return static_cast<uint8_t>(in[i] * in[3] / 255); };
                row[x].setARGB(255, ink(0), ink(1), ink(2));
            }
        }
        return image;
    }
};

template <typename Reader>
DecodedImage decodeWith(Reader& reader, int maxSide)
{
    // A JPEG of tables only reads as a header of no pixels.
    const auto declared = reader.declared();
    if (!declared || declared->width <= 0 || declared->height <= 0)
        return {{}, ImageDecodeOutcome::malformed};
    if (declared->width > maxSide || declared->height > maxSide)
        return {{}, ImageDecodeOutcome::tooLarge};
    auto image = reader.decode();
    if (!image.isValid())
        return {{}, ImageDecodeOutcome::malformed};
    return {image, ImageDecodeOutcome::decoded};
}

struct FileDescriptor
{
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool readRegularFile(const juce::File& file, std::vector<uint8_t>& bytes)
{
    // Non-blocking, so that opening a pipe returns at once; it is then refused as not regular.
    const FileDescriptor in{::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat info
    {
    };
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0
        || static_cast<uint64_t>(info.st_size) > maxImageFileBytes)
        return false;
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::read(in.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return done > 0;
}
} // namespace

std::optional<DeclaredImageSize> declaredImageSize(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    switch (sniff(p, size))
    {
    case Format::png:
        return PngReader(p, size).declared();
    case Format::jpeg:
        return JpegReader(p, size).declared();
    case Format::other:
        break;
    }
    return std::nullopt;
}

DecodedImage decodeImageWithOutcome(const void* data, size_t size, int maxSide)
{
    const auto* p = static_cast<const uint8_t*>(data);
    switch (sniff(p, size))
    {
    case Format::png:
    {
        PngReader reader(p, size);
        return decodeWith(reader, maxSide);
    }
    case Format::jpeg:
    {
        JpegReader reader(p, size);
        return decodeWith(reader, maxSide);
    }
    case Format::other:
        break;
    }
    return {};
}

juce::Image decodeImage(const void* data, size_t size, int maxSide)
{
    return decodeImageWithOutcome(data, size, maxSide).image;
}

juce::Image decodeImageFile(const juce::File& file, int maxSide)
{
    std::vector<uint8_t> bytes;
    if (!readRegularFile(file, bytes))
        return {};
    return decodeImage(bytes.data(), bytes.size(), maxSide);
}
} // namespace lumentide::platform
