#pragma once
// The host's command line.
#include <string>

namespace lumentide::radiohost
{

struct HostOptions
{
    std::string pipe;
    std::string url;
    long long rate = 48000;
    std::string codecHint; // lower-cased
    bool probe = false;
};

// Exact, case-sensitive option names; an option whose value is missing is ignored; later
// occurrences win; unknown elements are ignored.
HostOptions parseHostOptions(int argc, const char* const* argv);
// Parsed like a C decimal integer: leading blanks, a sign, digits; no digits give 0.
long long parseDecimal(const std::string& text);
// Pipe and URL present, and in stream mode a rate in 8000..384000.
bool areUsable(const HostOptions& options);

} // namespace lumentide::radiohost
