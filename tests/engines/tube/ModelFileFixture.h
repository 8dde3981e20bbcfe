#pragma once

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace lumentide::tube::test
{
// Tests that write tube model files into a fresh temporary folder.
class ModelFileFixture : public ::testing::Test
{
protected:
    std::string writeModel(const std::string& content, const char* fileName = "model.json")
    {
        const auto file = temp.file(fileName);
        EXPECT_TRUE(file.replaceWithText(juce::String::fromUTF8(content.c_str()), false, false, nullptr));
        return file.getFullPathName().toStdString();
    }

    lumentide::test::TempFolder temp;
};
} // namespace lumentide::tube::test
