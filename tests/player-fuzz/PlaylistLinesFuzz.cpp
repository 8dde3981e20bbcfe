// Playlist and list files on arbitrary bytes: the lines join back into the bytes exactly, each line
// decodes to well-formed text in every mode (a well-formed line without NUL or byte-order mark to
// its own bytes), and its path, with the dot steps followed, is one the framework keeps as it is.
// The bytes as one text are a name the lists write: its line holds no line break and, among other
// lines of a list file, reads back as that name. Each line, and the bytes up to their first NUL taken
// unchecked (as a folder chooser hands a path over), fold for the search to well-formed text that
// the line holds as the search reads it.
#include "platform/files/Paths.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/EscapedLine.h"
#include "platform/text/FoldedText.h"
#include "tests/player-fuzz/OutsideTextChecks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void checkPath(const juce::String& line)
{
    const auto followed = lumentide::platform::paths::withDotStepsFollowed("/" + line.replaceCharacter('\\', '/'));
    lumentide::fuzz::checkText(followed);
    const auto steps = followed == "/" ? followed : followed + "/";
    if (!followed.startsWithChar('/') || (followed != "/" && followed.endsWithChar('/')) || steps.contains("//")
        || steps.contains("/./") || steps.contains("/../"))
        std::abort();
    if (juce::File(followed).getFullPathName() != followed)
        std::abort();
}

void checkFolded(const juce::String& text)
{
    const auto folded = lumentide::platform::foldedText(text);
    lumentide::fuzz::checkText(folded);
    if (!lumentide::platform::textHoldsFolded(text, folded))
        std::abort();
}

void checkListEntry(const juce::String& name)
{
    using namespace lumentide::platform;
    const auto line = escapedLine(name);
    if (line.containsAnyOf("\r\n"))
        std::abort();
    const std::vector<RawLine> written{{"/before", "\r\n"}, encodeRawLine(line, "\r\n"), {"/after", ""}};
    const auto file = joinRawLines(written);
    const auto read = splitRawLines(file.data(), file.size());
    if (read.size() != 3 || read[0].bytes != written[0].bytes || read[2].bytes != written[2].bytes)
        std::abort();
    if (listLineEntry(decodeRawLine(read[1].bytes)) != name || (isEscapedLine(line) && unescapedLine(line) != name))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace lumentide::platform;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto lines = splitRawLines(bytes.data(), bytes.size());
    if (joinRawLines(lines) != bytes)
        std::abort();
    for (const auto& line : lines)
    {
        if (line.bytes.find_first_of("\r\n") != std::string::npos
            || (line.end != "\r\n" && line.end != "\n" && line.end != "\r"
                && !(line.end.empty() && &line == &lines.back())))
            std::abort();
        const auto text = decodeRawLine(line.bytes);
        lumentide::fuzz::checkText(text);
        const bool plain = line.bytes.find('\0') == std::string::npos && line.bytes.rfind("\xef\xbb\xbf", 0) != 0
                           && lumentide::fuzz::isStrictUtf8(line.bytes.data(), line.bytes.size());
        if (plain && text.toStdString() != line.bytes)
            std::abort();
        for (const auto mode : {NotUtf8::replaced, NotUtf8::dropped})
            lumentide::fuzz::checkText(decodeText(line.bytes, mode));
        // A sources.txt line that is not UTF-8, as the start tells it.
        lumentide::fuzz::checkText(listLineEntry(decodeName(line.bytes)));
        checkPath(text);
        checkFolded(text);
    }
    checkListEntry(decodeText(bytes, NotUtf8::replaced));
    lumentide::fuzz::checkText(foldedText(juce::String(juce::CharPointer_UTF8(bytes.c_str()))));
    return 0;
}
