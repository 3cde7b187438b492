// Fix-ups of older entity-store contents, and the local look-up of configuration items.
#include "store/RHDataMigrationUtil.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "store/ConfigItem.h"
#include "store/Feeds.h"
#include "store/Klippet.h"
#include "store/StoreTestSupport.h"
#include "store/Track.h"
#include "store/User.h"

namespace rh {
namespace {

// A session whose own row of the own-data store the test provides.
struct OwnRowSession : StoreSessionSource {
    // Set by the test after the session is made. The migration takes no arguments, so this row
    // reaches it through the session source and becomes the author of klippets that have none.
    std::shared_ptr<User> own;
    std::optional<std::string> currentUserId() const override { return "42"; }
    std::shared_ptr<User> userLocalData() const override { return own; }
};

class RHDataMigrationUtilTest : public test::StoreTest {
protected:
    template <class T>
    std::vector<std::shared_ptr<T>> all(ManagedObjectContext& context) {
        // A failed fetch is recorded as a test failure and answered with an empty list, so callers
        // can loop over the result without touching the value of a failed fetch.
        auto rows = context.fetch<T>(FetchRequest(T::kEntityName));
        EXPECT_TRUE(rows.ok());
        return rows.ok() ? rows.value() : std::vector<std::shared_ptr<T>>{};
    }
};

// The expected values follow from adding 65536 and keeping the low 32 bits as a signed number. So
// -1 gives 65535, and -70000 gives -4464, which is still negative. 2147483647 passes the 32-bit
// limit and wraps to -2147418113. INT64_MIN has only zeros in its low 32 bits, which leaves 65536.
TEST_F(RHDataMigrationUtilTest, FixKlippetIDWrapsInThirtyTwoBits) {
    struct Case {
        int64_t in, out;
    } cases[] = {
        {-1, 65535},           {-65536, 0},          {-70000, -4464},
        {-4294901760, 131072}, {2147483647, -2147418113}, {INT64_MIN, 65536},
    };
    for (const auto& c : cases) EXPECT_EQ(RHDataMigrationUtil::fixKlippetID(c.in), c.out) << c.in;
}

// Runs the whole upgrade over one store: track sources are renamed, klippets marked mine get a
// source and an author where they lack them, and the other klippets are deleted.
TEST_F(RHDataMigrationUtilTest, UpgradeToSocialDataKeepsOwnKlippetsAndRenamesTrackSources) {
    auto session = std::make_shared<OwnRowSession>();
    session->own = insert<User>(*local());
    session->own->setNickName(std::string("Me"));
    // Has to be in place before the upgrade runs, because the own user's row is looked up through
    // it.
    StoreSeams::setSessionSource(session);

    // Four old source names map to short codes. A name outside that set and a missing name must
    // both come through unchanged.
    struct TrackCase {
        std::optional<std::string> before, after;
    } tracks[] = {{"RHLocal", "lc"}, {"RHPredefined", "em"}, {"RHServer", "mu"},
                  {"RHThirdParty", "it"}, {"xx", "xx"},      {std::nullopt, std::nullopt}};
    for (const auto& t : tracks) {
        auto track = insert<Track>(*local());
        // The track id keeps a copy of the old source, since the source itself is overwritten and
        // could no longer tell which case a row came from. The row without a source is tagged
        // "none".
        track->setTrackID(t.before.value_or("none"));
        track->setTrackSource(t.before);
    }
    auto other = insert<User>(*local());
    auto mineBare = insert<Klippet>(*local());
    mineBare->setMineValue(true);
    mineBare->setCaption(std::string("bare"));
    auto mineFilled = insert<Klippet>(*local());
    mineFilled->setMineValue(true);
    mineFilled->setCaption(std::string("filled"));
    // With source and author already set, this klippet shows that the upgrade fills gaps only and
    // overwrites nothing.
    mineFilled->setKlippetSource(std::string("RHServer"));
    mineFilled->setAuthor(other);
    auto notMine = insert<Klippet>(*local());
    notMine->setMineValue(false);
    // The mine flag is left unassigned here, unlike the explicit false above; both klippets count
    // as not mine and are removed.
    auto unset = insert<Klippet>(*local());
    (void)unset;
    // Saving first means the upgrade starts from stored rows, and the hasChanges check at the end
    // then speaks only of what the upgrade itself left pending.
    ASSERT_TRUE(local()->saveToPersistentStoreAndWait().ok());

    ASSERT_TRUE(RHDataMigrationUtil::upgradeToSocialData().ok());
    for (const auto& track : all<Track>(*local())) {
        bool matched = false;
        for (const auto& t : tracks) {
            if (track->trackID() == t.before.value_or("none")) {
                EXPECT_EQ(track->trackSource(), t.after) << *track->trackID();
                matched = true;
            }
        }
        // Without this a row whose id fits no case would pass unchecked, as the inner loop would
        // simply compare nothing.
        EXPECT_TRUE(matched);
    }
    auto klippets = all<Klippet>(*local());
    ASSERT_EQ(klippets.size(), 2u);  // the klippets not marked mine are gone
    for (const auto& k : klippets) {
        if (k->caption() == "bare") {
            EXPECT_EQ(k->klippetSource(), "RHLocal");
            EXPECT_EQ(k->author(), session->own);
        } else {
            EXPECT_EQ(k->klippetSource(), "RHServer");
            EXPECT_EQ(k->author(), other);
        }
    }
    EXPECT_FALSE(local()->hasChanges());
}

// The two stores are treated differently. A negative klippet id is repaired in the remote store,
// but in the own-data store the klippet is deleted; a negative remix reference is repaired in
// both.
TEST_F(RHDataMigrationUtilTest, NegativeIdsAreFixedOrDroppedAndTheSongNameMended) {
    auto remoteNegative = insert<Klippet>(*remote());
    remoteNegative->setKlippetIDValue(-1);
    remoteNegative->setRemixFromValue(-70000);
    auto remoteFine = insert<Klippet>(*remote());
    remoteFine->setKlippetIDValue(5);
    remoteFine->setRemixFromValue(3);
    auto feed = insert<Feeds>(*remote());
    // The edge of the repair: -65536 + 65536 is exactly 0.
    feed->setKlippetIDValue(-65536);
    auto localNegative = insert<Klippet>(*local());
    localNegative->setKlippetIDValue(-2);
    auto localRemix = insert<Klippet>(*local());
    localRemix->setKlippetIDValue(7);
    localRemix->setRemixFromValue(-1);
    auto wrongSong = insert<Track>(*local());
    // The song fix picks its row by this track id; the neighbour ending in 22 shows that other
    // predefined songs keep their file.
    wrongSong->setTrackID(std::string("RHPredefined_21"));
    wrongSong->setFileURL(std::string("old.m4a"));
    auto otherSong = insert<Track>(*local());
    otherSong->setTrackID(std::string("RHPredefined_22"));
    otherSong->setFileURL(std::string("keep.m4a"));
    ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());
    ASSERT_TRUE(local()->saveToPersistentStoreAndWait().ok());

    ASSERT_TRUE(RHDataMigrationUtil::fixNegativeKlippetID().ok());
    ASSERT_TRUE(RHDataMigrationUtil::fixWrongSongName().ok());
    EXPECT_EQ(remoteNegative->klippetIDValue(), 65535);
    EXPECT_EQ(remoteNegative->remixFromValue(), -4464);
    EXPECT_EQ(remoteFine->klippetIDValue(), 5);
    EXPECT_EQ(remoteFine->remixFromValue(), 3);
    EXPECT_EQ(feed->klippetIDValue(), 0);
    // Fetched anew because the klippet with id -2 should be gone. The one left has a valid id of
    // its own, and its remix reference went from -1 to 65535.
    auto localKlippets = all<Klippet>(*local());
    ASSERT_EQ(localKlippets.size(), 1u);
    EXPECT_EQ(localKlippets[0]->klippetIDValue(), 7);
    EXPECT_EQ(localKlippets[0]->remixFromValue(), 65535);
    EXPECT_EQ(wrongSong->fileURL(), "m15_good_see_ya.m4a");
    EXPECT_EQ(otherSong->fileURL(), "keep.m4a");
    EXPECT_FALSE(remote()->hasChanges());
    EXPECT_FALSE(local()->hasChanges());
}

// The look-up answers in two ways at once, by its return value and by one of two blocks, and the
// test checks that both agree and that the other block stays silent.
TEST_F(RHDataMigrationUtilTest, ConfigItemLocalLookUpAnswersTheItemOrTheNotFoundError) {
    // The row is put into remote(), and that is where the look-up called local finds it.
    auto item = insert<ConfigItem>(*remote());
    item->setItemKey(std::string("topSong"));
    item->setContent(std::string("[]"));
    ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());

    std::shared_ptr<ConfigItem> given;
    int failures = 0;
    auto found = ConfigItem::getByItemKeyLocal(
        "topSong", [&given](const std::shared_ptr<ConfigItem>& i) { given = i; }, [&failures](const Error&) { ++failures; });
    EXPECT_EQ(found, item);
    EXPECT_EQ(given, item);
    EXPECT_EQ(failures, 0);

    std::optional<Error> error;
    bool succeeded = false;
    auto missing = ConfigItem::getByItemKeyLocal(
        "banners", [&succeeded](const std::shared_ptr<ConfigItem>&) { succeeded = true; },
        [&error](const Error& e) { error = e; });
    EXPECT_EQ(missing, nullptr);
    EXPECT_FALSE(succeeded);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "ConfigItem not found");
    EXPECT_EQ(error->code(), 6);
    // The key that was asked for travels in the error, so a caller can tell which item was absent.
    EXPECT_EQ(error->userInfo(), (Value{{"itemKey", Value("banners")}}));
    EXPECT_EQ(ConfigItem::getByItemKeyLocal("banners"), nullptr);  // no blocks
}

}  // namespace
}  // namespace rh
