#pragma once

#include <string>

namespace lumentide::platform
{
// This computer's host name as UTF-8, at most 127 characters; empty when it cannot be read.
std::string physicalDnsHostName();
} // namespace lumentide::platform
