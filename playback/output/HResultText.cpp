/*
 * Formats the message and code in a fixed buffer; the unsigned cast gives negative codes their
 * eight-digit form.
 */
#include "playback/output/HResultText.h"

#include <cwchar>

namespace lumentide::app
{
std::wstring hresultText(const std::wstring& message, int32_t hr)
{
    wchar_t buffer[128] = {};
    std::swprintf(buffer, 128, L"%ls (HRESULT 0x%08X)", message.c_str(), static_cast<unsigned>(hr));
    return buffer;
}
} // namespace lumentide::app
