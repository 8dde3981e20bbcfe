#include "platform/files/FileStatus.h"

#include <gtest/gtest.h>

using lumentide::platform::regularFileSize;

TEST(FileStatus, OnlyARegularFileHasASize)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    uint64_t bytes = 7;
    EXPECT_TRUE(regularFileSize(file, bytes));
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(std::fwrite("12345", 1, 5, file), 5u);
    std::fflush(file);
    EXPECT_TRUE(regularFileSize(file, bytes));
    EXPECT_EQ(bytes, 5u);
    std::fclose(file);

    std::FILE* device = std::fopen("/dev/null", "rb");
    ASSERT_NE(device, nullptr);
    bytes = 7;
    EXPECT_FALSE(regularFileSize(device, bytes));
    EXPECT_EQ(bytes, 7u) << "left as it was";
    std::fclose(device);
    EXPECT_FALSE(regularFileSize(nullptr, bytes));
}
