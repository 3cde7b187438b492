/*
 * Checks the text shown for a file size, from zero up to gigabytes.
 */
#include "common/ByteCountFormatter.h"

#include <gtest/gtest.h>

namespace rh {
namespace {

TEST(ByteCountFormatterTest, FileStyleTexts) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},       {1000, "1 KB"},
        {1499, "1 KB"},          {1500, "2 KB"},          {12345, "12 KB"},         {999499, "999 KB"},
        {999500, "1 MB"},        {1000000, "1 MB"},       {1234567, "1.2 MB"},      {1250000, "1.3 MB"},
        {999960000, "1 GB"},     {3456789012, "3.46 GB"}, {2000000000, "2 GB"},
    };
    // Units step by 1000 and rounding comes before the unit is chosen: 999500 bytes would round to
    // 1000 KB, so it reads "1 MB". Trailing zero decimals are dropped.
    for (const auto& c : cases) EXPECT_EQ(formatFileByteCount(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace rh
