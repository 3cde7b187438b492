// The klippet builders: what each puts on the request, without sending it.
#include "ApiTestSupport.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestKlippet.h"
#include "platform/mapping/Parameterization.h"
#include "store/Klippet.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"

#include <fstream>

namespace rh::test {
namespace {

// Each builder fills in a blank request, and the tests read back what it left there instead of
// sending anything. The big table covers method, path, parameters, login flag and answer key paths
// row by row. The later tests take single mechanisms further: ids escaped into the path, the form
// fields of a report, deep copying, the block that runs on an answer before mapping, and upload
// tickets built from files on disk. Requests are made anew for each case, so a value found on one
// can only come from the builder just called.
class RHRequestKlippetTest : public ApiTest {};

// Both callbacks are empty because nothing is sent. The builder changes the request in place, so a
// path that is still absent afterwards means the builder declined to set one.
std::shared_ptr<RHRequest> blankRequest() { return RHRequest::requestWithSuccessBlock({}, {}); }

// The path without its "_=<ms>" cache-busting value, which must lie between the two times.
std::string withoutCacheBuster(const std::string& path, int64_t before, int64_t after) {
    // Matches only when the stamp is the first query item. A path without it comes back unchanged,
    // so "mine?maxTime=1700000000000" is compared digit for digit.
    const auto at = path.find("?_=");
    if (at == std::string::npos) return path;
    const int64_t ms = std::stoll(path.substr(at + 3));
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function returning a string. The bounds are inclusive because the clock may not advance
    // between the readings.
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    return path.substr(0, at) + "?_=<ms>";
}

// Keeps the order of the descriptors, so the comparison with a table row also checks order:
// "result.content" has to come before "advItems".
std::vector<std::string> keyPaths(const RHRequest& request) {
    std::vector<std::string> out;
    for (const auto& d : request.responseDescriptors()) out.push_back(d.resultKey());
    return out;
}

// One table row: a builder call and the full state expected after it. The parameters are compared
// as text, so the expected JSON must list its keys in the order toJson writes them, which is
// alphabetical in these rows.
struct BuilderCase {
    const char* name;
    std::function<void(RHRequest&)> build;
    unsigned type;
    unsigned form;
    // Empty would mean that the builder must leave the path unset.
    std::optional<std::string> path;
    std::string params;  // JSON of params ("null" when none)
    bool login;
    // An empty list means the builder registers no response descriptor, as for like, delete and
    // report.
    std::vector<std::string> keyPaths;
};

TEST_F(RHRequestKlippetTest, EachBuilderSetsMethodPathParametersLoginAndAnswerKeyPaths) {
    // The fraction shows how times are cut: 1700000000.7 s is sent as 1700000000000 ms, so the .7
    // is dropped before scaling instead of giving 1700000000700.
    const Date anchor = Date::fromSeconds(1700000000.7);
    // Spelled out as numbers, so renumbering the request's enums fails here even if builders and
    // enum change together.
    const unsigned GET = 2, POST = 3, PUT = 6, DEL = 7, JSON = 1, FORM = 2;
    // Details that are easy to break: the follow and popular feeds send their time as a string,
    // while the for-me feed sends its anchor as a number. A first feed page has no parameters, yet
    // "recent of tag" sends offset 0. Owned and liked take the page size before the page number,
    // so (12, 2) becomes pageSize 12, pageNo 2. Without a track id, the path and login flag are
    // still set, but parameters and descriptors are not. The tag "a&b" stays unescaped in the
    // parameters.
    const std::vector<BuilderCase> cases = {
        {"follow feed, first page", [](RHRequest& r) { listFeedsAtPage(r, std::nullopt, false, 0); }, GET, JSON,
         "rest/v2/klippets?_=<ms>", "null", false, {"result.content", "advItems"}},
        {"follow feed, next page", [&](RHRequest& r) { listFeedsAtPage(r, anchor, false, 20); }, GET, JSON,
         "rest/v2/klippets?_=<ms>", R"({"indexTime":"1700000000000","offset":20})", false,
         {"result.content", "advItems"}},
        {"popular feed, next page", [&](RHRequest& r) { listFeedsPopularAtPage(r, anchor, false, 20); }, GET, JSON,
         "rest/v2/klippets/popular?_=<ms>", R"({"anchor":"1700000000000","offset":20})", false,
         {"result", "advItems"}},
        {"for-me feed", [](RHRequest& r) { listFeedsForMeAtPage(r, 77, false, 5); }, GET, JSON,
         "rest/v2/klippets/feeds?_=<ms>", R"({"anchor":77,"offset":5})", false, {"result", "advItems"}},
        {"nearby, first page", [](RHRequest& r) { listFeedsNearbyAtPage(r, std::nullopt, RHLocation{31.5, 121.25}, 0); },
         GET, JSON, "/rest/v2/klippets/nearby", R"({"latitude":31.5,"longitude":121.25})", false,
         {"result", "advItems"}},
        {"nearby, more", [](RHRequest& r) { listFeedsNearbyAtPage(r, 9, std::nullopt, 3); }, GET, JSON,
         "/rest/v2/klippets/nearby", R"({"anchor":9,"direction":"more","offset":3})", false, {"result", "advItems"}},
        {"hot feed", [](RHRequest& r) { listHotFeeds(r); }, GET, JSON, "rest/v2/klippets/hot?_=<ms>", "null", false,
         {"result.content", "advItems"}},
        {"mine", [](RHRequest& r) { listMimeKlippets(r, std::nullopt, false); }, GET, JSON, "rest/v2/klippets/mine",
         "null", true, {"result"}},
        {"mine before a time", [&](RHRequest& r) { listMimeKlippets(r, anchor, true); }, GET, JSON,
         "rest/v2/klippets/mine?maxTime=1700000000000", "null", true, {"result"}},
        {"owned", [](RHRequest& r) { listKlippetsOfUserBID(r, "u1", 12, 2, false); }, GET, JSON,
         "rest/v2/klippets/owned", R"({"pageNo":2,"pageSize":12,"userId":"u1"})", true, {"result.content"}},
        {"liked", [](RHRequest& r) { listKlippetsLikedByUser(r, "u1", 12, 1); }, GET, JSON, "rest/v2/klippets/liked",
         R"({"pageNo":1,"pageSize":12,"userId":"u1"})", true, {"result.content"}},
        {"recent of track", [](RHRequest& r) { listRecentKlippetsOfTrack(r, "t9", 10, 55); }, GET, JSON,
         "rest/v2/klippets/listByTrack4Recent", R"({"anchor":55,"offset":10,"trackId":"t9"})", true,
         {"result.content"}},
        {"recent of no track", [](RHRequest& r) { listRecentKlippetsOfTrack(r, std::nullopt, 10, 55); }, GET, JSON,
         "rest/v2/klippets/listByTrack4Recent", "null", true, {}},
        {"popular of track", [](RHRequest& r) { listPopularKlippetsOfTrack(r, "t9", 10); }, GET, JSON,
         "rest/v2/klippets/listByTrack4Popular", R"({"offset":10,"trackId":"t9"})", true, {"result.content"}},
        {"recent of tag", [](RHRequest& r) { listRecentKlippetsOfTag(r, "a&b", 0, std::nullopt); }, GET, JSON,
         "rest/v2/klippets/listByTag4Recent", R"({"offset":0,"tag":"a&b"})", true, {"result.content"}},
        {"popular of tag", [](RHRequest& r) { listPopularKlippetsOfTag(r, "x", 4); }, GET, JSON,
         "rest/v2/klippets/listByTag4Popular", R"({"offset":4,"tag":"x"})", true, {"result.content"}},
        {"top", [](RHRequest& r) { listPopularKlippetWithPageSize(r, 30, 1); }, GET, JSON, "rest/v2/klippets/top",
         R"({"pageNo":1,"pageSize":30})", true, {"result.content"}},
        {"recent", [](RHRequest& r) { listRecentKlippet(r); }, GET, JSON, "rest/v2/klippets/recent", "null", true,
         {"result"}},
        {"random", [](RHRequest& r) { listRandomKlippet(r); }, GET, JSON, "rest/v2/klippets/random?_=<ms>", "null",
         true, {"result"}},
        {"photo stories", [](RHRequest& r) { listPhotoStories(r); }, GET, JSON, "rest/v2/klippets/photoStory", "null",
         true, {"result"}},
        {"live moment", [](RHRequest& r) { listLiveMoment(r); }, GET, JSON, "rest/v2/klippets/liveMoment", "null",
         true, {"result"}},
        {"query", [](RHRequest& r) { queryKlippet(r, "k-1", false); }, GET, JSON, "rest/v2/klippets/k-1", "null",
         true, {"result"}},
        {"like", [](RHRequest& r) { likeKlippetByID(r, 42); }, PUT, FORM, "rest/v2/klippets/42/like", "null", true,
         {}},
        {"unlike", [](RHRequest& r) { unlikeKlippetByID(r, 42); }, DEL, FORM, "rest/v2/klippets/42/like", "null",
         true, {}},
        {"read receipts", [](RHRequest& r) { readKlippetDict(r, Value{{"k1", 3}, {"k2", 1}}); }, POST, JSON,
         "rest/v2/klippets/loop", R"({"k1":3,"k2":1})", true, {}},
        {"delete", [](RHRequest& r) { deleteKlippet(r, "k-1"); }, DEL, FORM, "rest/v2/klippets/k-1", "null", true, {}},
        {"report", [](RHRequest& r) { flagObject(r, "k-1", kReportObjectKlippet, "spam", 3); }, POST, FORM,
         "rest/v2/security/report", "null", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = blankRequest();
        // The two clock readings enclose only the build call, because the cache-busting value is
        // taken while the path is built.
        const int64_t before = rhbuild::nowMillis();
        c.build(*request);
        const int64_t after = rhbuild::nowMillis();
        EXPECT_EQ(request->requestType(), c.type);
        EXPECT_EQ(request->parameterType(), c.form);
        // ASSERT, because the path is dereferenced next. A failure here ends the whole test, so
        // later rows do not run.
        ASSERT_EQ(request->path().has_value(), c.path.has_value());
        if (c.path) {
            EXPECT_EQ(withoutCacheBuster(*request->path(), before, after), *c.path);
        }
        EXPECT_EQ(request->params().toJson(), c.params);
        EXPECT_EQ(request->loginRequired(), c.login);
        EXPECT_EQ(keyPaths(*request), c.keyPaths);
        // Each descriptor needs a mapping and must accept 200 but not 404, so an error answer is
        // not mapped as a result. Rows without key paths skip this loop.
        for (const auto& d : request->responseDescriptors()) {
            EXPECT_TRUE(d.mapping) << d.resultKey();
            EXPECT_TRUE(d.statusCodes.contains(200));
            EXPECT_FALSE(d.statusCodes.contains(404));
        }
    }
}

// The keys are ids chosen by the caller and must arrive unaltered, including "a&b", which would
// need escaping in a form body but not in JSON.
TEST_F(RHRequestKlippetTest, ReadReceiptsAreTheJsonBodyKeyForKey) {
    auto request = blankRequest();
    readKlippetDict(*request, Value{{"k-1", 2}, {"a&b", 7}});
    EXPECT_EQ(request->requestType(), unsigned(RHRequestType::Post));
    EXPECT_EQ(request->params()["a&b"].int64Value(), 7);
    EXPECT_EQ(request->params()["k-1"].int64Value(), 2);
    // A null dictionary still yields an object: the body is "{}", not "null".
    auto empty = blankRequest();
    readKlippetDict(*empty, Value());
    EXPECT_EQ(empty->params().toJson(), "{}");
}

TEST_F(RHRequestKlippetTest, HostileIdsTravelAsOneSegmentOrLeaveTheRequestUnset) {
    struct Case {
        std::optional<std::string> bid;
        std::optional<std::string> path;
    };
    // Reserved characters are percent-encoded, so "5/../../users/me" stays one segment and cannot
    // climb to another path. Letters, digits and "-_.~" pass through unchanged. That is why "."
    // and ".." need refusing outright: encoding would leave them as they are, and they would still
    // act as path steps. An empty id is refused as well, since it would leave no segment after
    // "klippets/".
    const std::vector<Case> cases = {
        {"5/../../users/me", "rest/v2/klippets/5%2F..%2F..%2Fusers%2Fme"},
        {"x?by=y", "rest/v2/klippets/x%3Fby%3Dy"},
        {"a#b", "rest/v2/klippets/a%23b"},
        {"Ab-9_.~", "rest/v2/klippets/Ab-9_.~"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bid.value_or("<none>"));
        auto query = blankRequest();
        queryKlippet(*query, c.bid, false);
        // Compares the optionals themselves, so one line covers both the escaped path and the
        // refused id, where both sides are empty.
        EXPECT_EQ(query->path(), c.path);
        auto del = blankRequest();
        deleteKlippet(*del, c.bid);
        EXPECT_EQ(del->path(), c.path);
    }
    auto like = blankRequest();
    likeKlippetByID(*like, std::nullopt);
    EXPECT_FALSE(like->path());
}

// The report's parameters are "null" in the table above because its content sits in the post
// object. The request descriptor's mapping turns that object into form fields. Leaving out the
// last argument gives tipType 0.
TEST_F(RHRequestKlippetTest, AReportCarriesTheDecisionAsFormFields) {
    auto request = blankRequest();
    flagObject(*request, "c-1", kReportObjectComment, "rude");
    ASSERT_TRUE(request->requestDescriptor());
    auto params = parametersForObject(request->postObject(), *request->requestDescriptor()->mapping);
    ASSERT_TRUE(params.ok());
    EXPECT_EQ(params->toJson(), R"({"comment":"rude","objId":"c-1","objType":14,"tipType":0})");
}

// The writes go below the top level, into a row inside the array and onto the array itself. A
// shallow copy sharing that array would show b as 2 in the original too.
TEST_F(RHRequestKlippetTest, TheDeepCopyLeavesTheDecodedAnswerUntouched) {
    const Value answer{{"a", Value::array({Value{{"b", 1}}})}};
    Value copy = rh_mutableDeepCopy(answer);
    copy.slot("a").ifArray()->at(0).set("b", 2);
    copy.slot("a").push_back(3);
    EXPECT_EQ(answer.toJson(), R"({"a":[{"b":1}]})");
    EXPECT_EQ(copy.toJson(), R"({"a":[{"b":2},3]})");
}

// The first page of the follow and popular feeds carries the answer's "timestamp" into its first
// row's "indexTime"; an answer without one leaves the row's own time alone.
TEST_F(RHRequestKlippetTest, TheFeedStampCopiesTheAnswersTimestampOnlyWhenThereIsOne) {
    // The two row times differ from each other and from the stamp 1700000000000, so the value
    // found afterwards tells where it came from.
    const Value firstRow{{"klippetId", 1}, {"indexTime", 1600000000000}};
    const Value secondRow{{"klippetId", 2}, {"indexTime", 1500000000000}};
    const Value rows = Value::array({firstRow, secondRow});
    struct Case {
        const char* name;
        std::function<void(RHRequest&)> build;
        Value answer;
        const char* listPath;   // where the rows are
        Value firstIndexTime;   // the first row's "indexTime" after the block
    };
    // The follow feed nests its rows under "result.content", while the popular feed has them
    // directly in "result". A timestamp that is present but null counts as none, so the row keeps
    // 1600000000000.
    const Case cases[] = {
        {"follow, stamped", [](RHRequest& r) { listFeedsAtPage(r, std::nullopt, false, 0); },
         Value{{"timestamp", 1700000000000}, {"result", Value{{"content", rows}}}}, "result.content",
         Value(1700000000000)},
        {"follow, no stamp", [](RHRequest& r) { listFeedsAtPage(r, std::nullopt, false, 0); },
         Value{{"result", Value{{"content", rows}}}}, "result.content", Value(1600000000000)},
        {"follow, null stamp", [](RHRequest& r) { listFeedsAtPage(r, std::nullopt, false, 0); },
         Value{{"timestamp", Value()}, {"result", Value{{"content", rows}}}}, "result.content",
         Value(1600000000000)},
        {"popular, stamped", [](RHRequest& r) { listFeedsPopularAtPage(r, std::nullopt, false, 0); },
         Value{{"timestamp", 1700000000000}, {"result", rows}}, "result", Value(1700000000000)},
        {"popular, no stamp", [](RHRequest& r) { listFeedsPopularAtPage(r, std::nullopt, false, 0); },
         Value{{"result", rows}}, "result", Value(1600000000000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = blankRequest();
        c.build(*request);
        ASSERT_TRUE(request->beforeMappingBlock());
        // Kept in a local because the list below may refer into it and must not outlive it.
        const Value out = request->beforeMappingBlock()(c.answer);
        const Value& list = out.atPath(c.listPath);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]["indexTime"], c.firstIndexTime);
        // The second row is compared whole: the stamp may touch the first row only.
        EXPECT_EQ(list[1], secondRow);
    }
}

TEST_F(RHRequestKlippetTest, UploadTicketsCarryLengthAndMd5PerFileAndSongTicketsBySource) {
    auto context = AppContext::localContext();
    auto klippet = *context->insertNew<Klippet>("Klippet");
    klippet->setKlippetSource(std::string(kKlippetSourceLocal));
    klippet->setMovieURL(std::string("ticket.mp4"));
    klippet->setFirstFrameURL(std::string("ticket.jpg"));
    // The temporary stream closes at the end of the statement, so the five bytes are on disk
    // before the tickets are composed.
    std::ofstream(*klippet->movieURLFullPath(), std::ios::binary) << "hello";
    std::ofstream(*klippet->firstFrameURLFullPath(), std::ios::binary).flush();  // empty

    // Composed before a song is attached, so this part depends on the klippet's own files alone.
    auto bare = composeCloudPara(*klippet);
    ASSERT_TRUE(bare->videoTicket() && bare->videoCoverTicket() && bare->videoPreviewTicket());
    EXPECT_EQ(bare->videoTicket()->length(), 5);
    // The digest is the Base64 of the 16 raw MD5 bytes, 24 characters with padding, not the usual
    // 32 hex digits.
    EXPECT_EQ(bare->videoTicket()->md5(), "XUFAKrxLKna5cZ2REBfFkg==");
    EXPECT_EQ(bare->videoCoverTicket()->length(), 0);
    EXPECT_EQ(bare->videoCoverTicket()->md5(), "1B2M2Y8AsgTpgAmY7PhCfg==");  // MD5 of no bytes
    // The ticket exists with length 0 even though there is no file for it, unlike the song tickets
    // below, which are null when not wanted.
    EXPECT_EQ(bare->videoPreviewTicket()->length(), 0);  // no animated cover

    auto song = *context->insertNew<Track>("Track");
    song->setCoverFileURL(std::string("cover.jpg"));
    std::ofstream(*song->coverFileURLFullPath(), std::ios::binary) << "cover";
    klippet->setSong(song);
    // The suffix is appended, not swapped: the audio for "ticket.mp4" is looked up as
    // "ticket.mp4.m4a".
    const std::string audio = *klippet->movieURLFullPath() + ".m4a";
    struct Case {
        const char* source;
        std::optional<std::string> preview;
        bool audioFile;
        bool coverTicket;
        bool audioTicket;
    };
    // The cover ticket depends on the source alone: "lc" and "RHLocal" get one. The audio ticket
    // needs three things at once: source "os", no preview URL, and an audio file on disk. The
    // three "os" rows vary the last two, and the "lc" row shows that the file alone is not enough.
    const std::vector<Case> cases = {
        {"it", std::nullopt, true, false, false},
        {"lc", std::nullopt, true, true, false},
        {"RHLocal", std::nullopt, false, true, false},
        {"os", std::nullopt, true, false, true},
        {"os", "https://p/1.m4a", true, false, false},
        {"os", std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.preview ? " with preview" : "") + (c.audioFile ? " with audio" : ""));
        song->setTrackSource(std::string(c.source));
        song->setPreviewURL(c.preview);
        // Clears the file left by the previous row, so a row without audio really has none. The
        // result is ignored because there may be nothing to remove.
        std::remove(audio.c_str());
        if (c.audioFile) std::ofstream(audio, std::ios::binary) << "aac";
        auto tickets = composeCloudPara(*klippet);
        EXPECT_EQ(tickets->trackCoverTicket() != nullptr, c.coverTicket);
        EXPECT_EQ(tickets->trackPreviewTicket() != nullptr, c.audioTicket);
        if (c.coverTicket) {
            EXPECT_EQ(tickets->trackCoverTicket()->length(), 5);
        }
        if (c.audioTicket) {
            // Three bytes, the "aac" written above, which shows that the ticket measures the audio
            // file and not the five-byte movie.
            EXPECT_EQ(tickets->trackPreviewTicket()->length(), 3);
        }
    }
}

}  // namespace
}  // namespace rh::test
