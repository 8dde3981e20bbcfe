#include "platform/files/DiscFolderName.h"

#include "platform/files/Paths.h"

#include <algorithm>
#include <array>

namespace lumentide::platform
{
namespace
{
bool isAsciiDigit(juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool isSqueezed(juce::juce_wchar c) { return c == ' ' || c == '_' || c == '-'; }

constexpr std::array<const char*, 20> numberWords{
    "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",     "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
constexpr std::array<const char*, 20> romanNumerals{"i",    "ii",  "iii",  "iv",    "v",   "vi",   "vii",
                                                    "viii", "ix",  "x",    "xi",    "xii", "xiii", "xiv",
                                                    "xv",   "xvi", "xvii", "xviii", "xix", "xx"};

// A number word or roman numeral at the start of `text` (lower-case), standing as a word: what comes
// after it, past spaces and '_', is nothing or no letter.
bool startsWithNumberWord(const juce::String& text)
{
    int letters = 0;
    while (juce::CharacterFunctions::isLetter(text[letters]))
        ++letters;
    const auto word = text.substring(0, letters);
    const auto matches = [&word](const char* candidate) { return word == candidate; };
    if (std::none_of(numberWords.begin(), numberWords.end(), matches)
        && std::none_of(romanNumerals.begin(), romanNumerals.end(), matches))
        return false;
    const auto rest = text.substring(letters).trimCharactersAtStart(" _");
    return rest.isEmpty() || !juce::CharacterFunctions::isLetterOrDigit(rest[0]);
}
} // namespace

bool isDiscFolderName(const juce::String& folderName)
{
    const auto lower = folderName.toLowerCase().trimCharactersAtStart(" _-");
    const auto squeezed = lower.removeCharacters(" _-");
    for (const juce::String word : {"disc", "disk", "cd"})
    {
        if (!squeezed.startsWith(word))
            continue;
        if (isAsciiDigit(squeezed[word.length()]))
            return true;
        // A word number needs a separator between it and the word before: "Discone" is a name.
        if (lower.startsWith(word) && isSqueezed(lower[word.length()]))
            return startsWithNumberWord(lower.substring(word.length()).trimCharactersAtStart(" _-"));
    }
    return false;
}

juce::String albumFolderOf(const juce::String& folderPath)
{
    const auto parent = paths::parentPath(folderPath);
    return parent.isNotEmpty() && isDiscFolderName(paths::fileName(folderPath)) ? parent : folderPath;
}
} // namespace lumentide::platform
