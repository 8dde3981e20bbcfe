/*
 * Counts the lines of a text that parse as a plausible pair of frequency and level, and passes
 * over the rest without an error.
 */
#include "aura/analysis/CalibrationFile.h"

#include <cmath>

namespace lumentide::ui
{
int countCalibrationRows(const juce::String& text)
{
    int rows = 0;
    for (auto line : juce::StringArray::fromLines(text))
    {
        line = line.trim();
        if (line.isEmpty() || line[0] == '#' || line[0] == '*' || line[0] == ';')
            continue;
        line = line.replaceCharacters(",;\t", "   ");
        juce::StringArray tokens;
        tokens.addTokens(line, " ", "");
        tokens.removeEmptyStrings();
        if (tokens.size() < 2)
            continue;
        // Text that is not a number reads as 0, so a heading row fails the 10 Hz limit.
        const double hz = tokens[0].getDoubleValue();
        const double db = tokens[1].getDoubleValue();
        if (hz >= 10.0 && hz <= 50000.0 && std::abs(db) <= 80.0)
            ++rows;
    }
    return rows;
}
} // namespace lumentide::ui
