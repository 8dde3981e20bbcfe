#pragma once

#include <string>

namespace lumentide::platform
{
// What the radio decoder was doing, for the crash report: three fixed buffers that live for the
// whole process, so the crash writer reads them without allocating or locking.
//
// Copies url (first 2047 characters), phase and decoder (first 255 each); empty texts clear.
// Takes no lock and cannot fail.
void setRadioCrashContext(const std::wstring& url, const std::wstring& phase, const std::wstring& decoder);

// The buffers, always terminated inside their capacity (2048, 256, 256 characters).
const wchar_t* radioCrashContextUrl();
const wchar_t* radioCrashContextPhase();
const wchar_t* radioCrashContextDecoder();
} // namespace lumentide::platform
