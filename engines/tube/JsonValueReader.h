#pragma once

#include <string>
#include <vector>

namespace lumentide::tube
{
// Minimal key readers for tube model files. A key is found by its first quoted occurrence anywhere
// in the text (nesting is not considered), so the readers accept loose, hand-written files; they
// never throw and never allocate beyond the outputs.
struct JsonValueReader
{
    // Replaces out only when a complete quoted text follows the key's ':'.
    static bool readString(const std::string& text, const std::string& key, std::string& out);
    // Writes out (0 when nothing converts) whenever the key and a ':' were found.
    static bool readNumber(const std::string& text, const std::string& key, double& out);
    // Empties out first; values may be separated by commas, blanks or both.
    static bool readNumberArray(const std::string& text, const std::string& key, std::vector<double>& out);
    // Empties out first; rows are bracketed arrays, anything between rows is skipped.
    static bool readNumberTable(const std::string& text, const std::string& key, std::vector<std::vector<double>>& out);
    // The object after the key's ':', braces included.
    static bool readSection(const std::string& text, const std::string& key, std::string& out);
};
} // namespace lumentide::tube
