/*
 * Moves text between a file and memory under a byte bound that the caller gives; the read reports
 * whether the bytes were clean, the write why it failed.
 */
#include "library/reference/IndexTextFile.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/text/OutsideText.h"

namespace lumentide::ui
{
juce::String readIndexText(const juce::File& file, juce::int64 maxBytes, bool& readCleanly)
{
    readCleanly = platform::withinSizeBound(file, maxBytes);
    if (!readCleanly)
        return {};
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    // Text is still returned when this is false, so callers must look at the flag.
    readCleanly = platform::isCleanUtf8Text(bytes);
    return platform::decodeFileText({static_cast<const char*>(bytes.getData()), bytes.getSize()});
}

bool writeIndexText(const juce::File& file, const juce::String& text, juce::int64 maxBytes, juce::String& reason)
{
    // The bound is held against encoded bytes, CRLF included.
    const auto bytes = platform::textFileBytes(text, platform::LineEnds::crlf);
    if (bytes.size() > static_cast<size_t>(maxBytes))
    {
        reason = platform::pastBoundText(maxBytes);
        return false;
    }
    return text.isEmpty() ? platform::removeFile(file, &reason)
                          : platform::replaceFileContents(file, bytes.data(), bytes.size(), &reason);
}
} // namespace lumentide::ui
