/*
 * Checks the three texts kept for a crash report: each call replaces what the last one stored, and
 * the getters read it back.
 */
#include "platform/system/RadioCrashContext.h"

#include <gtest/gtest.h>

using namespace lumentide::platform;

TEST(RadioCrashContext, TextsAreCutToTheirBuffersAndEmptyTextsClear)
{
    // The 3000 and 300 characters are cut to 2047 and 255, while the phase of exactly 255 fits
    // whole.
    setRadioCrashContext(std::wstring(3000, L'u'), std::wstring(255, L'p'), std::wstring(300, L'd'));
    EXPECT_EQ(std::wstring(2047, L'u'), radioCrashContextUrl());
    EXPECT_EQ(std::wstring(255, L'p'), radioCrashContextPhase());
    EXPECT_EQ(std::wstring(255, L'd'), radioCrashContextDecoder());

    // Much shorter than the texts before, so any leftover tail would break the comparison.
    setRadioCrashContext(L"http://a", L"launch radio decoder sandbox", L"Sandboxed Media Foundation");
    EXPECT_EQ(std::wstring(L"http://a"), radioCrashContextUrl());
    EXPECT_EQ(std::wstring(L"launch radio decoder sandbox"), radioCrashContextPhase());

    setRadioCrashContext({}, {}, {});
    EXPECT_EQ(std::wstring(), radioCrashContextUrl());
    EXPECT_EQ(std::wstring(), radioCrashContextPhase());
    EXPECT_EQ(std::wstring(), radioCrashContextDecoder());
}
