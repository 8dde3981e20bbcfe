#include "platform/system/HostName.h"

#include "platform/text/OutsideText.h"

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace lumentide::platform
{
std::string physicalDnsHostName()
{
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0)
        return {};
    // The name is counted in UTF-16 units, as the Link announcement expects.
    const auto name = decodeNameUpToNul(buffer);
    juce::String cut;
    int units = 0;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        units += c > 0xffff ? 2 : 1;
        if (units > 127)
            break;
        cut += juce::String::charToString(c);
    }
    return cut.toStdString();
}
} // namespace lumentide::platform
