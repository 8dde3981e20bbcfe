#pragma once

#include <cstdint>
#include <string>

namespace lumentide::app
{
// "<message> (HRESULT 0xXXXXXXXX)", upper-case hexadecimal, at most 127 characters.
std::wstring hresultText(const std::wstring& message, int32_t hr);
} // namespace lumentide::app
