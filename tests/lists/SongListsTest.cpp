// The song lists of the older family: the device's songs (an installed song library, no request),
// the catalogue searches, the songs of a sound category and the categories, against the loopback
// double and the own-data store.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OlderListsTestSupport.h"
#include "lists/RHMusicFetchResultsController.h"
#include "platform/media/SongLibrary.h"
#include "store/Album.h"
#include "store/RHCoreDataManager.h"
#include "store/Tag.h"
#include "store/Track.h"

namespace rh::test {
namespace {

constexpr const char* kMusicSearchPath = "search";
constexpr const char* kCatalogueSearchPath = "1.1/search";
constexpr const char* kOutsideSearchPath = "search/it";
constexpr const char* kByTagPath = "rest/v2/tracks/bytag";
constexpr const char* kTagsPath = "rest/v2/tracks/tags";
constexpr const char* kFindSongPath = "rest/v2/tracks/findSong";

// "Song 00" ... in title order; every third by "Beyoncé", albums "Album <i / 10>".
std::vector<MediaItem> numberedSongs(int count) {
    // The two-digit number keeps title order and numeric order the same up to 99. Song 12, for
    // example, is titled "Song 12", lies on "Album 1" and is by "Beyoncé", because 12 is divisible
    // by 3.
    std::vector<MediaItem> songs;
    for (int i = 0; i < count; ++i) {
        char title[32];
        std::snprintf(title, sizeof title, "Song %02d", i);
        songs.push_back({title, "Album " + std::to_string(i / 10), i % 3 == 0 ? "Beyonc\u00e9" : "Someone",
                         "file:///music/" + std::to_string(i) + ".m4a", false});
    }
    return songs;
}

// Device songs are plain values and service songs are mapped Track objects, so the title is read
// from whichever the row holds. A track without a title gives "?".
std::vector<std::string> rowTitles(RHFetchResultsController& list) {
    std::vector<std::string> titles;
    for (const NQObject& row : list.fetchedObjects()) {
        if (auto track = row.mapped().as<Track>()) titles.push_back(track->title().value_or("?"));
        else titles.push_back(row.value()["title"].stringValue());
    }
    return titles;
}

// A music-library track ("result" rows of "/search").
Value libraryTrack(const std::string& id, const std::string& cover = "covers/x.jpg") {
    // The cover appears only at track level and the album gets just an id and a name, so an album
    // cover that equals the track's must have been carried over from the track. Each id makes an
    // album of its own.
    return Value{{"_id", id}, {"title", "T " + id}, {"artistName", "A"}, {"localCoverUri", cover},
                 {"albumId", "al-" + id}, {"albumName", "Album " + id}};
}

Value libraryTracks(int from, int count) {
    Value rows = Value::array();
    for (int i = from; i < from + count; ++i) rows.push_back(libraryTrack("mu" + std::to_string(i)));
    return rows;
}

// A track of the own API ("result.content" rows of the category songs).
Value ownTrack(int64_t internalId, int64_t sequence, const std::string& cover = "c.jpg") {
    // The album id is ten times the track id, so tracks do not share albums: track 14 is on album
    // 140. Here the cover is in the album's thumbnailUri. The title "S14" has the form storeTrack
    // uses, so stored and fetched rows compare alike.
    return Value{{"trackId", internalId},
                 {"foreignId", "f" + std::to_string(internalId)},
                 {"source", "mu"},
                 {"sequence", sequence},
                 {"song", Value{{"title", "S" + std::to_string(internalId)}}},
                 {"album", Value{{"albumId", internalId * 10}, {"title", "Al"}, {"thumbnailUri", cover}}}};
}

ServiceDouble::Answer ownPage(Value content) {
    return answerOf(ServiceDouble::envelope(true, Value{{"content", std::move(content)}}));
}

class SongListsTest : public OlderListServerTest {
protected:
    void SetUp() override {
        OlderListServerTest::SetUp();
        for (const char* path : {kMusicSearchPath, kCatalogueSearchPath, kOutsideSearchPath, kByTagPath, kTagsPath,
                                 kFindSongPath}) {
            servePath(path);
        }
    }
    // The shared library is process-wide, so it is cleared here; otherwise the next test would
    // begin with this one's songs.
    void TearDown() override {
        SongLibrary::setShared(nullptr);
        OlderListServerTest::TearDown();
    }

    void installSongs(std::vector<MediaItem> songs) {
        SongLibrary::setShared(std::make_shared<ListedSongLibrary>(std::move(songs)));
    }
    // The local flag switches the list from the service to the installed song library. Lists made
    // here report to the fixture's single delegate, so a test syncs or clears it before reading
    // another list's events.
    std::shared_ptr<RHMusicFetchResultsController> localList() {
        auto list = std::make_shared<RHMusicFetchResultsController>();
        list->setLocalFlag(true);
        list->setDelegate(delegate_);
        return list;
    }
    // Calls a local-mode operation; it must have completed when the call returns.
    static CallOutcome atOnce(const std::function<void(Completion<>)>& call) {
        // There is no waiting here: a count of 1 fails both for a completion that comes later and
        // for one that runs twice.
        CallOutcome outcome;
        call(outcome.completion());
        EXPECT_EQ(outcome.calls, 1) << "local mode completes before it returns";
        return outcome;
    }
    size_t requestsToService() const {
        size_t count = 0;
        for (const RecordedRequest& request : double_->service().requests()) {
            if (request.path.find("rest/v2/time") == std::string::npos) ++count;
        }
        return count;
    }
    std::shared_ptr<Tag> storeCategory(int64_t tagId, int64_t sequence) {
        auto context = AppContext::localContext();
        auto tag = *context->insertNew<Tag>(Tag::kEntityName);
        tag->setTagID(tagId);
        tag->setTagName("tag" + std::to_string(tagId));
        tag->setSequence(sequence);
        EXPECT_TRUE(context->saveToPersistentStoreAndWait().ok());
        return tag;
    }
    std::shared_ptr<Track> storeTrack(int64_t internalId, int64_t sequence, const std::vector<std::shared_ptr<Tag>>& tags) {
        auto context = AppContext::localContext();
        auto track = *context->insertNew<Track>(Track::kEntityName);
        track->setTrackInternalID(internalId);
        track->setTitle("S" + std::to_string(internalId));
        track->setSequence(sequence);
        for (const auto& tag : tags) EXPECT_TRUE(track->tagSet().addObject(tag).ok());
        EXPECT_TRUE(context->saveToPersistentStoreAndWait().ok());
        return track;
    }
    // Sorted so that the comparison does not depend on the order in which the relation yields its
    // categories; one without an id counts as -1.
    static std::vector<int64_t> categoryIds(const Track& track) {
        std::vector<int64_t> ids;
        for (const auto& tag : track.tag()) ids.push_back(tag->tagID().value_or(-1));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(SongListsTest, DeviceSongsComeTwentyAPageWithoutARequest) {
    struct Case {
        int songs;
        std::vector<size_t> rowsAfterEachCall;  // refresh, then load-mores
        std::vector<bool> hasMoreAfterEachCall;
    };
    // A refresh leaves has-more at true even when it shows only 5 rows or none; it is a load-more
    // bringing fewer than 20 that sets it to false. So 45 songs end on the third call with 5 rows,
    // while 40 need a third call that brings nothing. A further call then changes nothing and
    // reports no error.
    const Case cases[] = {
        {45, {20, 40, 45, 45}, {true, true, false, false}},
        {40, {20, 40, 40, 40}, {true, true, false, false}},
        {5, {5, 5}, {true, false}},
        {0, {0, 0}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.songs);
        installSongs(numberedSongs(c.songs));
        auto list = localList();
        delegate_->syncMirror(*list);
        for (size_t call = 0; call < c.rowsAfterEachCall.size(); ++call) {
            const CallOutcome outcome =
                call == 0 ? atOnce([&](Completion<> done) { list->refreshWithCompletion(std::move(done)); })
                          : atOnce([&](Completion<> done) { list->loadMoreWithCompletion(std::move(done)); });
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(list->fetchedObjects().size(), c.rowsAfterEachCall[call]) << "call " << call;
            EXPECT_EQ(list->hasMore(), c.hasMoreAfterEachCall[call]) << "call " << call;
        }
        // Rows in the library's order, each once.
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.rowsAfterEachCall.back(); ++i) expected.push_back(numberedSongs(c.songs)[i].title);
        EXPECT_EQ(rowTitles(*list), expected);
        delegate_->clear();
    }
    EXPECT_EQ(requestsToService(), 0u) << "local mode never asks the service";

    // The batches: a refresh deletes what was shown and inserts the first page; a load-more past
    // the end is an empty batch; one with has-more NO sends nothing.
    installSongs(numberedSongs(22));
    auto list = localList();
    delegate_->syncMirror(*list);
    atOnce([&](Completion<> done) { list->refreshWithCompletion(std::move(done)); });
    atOnce([&](Completion<> done) { list->loadMoreWithCompletion(std::move(done)); });
    delegate_->clear();
    installSongs(numberedSongs(3));
    atOnce([&](Completion<> done) { list->refreshWithCompletion(std::move(done)); });
    std::vector<std::string> batch{"will"};
    // The deletes name rows as they stood before the batch, so they run from 0 to 21 instead of
    // repeating 0, and the inserts name rows as they stand afterwards. The first number is the
    // row, the second the section.
    for (int i = 0; i < 22; ++i) batch.push_back("delete(" + std::to_string(i) + ",0)");
    for (int i = 0; i < 3; ++i) batch.push_back("insert(" + std::to_string(i) + ",0)");
    batch.push_back("did");
    EXPECT_EQ(delegate_->briefs(), batch);
    delegate_->clear();
    // The refresh has set has-more back to true, so this load-more does run, finds nothing after
    // the 3 rows and turns has-more false for the next one.
    atOnce([&](Completion<> done) { list->loadMoreWithCompletion(std::move(done)); });
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "did"}));
    delegate_->clear();
    atOnce([&](Completion<> done) { list->loadMoreWithCompletion(std::move(done)); });
    EXPECT_TRUE(delegate_->briefs().empty());

    // A copy for a second screen: its refresh and load-more are made on its source too.
    installSongs(numberedSongs(30));
    // The factory returns the base type, hence the cast. The copy is made while the list shows 3
    // rows and the library already has 30 songs, so the 20 rows found in the list below can only
    // come from the copy's refresh reaching its source.
    auto copy = std::static_pointer_cast<RHMusicFetchResultsController>(RHOnceFetchResultsController::imageFetchResultsController(list));
    EXPECT_TRUE(copy->localFlag());
    atOnce([&](Completion<> done) { copy->refreshWithCompletion(std::move(done)); });
    EXPECT_EQ(list->fetchedObjects().size(), 20u);
    atOnce([&](Completion<> done) { copy->loadMoreWithCompletion(std::move(done)); });
    EXPECT_EQ(rowTitles(*list), rowTitles(*copy));
    EXPECT_EQ(list->fetchedObjects().size(), 30u);
}

// Covers trimming, the folding of case and accents, and the three fields searched. There are 66
// songs: 40 numbered, 25 on "Blüe Skies" and one cloud item, which leaves 65 that can be listed.
TEST_F(SongListsTest, TheKeywordMatchesTitleAlbumOrArtistWithoutCaseOrAccentsOnEveryPage) {
    std::vector<MediaItem> songs = numberedSongs(40);
    // 25 songs whose album alone names the keyword, spread through the library.
    for (int i = 0; i < 25; ++i) songs.push_back({"Track " + std::to_string(100 + i), "Bl\u00fce Skies", "X", "", false});
    songs.push_back({"Cloud song", "Bl\u00fce Skies", "X", "", true});  // a cloud item is never listed
    // The 25 matches lie behind 40 songs that do not match, so filtering has to come before
    // paging: cutting pages first would leave the first page empty. The cloud song would match too
    // and make 26.
    installSongs(songs);

    auto list = localList();
    delegate_->syncMirror(*list);
    bool blockRan = false;
    // Trims the keyword, stores it, refreshes and then calls the block. Trimming takes spaces and
    // line ends off both edges, but the letters keep their case, as keyword() gives "BLUE".
    list->setKeywordAnd("  BLUE \n", [&] { blockRan = true; });
    EXPECT_TRUE(blockRan) << "local mode has refreshed when setKeywordAnd returns";
    EXPECT_EQ(list->keyword(), std::optional<std::string>("BLUE"));
    EXPECT_EQ(list->fetchedObjects().size(), 20u);
    atOnce([&](Completion<> done) { list->loadMoreWithCompletion(std::move(done)); });
    EXPECT_EQ(list->fetchedObjects().size(), 25u);
    EXPECT_FALSE(list->hasMore());
    for (const NQObject& row : list->fetchedObjects()) {
        EXPECT_EQ(row.value()["albumTitle"].stringValue(), "Bl\u00fce Skies");
        EXPECT_FALSE(row.value()["isCloudItem"].boolValue());
    }

    struct Case {
        const char* keyword;
        size_t matches;
    };
    // Song i is on album i / 10, so "album 1" finds songs 10 to 19. "song 3" finds 30 to 39 but
    // not "Song 03", because the keyword is matched as one run of characters.
    const Case cases[] = {
        {"beyonce", 14},      // the artist "Beyoncé": songs 0, 3, ... 39
        {"BEYONC\u00c9", 14},
        {"song 3", 10},       // titles "Song 30" ... "Song 39"
        {"album 1", 10},      // albums
        {"nothing like it", 0},
        {"", 65},             // every song but the cloud item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        list->setKeyword(std::string(c.keyword));
        // setKeyword is followed by an explicit refresh, unlike setKeywordAnd, which makes its
        // own. Load-mores then go on until a short page ends the list; for the empty keyword the
        // rows grow 20, 40, 60, 65.
        atOnce([&](Completion<> done) { list->refreshWithCompletion(std::move(done)); });
        while (list->hasMore()) atOnce([&](Completion<> done) { list->loadMoreWithCompletion(std::move(done)); });
        EXPECT_EQ(list->fetchedObjects().size(), c.matches);
    }
    list->setKeyword(std::string("beyonce"));
    atOnce([&](Completion<> done) { list->refreshWithCompletion(std::move(done)); });
    EXPECT_EQ(list->fetchedObjects().front().value()["artist"].stringValue(), "Beyonc\u00e9");
    EXPECT_EQ(requestsToService(), 0u);
}

TEST_F(SongListsTest, TheMusicLibrarySearchPagesByOffsetAndMarksItsRows) {
    auto search = std::make_shared<RHMusicServerSearchResultsController>();
    search->setDelegate(delegate_);
    std::vector<std::string> order;
    // The hook captures the list by reference; a captured copy of the shared pointer would make
    // the list keep itself alive. It records both the rows of the answer and the rows already
    // shown, which proves that the list is filled before it runs.
    search->setSBlock([&](const MappingResult& result) {
        order.push_back("sBlock:" + std::to_string(result.objectsForKeyPath("result").size()) + ":" +
                        std::to_string(search->fetchedObjects().size()));
    });
    search->setFBlock([&](const Error&) { order.push_back("fBlock"); });

    // The answer is scripted first, because setKeywordAnd makes the request itself. Unlike in
    // local mode the rows come later, so the test waits until both the block and the hook have
    // run.
    scriptAnswer(answerOf(SigningServiceDouble::musicEnvelope("Success", "0", libraryTracks(0, 20))), kMusicSearchPath);
    search->setKeywordAnd(" love song\n", [&] { order.push_back("block"); });
    ASSERT_TRUE(waitFor([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"block", "sBlock:20:20"})) << "the hook sees the rows in place";
    const RecordedRequest first = double_->service().requestsTo(kMusicSearchPath).back();
    EXPECT_EQ(first.param("term"), "love song");
    EXPECT_EQ(first.param("limit"), "20");
    EXPECT_EQ(first.param("offset"), "0");
    EXPECT_NE(first.header("Host").find(kOutsideHost), std::string::npos) << "the music library's client";
    ASSERT_EQ(rowTitles(*search).size(), 20u);
    for (const NQObject& row : search->fetchedObjects()) {
        auto track = row.mapped().as<Track>();
        ASSERT_TRUE(track);
        // The rows sent by libraryTrack have no source, so "mu" is put on by the list, not read
        // from the answer. No unsaved change may remain, so the marking has to be part of what is
        // saved.
        EXPECT_EQ(track->trackSource(), std::optional<std::string>("mu"));
        ASSERT_TRUE(track->album());
        EXPECT_EQ(track->album()->albumCover(), track->coverURL());
        EXPECT_FALSE(track->hasChanges()) << "saved";
    }

    // A full first page: the next asks offset 20; a row shown already is not added again.
    Value second = libraryTracks(20, 3);
    second.push_back(libraryTrack("mu5"));
    // The page brings mu20 to mu22 and repeats mu5, so 20 held rows become 23, not 24.
    scriptAnswer(answerOf(SigningServiceDouble::musicEnvelope("Success", "0", second)), kMusicSearchPath);
    EXPECT_FALSE(loadMore(*search).error);
    EXPECT_EQ(double_->service().requestsTo(kMusicSearchPath).back().param("offset"), "20");
    EXPECT_EQ(search->fetchedObjects().size(), 23u);
    EXPECT_EQ(order.size(), 2u) << "no hook on a load-more";
    // The last row is mu22, which came with the load-more, so later pages are marked as well, even
    // though no hook runs for them.
    EXPECT_EQ(search->fetchedObjects().back().mapped().as<Track>()->trackSource(), std::optional<std::string>("mu"));

    // A failed search: emptied in one batch, then the block, then the failure hook.
    delegate_->clear();
    order.clear();
    scriptAnswer(answerOf(Value{{"error", "down"}}, 500), kMusicSearchPath);
    search->setKeywordAnd("x", [&] { order.push_back("block:" + std::to_string(search->fetchedObjects().size())); });
    ASSERT_TRUE(waitFor([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"block:0", "fBlock"}));
    const std::vector<std::string> events = delegate_->briefs();
    // One "will", 23 deletes for the rows shown and one "did" make 25. Has-more stays true, so a
    // failure does not end the list.
    ASSERT_EQ(events.size(), 25u);
    EXPECT_EQ(events.front(), "will");
    EXPECT_EQ(events[1], "delete(0,0)");
    EXPECT_EQ(events.back(), "did");
    EXPECT_TRUE(search->hasMore());
}

TEST_F(SongListsTest, TheCatalogueSearchReadsResultsAndLeavesItsRowsAlone) {
    auto search = std::make_shared<RHSevenDigitalMusicFetchResultsController>();
    search->setDelegate(delegate_);
    int hooks = 0;
    search->setSBlock([&](const MappingResult&) { ++hooks; });
    Value rows = Value::array();
    for (int i = 0; i < 20; ++i) {
        rows.push_back(Value{{"trackId", "sd" + std::to_string(i)}, {"trackName", "N"}, {"source", "sd"}});
    }
    // This catalogue's rows stand under "results", not "result" as in the music library, so the
    // envelope is made without rows and the array is added to it.
    Value body = SigningServiceDouble::musicEnvelope("Success", "0");
    body.set("results", rows);
    scriptAnswer(answerOf(body), kCatalogueSearchPath);
    bool blockRan = false;
    search->setKeywordAnd("\tjazz ", [&] { blockRan = true; });
    ASSERT_TRUE(waitFor([&] { return blockRan; }));
    drain(0.05);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(search->fetchedObjects().size(), 20u);
    // "sd" comes from the rows themselves and must survive; this list does not put its own source
    // on them as the music library search does.
    EXPECT_EQ(search->fetchedObjects().front().mapped().as<Track>()->trackSource(), std::optional<std::string>("sd"));
    const RecordedRequest first = double_->service().requestsTo(kCatalogueSearchPath).back();
    EXPECT_EQ(first.param("term"), "jazz");
    EXPECT_EQ(first.param("offset"), "0");
    loadMore(*search);
    EXPECT_EQ(double_->service().requestsTo(kCatalogueSearchPath).back().param("offset"), "20");
    EXPECT_EQ(hooks, 1);
}

// Membership lives in the store, so a refresh has to edit it as well as the rows: tracks missing
// from the first page leave the category, new ones join, and a track of another category is not
// touched.
TEST_F(SongListsTest, ACategoryRefreshKeepsMembershipInStepWithItsFirstPage) {
    auto pop = storeCategory(1, 1);
    auto rock = storeCategory(2, 2);
    auto leaving = storeTrack(11, 1, {pop, rock});
    auto staying = storeTrack(12, 2, {pop});
    auto other = storeTrack(13, 3, {rock});

    auto list = std::make_shared<RHMusicServerTagFetchResultsController>();
    list->setTag(pop);
    list->setDelegate(delegate_);
    // The rows come from the store once the category is set, before any request; the track in rock
    // alone is not among them.
    EXPECT_EQ(rowTitles(*list), (std::vector<std::string>{"S11", "S12"}));
    delegate_->syncMirror(*list);
    std::vector<std::string> seenByHook;
    bool hookRan = false;
    list->setSBlock([&](const MappingResult&) {
        hookRan = true;
        seenByHook = rowTitles(*list);
    });

    // Track 12 stays, 14 is new, and 11 is missing, so 11 must leave pop. It also belongs to rock,
    // and that link must survive: the refresh cuts one membership and does not delete the track.
    Value page = Value::array({ownTrack(12, 2, "c12.jpg"), ownTrack(14, 4, "c14.jpg")});
    scriptAnswer(ownPage(page), kByTagPath);
    EXPECT_FALSE(refresh(*list).error);
    ASSERT_TRUE(waitFor([&] { return hookRan; }));
    EXPECT_EQ(seenByHook, (std::vector<std::string>{"S12", "S14"})) << "the hook runs after the rows are in place";
    EXPECT_EQ(rowTitles(*list), (std::vector<std::string>{"S12", "S14"}));
    EXPECT_EQ(categoryIds(*leaving), (std::vector<int64_t>{2})) << "only this category is left";
    EXPECT_EQ(categoryIds(*other), (std::vector<int64_t>{2}));
    EXPECT_EQ(categoryIds(*staying), (std::vector<int64_t>{1}));
    auto joined = list->fetchedObjects().back().mapped().as<Track>();
    ASSERT_TRUE(joined && joined->album());
    EXPECT_EQ(joined->album()->albumCover(), joined->coverURL());
    EXPECT_FALSE(AppContext::localContext()->hasChanges()) << "saved";
    const RecordedRequest sent = double_->service().requestsTo(kByTagPath).back();
    EXPECT_EQ(sent.param("tagId"), "1");
    EXPECT_EQ(sent.param("pageNo"), "1");
    EXPECT_EQ(sent.param("pageSize"), "20");
    EXPECT_NE(sent.header("Host").find(kOwnHost), std::string::npos);

    // A load-more's tracks join the category before the list counts its rows.
    scriptAnswer(ownPage(Value::array({ownTrack(15, 5)})), kByTagPath);
    EXPECT_FALSE(loadMore(*list).error);
    EXPECT_EQ(double_->service().requestsTo(kByTagPath).back().param("pageNo"), "2");
    EXPECT_EQ(rowTitles(*list), (std::vector<std::string>{"S12", "S14", "S15"}));
    // One row is far below the page size of 20 and still leaves has-more true; unlike the device
    // songs, this list does not take a short page for the end.
    EXPECT_TRUE(list->hasMore());

    // A failure reaches the hook after the completion.
    std::vector<std::string> order;
    list->setFBlock([&](const Error&) { order.push_back("fBlock"); });
    scriptAnswer(answerOf(ServiceDouble::envelope(false, Value(), "50000", "busy")), kByTagPath);
    list->refreshWithCompletion(Completion<>([&](Result<void> r) { order.push_back(r.ok() ? "ok" : "error"); }));
    ASSERT_TRUE(waitFor([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"error", "fBlock"}));
    // The three rows stay, whereas a failed music library search empties its list.
    EXPECT_EQ(rowTitles(*list).size(), 3u) << "a failed refresh keeps the category";
}

// The stored sequences 3, 1 and 2 give the order 2, 3, 1. The answer then names 1 and adds 4 with
// sequence 0, so 4 comes first and 2 and 3 are dropped.
TEST_F(SongListsTest, TheCategoriesListDropsTheCategoriesTheServiceNoLongerLists) {
    storeCategory(1, 3);
    storeCategory(2, 1);
    storeCategory(3, 2);
    auto list = std::make_shared<RHMusicTagsFetchResultsController>();
    list->setDelegate(delegate_);
    auto ids = [&] {
        std::vector<int64_t> out;
        for (const NQObject& row : list->fetchedObjects()) out.push_back(row.mapped().as<Tag>()->tagID().value_or(-1));
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<int64_t>{2, 3, 1})) << "by sequence";
    delegate_->syncMirror(*list);
    scriptAnswer(answerOf(ServiceDouble::envelope(true, Value::array({Value{{"tagId", 1}, {"name", "pop"}, {"sequence", 3}},
                                                                      Value{{"tagId", 4}, {"name", "new"}, {"sequence", 0}}}))),
                 kTagsPath);
    EXPECT_FALSE(refresh(*list).error);
    EXPECT_EQ(ids(), (std::vector<int64_t>{4, 1}));
    EXPECT_FALSE(AppContext::localContext()->hasChanges());
}

// Every member's requests: what each operation sends, or app error 7 with nothing sent.
TEST_F(SongListsTest, EveryMemberSendsItsRequestOrFailsUnset) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<RHFetchResultsController>()> make;
        bool refresh;
        size_t rowsHeld;      // rows put in place first (in-memory members)
        const char* path;     // nullptr: app error 7, nothing sent
        // Only the parameters named here are compared; others in the request are not looked at.
        std::vector<std::pair<std::string, std::string>> params;
        const char* host;
    };
    // Returns a maker and not a list, so each case builds its own list when its turn comes. The
    // local flag is not set, so this list asks the service.
    auto music = [](std::optional<std::string> keyword) {
        return [keyword] {
            auto list = std::make_shared<RHMusicFetchResultsController>();
            list->setKeyword(keyword);
            return std::static_pointer_cast<RHFetchResultsController>(list);
        };
    };
    auto sevenDigital = [] {
        auto list = std::make_shared<RHSevenDigitalMusicFetchResultsController>();
        list->setKeyword(std::string("k"));
        return std::static_pointer_cast<RHFetchResultsController>(list);
    };
    auto musicServer = [] {
        auto list = std::make_shared<RHMusicServerSearchResultsController>();
        list->setKeyword(std::string("k"));
        return std::static_pointer_cast<RHFetchResultsController>(list);
    };
    auto byTag = [this](bool withTag) {
        return [this, withTag] {
            auto list = std::make_shared<RHMusicServerTagFetchResultsController>();
            if (withTag) list->setTag(storeCategory(7, 1));
            return std::static_pointer_cast<RHFetchResultsController>(list);
        };
    };
    auto tags = [] { return std::static_pointer_cast<RHFetchResultsController>(std::make_shared<RHMusicTagsFetchResultsController>()); };
    auto byName = [](std::optional<std::string> name) {
        return [name] {
            auto list = std::make_shared<RHMusicServerFetchResultsController>();
            list->setTagName(name);
            return std::static_pointer_cast<RHFetchResultsController>(list);
        };
    };
    auto resTag = [] {
        auto list = std::make_shared<RHMusicResTagFetchResultsController>();
        // A tag URL alone is not enough for a request: both cases of this list expect the error,
        // for refresh and load-more.
        list->setTagURL(std::string("res/tag.json"));
        return std::static_pointer_cast<RHFetchResultsController>(list);
    };
    auto songSearch = [](std::optional<std::string> name) {
        return [name] {
            auto list = std::make_shared<RHMusicSearchFetchResultsController>();
            list->setSongName(name);
            return std::static_pointer_cast<RHFetchResultsController>(list);
        };
    };
    // Offsets count whole pages and not rows held: 16 rows at 15 a page make 2 pages, so 30; 21
    // and 41 rows at 20 a page give 40 and 60. The song search turns 20 rows into page 2, and the
    // category songs ask for page 2 even with no rows put in place.
    const Case cases[] = {
        {"outside catalogue", music("k"), true, 0, kOutsideSearchPath, {{"term", "k"}, {"limit", "15"}, {"offset", "0"}}, kOutsideHost},
        {"outside catalogue", music("k"), false, 16, kOutsideSearchPath, {{"limit", "15"}, {"offset", "30"}}, kOutsideHost},
        {"outside catalogue, no keyword", music(std::nullopt), true, 0, nullptr, {}, nullptr},
        {"outside catalogue, empty keyword", music(""), false, 3, nullptr, {}, nullptr},
        {"catalogue", sevenDigital, true, 0, kCatalogueSearchPath, {{"term", "k"}, {"limit", "20"}, {"offset", "0"}}, kOutsideHost},
        {"catalogue", sevenDigital, false, 21, kCatalogueSearchPath, {{"offset", "40"}}, kOutsideHost},
        {"music library", musicServer, false, 41, kMusicSearchPath, {{"term", "k"}, {"offset", "60"}}, kOutsideHost},
        {"category songs, no category", byTag(false), true, 0, nullptr, {}, nullptr},
        {"category songs", byTag(true), false, 0, kByTagPath, {{"tagId", "7"}, {"pageNo", "2"}, {"pageSize", "20"}}, kOwnHost},
        {"categories", tags, true, 0, kTagsPath, {}, kOwnHost},
        {"categories", tags, false, 0, nullptr, {}, nullptr},
        {"library by category name", byName("rock"), true, 0, kMusicSearchPath, {{"tag", "rock"}, {"limit", "50"}, {"offset", "0"}}, kOutsideHost},
        {"library by category name", byName("rock"), false, 0, nullptr, {}, nullptr},
        {"library by category name, none", byName(std::nullopt), true, 0, nullptr, {}, nullptr},
        {"resource category, no category", resTag, true, 0, nullptr, {}, nullptr},
        {"resource category", resTag, false, 0, nullptr, {}, nullptr},
        {"song search", songSearch("hey"), true, 0, kFindSongPath, {{"song", "hey"}, {"pageNo", "1"}, {"pageSize", "20"}}, kOwnHost},
        {"song search", songSearch("hey"), false, 20, kFindSongPath, {{"song", "hey"}, {"pageNo", "2"}}, kOwnHost},
        {"song search, no name", songSearch(std::nullopt), false, 0, nullptr, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.refresh ? " refresh" : " load-more"));
        auto list = c.make();
        if (auto once = std::dynamic_pointer_cast<RHOnceFetchResultsController>(list)) {
            NQObjectArray rows;
            // Plain numbers will do as rows, because only how many are held matters for the next
            // offset or page.
            for (size_t i = 0; i < c.rowsHeld; ++i) rows.emplace_back(Value(int64_t(i)));
            once->setOriginalData(rows);
        }
        const size_t before = requestsToService();
        const CallOutcome outcome = c.refresh ? refresh(*list) : loadMore(*list);
        if (!c.path) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), 7);
            EXPECT_EQ(requestsToService(), before) << "nothing sent";
            continue;
        }
        const auto sent = double_->service().requestsTo(c.path);
        // Compares the count over all paths but rest/v2/time, so a stray request to another path
        // would fail too, not just a second one to this path.
        ASSERT_EQ(requestsToService(), before + 1);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().method, "GET");
        for (const auto& [name, value] : c.params) EXPECT_EQ(sent.back().param(name), value) << name;
        EXPECT_NE(sent.back().header("Host").find(c.host), std::string::npos);
    }
}

}  // namespace
}  // namespace rh::test
