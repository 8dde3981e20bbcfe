// The FLAC path's sliding stream window, against a loopback server.
#include "radio-host/FlacStreamCache.h"

#include "Fixtures.h"
#include "StreamServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace lumentide::radiohost;
using namespace lumentide::radiohost::test;

TEST(FlacStreamCache, SeeksBackWithinTheWindowAndStaysBoundedOnALongStream)
{
    StreamServer server;
    const auto body = randomBytes(40u << 20, 9);
    server.serveBody("/long", body);
    // This process fetches from the loopback server itself: no proxy may stand in between.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    FlacStreamCache cache;
    ASSERT_TRUE(cache.open(server.url("/long")));

    std::vector<std::uint8_t> block(64 * 1024);
    std::uint64_t consumed = 0;
    std::size_t largest = 0;
    while (consumed < (36u << 20))
    {
        const std::size_t got = cache.read(block.data(), block.size());
        ASSERT_GT(got, 0u);
        ASSERT_EQ(0, std::memcmp(block.data(), body.data() + consumed, got));
        consumed += got;
        cache.trimBehindCursor();
        largest = std::max(largest, cache.cachedBytes());
        if (consumed > (12u << 20))
        {
            EXPECT_GE(cache.cachedBytes(), FlacStreamCache::trimKeep);
            EXPECT_GE(consumed - cache.baseOffset(), FlacStreamCache::keepBehindCursor);
        }
    }
    EXPECT_LE(largest, FlacStreamCache::trimAbove + FlacStreamCache::refillBytes);

    // Back within the window works; before its start does not.
    const std::uint64_t back = consumed - (1u << 20);
    ASSERT_TRUE(cache.seek(static_cast<std::int64_t>(back), FlacStreamCache::Origin::Start));
    ASSERT_EQ(block.size(), cache.read(block.data(), block.size()));
    EXPECT_EQ(0, std::memcmp(block.data(), body.data() + back, block.size()));
    EXPECT_FALSE(cache.seek(static_cast<std::int64_t>(cache.baseOffset()) - 1, FlacStreamCache::Origin::Start));
    EXPECT_FALSE(cache.seek(-static_cast<std::int64_t>(cache.tell()) - 1, FlacStreamCache::Origin::Current));
    // Past the end of the stream fails, and the position stays.
    const std::uint64_t before = cache.tell();
    EXPECT_FALSE(cache.seek(static_cast<std::int64_t>(body.size()) + 1, FlacStreamCache::Origin::Start));
    EXPECT_EQ(before, cache.tell());
}
