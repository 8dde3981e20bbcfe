// The framework's text made of bytes, as the player reaches it without code of its own: names from
// a folder listing, the command line, the working folder, the environment. Every way of making text
// of the bytes gives the same well-formed text, the bytes themselves when they are well-formed, and
// a pointer that walks it ends on its terminating null. The bytes then name files in a folder, which
// is listed as a file chooser lists it: every name read back is well-formed, and matched, sorted and
// taken apart as the chooser does.
#include "platform/text/OutsideText.h"
#include "tests/player-fuzz/OutsideTextChecks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using lumentide::fuzz::checkText;
using lumentide::fuzz::isStrictUtf8;

void expect(bool holds)
{
    if (!holds)
        std::abort();
}

// A pointer walk over the text's own bytes ends exactly on its null, in as many steps as its length.
void checkWalk(const char* bytes)
{
    juce::CharPointer_UTF8 p(bytes);
    const auto* end = bytes + std::strlen(bytes);
    size_t steps = 0;
    while (!p.isEmpty())
    {
        expect(p.getAddress() < end);
        ++p;
        ++steps;
    }
    expect(p.getAddress() == end);
    expect(steps == juce::CharPointer_UTF8(bytes).length());
    juce::CharPointer_UTF8 q(bytes);
    size_t taken = 0;
    while (q.getAndAdvance() != 0)
        ++taken;
    expect(taken == steps && q.getAddress() == end + 1);
}

// Text made of bytes up to their first null, through each of the framework's ways.
void checkConstructors(const char* bytes, const std::string& asString)
{
    const size_t size = std::strlen(bytes);
    const juce::String text{juce::CharPointer_UTF8(bytes)};
    checkText(text);
    // The player reads a name the system gives as the framework does.
    expect(lumentide::platform::decodeNameUpToNul(bytes) == text);
    if (isStrictUtf8(bytes, size))
        expect(std::strcmp(text.toRawUTF8(), bytes) == 0);
    else
        expect(text.containsChar(0xfffd));

    juce::String appended("a");
    appended += bytes;
    juce::String concatenated("a");
    concatenated.appendCharPointer(juce::CharPointer_UTF8(bytes), juce::CharPointer_UTF8(bytes + size));
    const juce::String made[] = {
        juce::String::fromUTF8(bytes),
        juce::String::fromUTF8(bytes, static_cast<int>(size)),
        juce::String(asString),
        juce::String(juce::StringRef(bytes)),
        juce::String(juce::CharPointer_UTF8(bytes), juce::CharPointer_UTF8(bytes + size)),
        juce::String(juce::CharPointer_UTF8(bytes), static_cast<size_t>(text.length())),
        appended.substring(1),
        concatenated.substring(1),
        juce::String(juce::CharPointer_UTF8(bytes)) + juce::String(),
    };
    for (const auto& other : made)
    {
        checkText(other);
        expect(other == text);
    }
    // Fewer characters than there are: a prefix of the same text.
    const juce::String prefix(juce::CharPointer_UTF8(bytes), static_cast<size_t>(text.length() / 2));
    expect(text.startsWith(prefix) && prefix.length() == text.length() / 2);

    juce::MemoryOutputStream stream;
    stream << juce::StringRef(bytes);
    expect(stream.toUTF8() == text);
    juce::StringArray parts{"x", "y"};
    expect(parts.joinIntoString(juce::StringRef(bytes)) == "x" + text + "y");
    expect(juce::String::repeatedString(juce::StringRef(bytes), 2) == text + text);
    checkText(juce::String::createStringFromData(bytes, static_cast<int>(size)));
    expect(juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size)) == isStrictUtf8(bytes, size));

    checkText(text.trimStart());
    checkText(text.trimEnd());
    checkText(text.substring(1));
    checkText(text.trimCharactersAtStart("/"));
    checkText(text.replace("/", "\\"));
}

// The names a path gives to the file functions a chooser and the shell call.
void checkFileNames(const juce::String& text)
{
    const juce::File file("/" + text);
    for (const auto& part : {file.getFileName(), file.getFileNameWithoutExtension(), file.getFileExtension(),
                             file.getParentDirectory().getFullPathName(), file.getFullPathName(),
                             file.withFileExtension("flac").getFileName(), file.getChildFile("..").getFullPathName()})
        checkText(part);
    (void)file.hasFileExtension("wav;flac");
    (void)text.matchesWildcard("*.fl?c", true);
}

// A private folder the names are made in, and emptied again after each input.
const std::string& listedFolder()
{
    static const std::string folder = []
    {
        char pattern[] = "/tmp/framework-text-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        return std::string(made);
    }();
    return folder;
}

void emptyFolder(const std::vector<std::string>& made)
{
    for (const auto& path : made)
        if (::unlink(path.c_str()) != 0)
            ::rmdir(path.c_str());
}

// The bytes as names split at '/' (a null ends the input's names), made as files and folders, then
// listed, filtered, sorted and named as the framework's file chooser does.
void checkListing(const uint8_t* data, size_t size)
{
    const auto& folder = listedFolder();
    std::vector<std::string> made;
    std::string name;
    const auto makeName = [&]
    {
        if (name.empty() || name == "." || name == ".." || name.size() > 255 || made.size() >= 32)
            return;
        const auto path = folder + "/" + name;
        const bool asFolder = (name.back() & 1) != 0;
        const bool created = asFolder ? ::mkdir(path.c_str(), 0700) == 0
                                      : [&]
        {
            const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            return fd >= 0 && ::close(fd) == 0;
        }();
        if (created)
            made.push_back(path);
    };
    for (size_t i = 0; i < size && data[i] != 0; ++i)
    {
        if (data[i] == '/')
        {
            makeName();
            name.clear();
        }
        else
            name += static_cast<char>(data[i]);
    }
    makeName();

    const juce::WildcardFileFilter filter("*.wav;*.flac;*.mp3;*.dsf;*.dff;*.txt;*.cal;*.frd", "*", "music");
    juce::Array<juce::File> listed;
    for (const auto& entry : juce::RangedDirectoryIterator(
             juce::File(folder), false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        const auto& file = entry.getFile();
        checkText(file.getFullPathName());
        checkFileNames(file.getFileName());
        (void)(entry.isDirectory() ? filter.isDirectorySuitable(file) : filter.isFileSuitable(file));
        listed.add(file);
    }
    expect(listed.size() <= static_cast<int>(made.size()));
    std::sort(listed.begin(), listed.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getFileName().compareNatural(b.getFileName()) < 0; });
    emptyFolder(made);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bytes in a block of exactly their size and a null, so that a read past the null shows.
    const auto bytes = std::make_unique<char[]>(size + 1);
    std::memcpy(bytes.get(), data, size);
    bytes[size] = 0;
    const std::string asString(bytes.get());
    checkWalk(bytes.get());
    checkConstructors(bytes.get(), asString);
    checkFileNames(juce::String(juce::CharPointer_UTF8(bytes.get())));
    // Bytes that end with no null after them: only their size says where they end.
    if (size > 0)
    {
        const auto unterminated = std::make_unique<char[]>(size);
        std::memcpy(unterminated.get(), data, size);
        const auto text = juce::String::fromUTF8(unterminated.get(), static_cast<int>(size));
        checkText(text);
        expect(text == juce::String(juce::CharPointer_UTF8(bytes.get())));
    }
    checkListing(data, size);
    return 0;
}
