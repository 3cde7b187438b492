// libav's own warnings reach our log: a line it writes in pieces comes out whole, one far longer
// than any real line is cut but still ends where libav ends it, and the lines after it are whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/LibavSupport.h"
#include "support/CapturedLog.h"

extern "C" {
#include <libavutil/log.h>
}

namespace rh {
namespace {

void libavSays(int level, const std::string& piece) { av_log(nullptr, level, "%s", piece.c_str()); }

TEST(LibavLogTest, LinesWrittenInPiecesComeOutWholeAndALongOneDoesNotStopTheNext) {
    libav::installLogRouting();
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // all at warning level, the last ending the line
        std::string expected;              // the start of the logged line
        size_t longest;                    // the logged line's length at most
    };
    const std::string chunk(1000, 'x');
    const std::vector<Case> cases = {
        {"one piece", {"lt-one piece\n"}, "libav: lt-one piece", 64},
        {"three pieces", {"lt-three ", "pieces ", "joined\n"}, "libav: lt-three pieces joined", 64},
        {"longer than kept", {"lt-long ", chunk, chunk, chunk, chunk, chunk, "end\n"}, "libav: lt-long xxx", 4096 + 7},
        {"the line after a long one", {"lt-after\n"}, "libav: lt-after", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog log;
        for (const std::string& piece : c.pieces) libavSays(AV_LOG_WARNING, piece);
        log.stop();
        std::vector<std::string> ours;
        for (const std::string& line : log.lines(LogLevel::Warning))
            if (line.rfind("libav: lt-", 0) == 0) ours.push_back(line);
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours[0].rfind(c.expected, 0), 0u) << ours[0].substr(0, 80);
        EXPECT_LE(ours[0].size(), c.longest);
        EXPECT_EQ(ours[0].find('\n'), std::string::npos);
    }
    // Below warnings, nothing is routed.
    test::CapturedLog log;
    libavSays(AV_LOG_INFO, "lt-info\n");
    log.stop();
    EXPECT_EQ(log.count("lt-info"), 0u);
}

}  // namespace
}  // namespace rh
