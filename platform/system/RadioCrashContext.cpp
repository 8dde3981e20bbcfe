#include "platform/system/RadioCrashContext.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

namespace lumentide::platform
{
namespace
{
wchar_t urlBuffer[2048];
wchar_t phaseBuffer[256];
wchar_t decoderBuffer[256];
// Keeps updates from several radio threads apart; the crash writer never takes it.
std::mutex settersLock;

template <std::size_t capacity>
void copyCut(wchar_t (&buffer)[capacity], const std::wstring& text)
{
    // Cut before the terminator is written, so the buffer stays terminated even mid-update.
    const std::size_t length = std::min(text.size(), capacity - 1);
    buffer[length] = L'\0';
    std::copy_n(text.data(), length, buffer);
    buffer[length] = L'\0';
}
} // namespace

void setRadioCrashContext(const std::wstring& url, const std::wstring& phase, const std::wstring& decoder)
{
    const std::lock_guard<std::mutex> hold(settersLock);
    copyCut(urlBuffer, url);
    copyCut(phaseBuffer, phase);
    copyCut(decoderBuffer, decoder);
}

const wchar_t* radioCrashContextUrl() { return urlBuffer; }

const wchar_t* radioCrashContextPhase() { return phaseBuffer; }

const wchar_t* radioCrashContextDecoder() { return decoderBuffer; }
} // namespace lumentide::platform
