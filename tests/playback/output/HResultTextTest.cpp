/*
 * Pins the layout of an error text: the message, then the code in brackets, zero-padded to eight
 * digits.
 */
#include "playback/output/HResultText.h"

#include <gtest/gtest.h>

TEST(HResultText, FormatsUpperCaseEightDigitCode)
{
    // The cast makes the code negative, yet its bit pattern must be printed, without a sign.
    EXPECT_EQ(lumentide::app::hresultText(L"Impossibile", static_cast<int32_t>(0x8889000A)),
              L"Impossibile (HRESULT 0x8889000A)");
    EXPECT_EQ(lumentide::app::hresultText(L"x", 0), L"x (HRESULT 0x00000000)");
}
