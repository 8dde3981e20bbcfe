#include "platform/files/NextStartWarnings.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FolderListing.h"
#include "platform/files/TextFileLines.h"

#include <algorithm>

namespace lumentide::platform
{
namespace
{
juce::File warningsFolder() { return localAppDataRoot().getChildFile("Lumentide").getChildFile("Warnings"); }
} // namespace

bool keepWarningForNextStart(const NextStartWarning& warning)
{
    // Named by the time, so that they are told in the order kept; the random part keeps two apart.
    const auto name = juce::String(juce::Time::currentTimeMillis()).paddedLeft('0', 16) + "-"
                      + juce::String::toHexString(juce::Random().nextInt()).paddedLeft('0', 8) + ".txt";
    const auto file = warningsFolder().getChildFile(name);
    juce::String failure;
    const auto bytes = textFileBytes(warning.title + "\n" + warning.text, LineEnds::lf);
    if (bytes.size() <= static_cast<size_t>(maxNextStartWarningBytes)
        && replaceFileContents(file, bytes.data(), bytes.size(), &failure))
        return true;
    juce::Logger::writeToLog("Lumentide: could not keep a warning for the next start (" + file.getFullPathName() + ": "
                             + failure + "): " + warning.title + ": " + warning.text);
    return false;
}

std::vector<NextStartWarning> takeWarningsForNextStart()
{
    const auto folder = warningsFolder();
    if (!folder.isDirectory())
        return {};
    auto files = listFilesWithExtensions(folder, {".txt"}, false);
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    std::vector<NextStartWarning> warnings;
    for (const auto& file : files)
    {
        const auto text = loadTextFile(file, maxNextStartWarningBytes, NotUtf8::replaced);
        // Told once: a file that cannot go is not told again at every start.
        if (!removeFile(file))
            continue;
        if (auto warning = nextStartWarningFromText(text); warning.title.isNotEmpty() || warning.text.isNotEmpty())
            warnings.push_back(std::move(warning));
    }
    return warnings;
}

NextStartWarning nextStartWarningFromText(const juce::String& text)
{
    return {text.upToFirstOccurrenceOf("\n", false, false).trim(), text.fromFirstOccurrenceOf("\n", false, false)};
}
} // namespace lumentide::platform
