/*
 * Reads single values out of JSON-like text by searching for a quoted key, without building a
 * document tree. Each reader finds the key's first occurrence at any nesting depth, moves to the
 * marker that opens the value and scans from there. To limit a search to one object, take its text
 * with readSection and pass that to the other readers. No state is kept between calls except a
 * number locale created once.
 */
#include "engines/tube/JsonValueReader.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace lumentide::tube
{
namespace
{
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns text.size() when only blanks remain, so callers check the bound before indexing.
size_t skipBlanks(const std::string& text, size_t pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

// Position just after the key's first quoted occurrence, or npos when there is none or nothing
// follows it.
size_t afterKey(const std::string& text, const std::string& key)
{
    const std::string pattern = "\"" + key + "\"";
    const size_t match = text.find(pattern);
    if (match == std::string::npos)
        return std::string::npos;
    const size_t after = match + pattern.size();
    return after < text.size() ? after : std::string::npos;
}

// Position after the first `marker` behind the key, or npos.
size_t afterKeyAnd(const std::string& text, const std::string& key, char marker)
{
    const size_t after = afterKey(text, key);
    if (after == std::string::npos)
        return after;
    // The result can equal text.size() when the marker is the last character.
    const size_t found = text.find(marker, after);
    return found == std::string::npos ? found : found + 1;
}

// Position of the value behind the key's ':' (blanks skipped), or npos.
size_t valueAfterColon(const std::string& text, const std::string& key)
{
    const size_t pos = afterKeyAnd(text, key, ':');
    return pos == std::string::npos ? pos : skipBlanks(text, pos);
}

// Numbers always use '.', whatever the user's regional settings.
locale_t classicLocale()
{
    // Created on first use and kept for the life of the process, so conversions share one locale
    // and the global one stays unchanged.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Converts the longest numeric prefix at pos; returns the bytes used (0 when nothing converts).
size_t convertNumber(const std::string& text, size_t pos, double& value)
{
    value = 0.0;
    // strtod would skip further kinds of white space; the file format does not.
    if (pos >= text.size() || isBlank(text[pos]) || text[pos] == '\v' || text[pos] == '\f')
        return 0;
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    // Stops at the first character that cannot continue the number: "12.5, 3" uses 4 bytes. With
    // no number, end stays at start and used is 0.
    const double converted = strtod_l(start, &end, classicLocale());
    const auto used = static_cast<size_t>(end - start);
    if (used > 0)
        value = converted;
    return used;
}
} // namespace

bool JsonValueReader::readString(const std::string& text, const std::string& key, std::string& out)
{
    size_t pos = valueAfterColon(text, key);
    if (pos == std::string::npos || pos >= text.size() || text[pos] != '"')
        return false;
    // Collected apart from out, so a string without a closing quote leaves the caller's value as
    // it was.
    std::string collected;
    for (++pos; pos < text.size(); ++pos)
    {
        const char c = text[pos];
        if (c == '"')
        {
            out = collected;
            return true;
        }
        // The character after a backslash is taken as it stands, so an escaped quote joins the
        // text instead of ending it.
        if (c == '\\')
        {
            if (++pos >= text.size())
                return false;
            collected.push_back(text[pos]);
            continue;
        }
        collected.push_back(c);
    }
    return false;
}

bool JsonValueReader::readNumber(const std::string& text, const std::string& key, double& out)
{
    const size_t pos = valueAfterColon(text, key);
    if (pos == std::string::npos)
        return false;
    double value = 0.0;
    const size_t used = convertNumber(text, pos, value);
    // A key whose value is not a number sets out to 0 and returns false; a missing key leaves out
    // unchanged.
    out = value;
    return used > 0;
}

// An empty array succeeds with an empty out. On failure, out holds the numbers read before the
// stop.
bool JsonValueReader::readNumberArray(const std::string& text, const std::string& key, std::vector<double>& out)
{
    out.clear();
    size_t pos = afterKeyAnd(text, key, '[');
    if (pos == std::string::npos || pos >= text.size())
        return false;
    for (;;)
    {
        pos = skipBlanks(text, pos);
        if (pos >= text.size())
            return false;
        if (text[pos] == ']')
            return true;
        double value = 0.0;
        const size_t used = convertNumber(text, pos, value);
        if (used == 0)
        {
            // A spare comma is stepped over, so "[1,,2]" gives 1 and 2; other text that does not
            // convert ends the read.
            if (text[pos] != ',')
                return false;
            ++pos;
            continue;
        }
        out.push_back(value);
        pos = skipBlanks(text, pos + used);
        // The comma is optional: "[1 2]" also gives two numbers.
        if (pos < text.size() && text[pos] == ',')
            ++pos;
    }
}

bool JsonValueReader::readNumberTable(const std::string& text, const std::string& key,
                                      std::vector<std::vector<double>>& out)
{
    out.clear();
    size_t pos = afterKeyAnd(text, key, '[');
    if (pos == std::string::npos)
        return false;
    for (;;)
    {
        pos = skipBlanks(text, pos);
        // Success needs at least one row: "[]" returns false, while "[[]]" returns true with one
        // empty row.
        if (pos >= text.size() || text[pos] == ']')
            return !out.empty();
        if (text[pos] != '[')
        {
            ++pos;
            continue;
        }
        ++pos;
        std::vector<double> row;
        for (;;)
        {
            pos = skipBlanks(text, pos);
            if (pos >= text.size())
                break;
            if (text[pos] == ']')
            {
                ++pos;
                break;
            }
            double value = 0.0;
            const size_t used = convertNumber(text, pos, value);
            // Stricter than readNumberArray: a second comma in a row fails here. Rows finished
            // earlier stay in out.
            if (used == 0)
                return false;
            row.push_back(value);
            pos = skipBlanks(text, pos + used);
            if (pos < text.size() && text[pos] == ',')
                ++pos;
        }
        out.push_back(std::move(row));
        pos = skipBlanks(text, pos);
        if (pos < text.size() && text[pos] == ',')
            ++pos;
    }
}

bool JsonValueReader::readSection(const std::string& text, const std::string& key, std::string& out)
{
    size_t pos = valueAfterColon(text, key);
    if (pos == std::string::npos || pos >= text.size() || text[pos] != '{')
        return false;
    // Counts open braces so that nested objects do not end the section early: in {"a":{}} the
    // depth runs 1, 2, 1, 0 and 8 characters are copied.
    int depth = 0;
    for (size_t i = pos; i < text.size(); ++i)
    {
        if (text[i] == '{')
            ++depth;
        else if (text[i] == '}' && --depth == 0)
        {
            // The copy keeps its outer braces, so readSection can be applied to it again for a
            // nested key.
            out = text.substr(pos, i - pos + 1);
            return true;
        }
    }
    return false;
}
} // namespace lumentide::tube
