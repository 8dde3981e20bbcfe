/*
 * Turns the argument vector into a HostOptions and, as a separate step, judges whether the result
 * can be used. Parsing reports no errors: a missing value leaves the default and a rate without
 * digits becomes 0, so a caller must ask areUsable() before acting on the options.
 */
#include "radio-host/HostOptions.h"

#include "radio-host/PipeProtocol.h"

#include <cctype>
#include <cstring>

namespace lumentide::radiohost
{

long long parseDecimal(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit bounds the next product: the largest intermediate is
        // 4294967295 * 10 + 9 = 42949672959, which fits however many digits follow.
        if (value > 0xffffffffLL)
            value = 0xffffffffLL; // far out of range either way; keep it from overflowing
    }
    return negative ? -value : value;
}

HostOptions parseHostOptions(int argc, const char* const* argv)
{
    HostOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        // The next element is taken as the value whatever it looks like: "--pipe --probe" names a
        // pipe "--probe" and does not turn probing on.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argument, "--probe") == 0)
        {
            options.probe = true;
        }
        else if (std::strcmp(argument, "--pipe") == 0)
        {
            if (hasValue)
                options.pipe = argv[++i];
        }
        else if (std::strcmp(argument, "--url") == 0)
        {
            if (hasValue)
                options.url = argv[++i];
        }
        else if (std::strcmp(argument, "--rate") == 0)
        {
            if (hasValue)
                options.rate = parseDecimal(argv[++i]);
        }
        else if (std::strcmp(argument, "--codec") == 0)
        {
            if (hasValue)
            {
                options.codecHint = argv[++i];
                for (char& c : options.codecHint)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    }
    return options;
}

bool areUsable(const HostOptions& options)
{
    if (options.pipe.empty() || options.url.empty())
        return false;
    // Probing skips the range check. In stream mode "--rate abc" has parsed to 0 and is refused
    // here.
    return options.probe || (options.rate >= minSampleRate && options.rate <= maxSampleRate);
}

} // namespace lumentide::radiohost
