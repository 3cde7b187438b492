// The klippet factory: klippets over a chosen song (own-data, server with and without a copy),
// over a random shipped song (seeded draws), and duets through stand-ins of the media engine's
// extractor and cropper that keep its rules (own threads; no callback for an uncached video or a
// cancelled crop).
#include <atomic>
#include <set>

#include "ContentTestSupport.h"
#include "common/AppFileManager.h"
#include "common/CommonSeams.h"
#include "common/RHAudioExtraction.h"
#include "common/RHDuetCropper.h"
#include "content/RHKlippetFactory.h"
#include "content/RHShippedSongs.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/FileManager.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "store/User.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

// The media engine's extractor rules: with a video, the target is replaced (a copy of the video
// stands for its audio) and the completion runs on the extractor's queue; without one, the wait
// alert and no completion.
class FactoryExtractorStandIn final : public RHAudioExtraction {
public:
    explicit FactoryExtractorStandIn(SerialQueue& queue) : queue_(queue) {}
    void processExtractionFromVideoPath(const std::string& video, const std::string& target,
                                        std::function<void()> completion) override {
        // Checked on the caller's thread before anything is queued. The completion is dropped
        // here, so a duet over an uncached video neither completes nor fails.
        if (!FileManager::fileExists(video)) {
            CommonSeams::showAlert("Please Wait...", "You can start your action once this klippet is fully downloaded.",
                                   {"OK"});
            return;
        }
        queue_.post([video, target, completion] {
            (void)FileManager::removeItem(target);
            // copy_file reports an error when the target already exists, so the removal has to
            // come first.
            std::filesystem::copy_file(video, target);
            completion();
        });
    }

private:
    SerialQueue& queue_;
};

// "<UUID>.m4a" with an upper-case version-4 style UUID.
bool isUuidM4aName(const std::string& name) {
    // The length test comes first: exactly 36 + 4 = 40 characters keeps substr(36) from throwing
    // and the loop within bounds.
    if (name.size() != 36 + 4 || name.substr(36) != ".m4a") return false;
    for (size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

enum class CropOutcome { Completes, Fails, Cancelled };

// Counts each request on the calling thread before queueing the answer, so a crop that ends as
// cancelled still counts as asked for.
class CropperStandIn final : public RHDuetCropper {
public:
    CropperStandIn(SerialQueue& queue, std::atomic<CropOutcome>& outcome, std::atomic<int>& calls)
        : queue_(queue), outcome_(outcome), calls_(calls) {}
    void duetCropVideoA(const std::string& video, PathBlock complete, PathBlock failure) override {
        ++calls_;
        const std::string output = AppFileManager::privateDataPath() + "/duet_crop_cache_tmp.mp4";
        // The outcome is read when the block runs, not when the crop is asked for. The block
        // captures `this`, so the cropper must live until its queue is drained.
        queue_.post([this, complete, failure, output] {
            switch (outcome_.load()) {
                case CropOutcome::Completes: complete(output); break;
                case CropOutcome::Fails: failure(output); break;
                case CropOutcome::Cancelled: break;
            }
        });
    }

private:
    SerialQueue& queue_;
    std::atomic<CropOutcome>& outcome_;
    std::atomic<int>& calls_;
};

class RHKlippetFactoryTest : public TestHomeTest {
protected:
    void SetUp() override {
        RHCoreDataManager::resetForTesting();
        CommonSeams::resetForTesting();
        RHAudioExtraction::setMaker([this] { return std::make_shared<FactoryExtractorStandIn>(extractorQueue_); });
        RHDuetCropper::setShared(std::make_shared<CropperStandIn>(cropperQueue_, outcome_, crops_));
    }
    void TearDown() override {
        // The queues are drained before anything is reset. An extraction asks for its crop from
        // the extractor's queue, so that queue goes first; draining the cropper first could miss a
        // crop posted afterwards.
        extractorQueue_.sync([] {});
        cropperQueue_.sync([] {});
        // The seeded source captures locals of its test by reference and must not outlive that
        // test.
        RHKlippetFactory::setRandomSource(nullptr);
        RHDuetCropper::resetForTesting();
        RHAudioExtraction::resetForTesting();
        CommonSeams::resetForTesting();
        RHCoreDataManager::resetForTesting();
    }

    // The context decides whether the row is own data or a server row. Nothing is saved here; a
    // test that needs it stored saves it.
    template <class T>
    std::shared_ptr<T> insert(const std::shared_ptr<ManagedObjectContext>& context) {
        auto made = T::insertInManagedObjectContext(*context);
        EXPECT_TRUE(made.ok());
        return *made;
    }

    // A server klippet by `handle` (none when nullopt) whose video is cached when `cached`.
    std::shared_ptr<Klippet> answeredKlippet(std::optional<std::string> handle, bool cached) {
        auto remote = AppContext::remoteContext();
        auto author = insert<User>(remote);
        author->setUserID(77);
        author->setUniqueHandler(std::move(handle));
        auto song = insert<Track>(remote);
        song->setTrackID("mu-901");
        song->setTitle("Answered Song");
        song->setTrackInternalID(901);
        auto klippet = insert<Klippet>(remote);
        klippet->setKlippetID(501);
        klippet->setKlippetSource(std::string(kKlippetSourceServer));
        klippet->setMovieURL(std::string("https://cdn.reelhop.example/v/501.mp4"));
        klippet->setAuthor(author);
        klippet->setSong(song);
        EXPECT_TRUE(remote->saveToPersistentStoreAndWait().ok());
        // Each call uses klippet 501 and the same address, so a file left by an earlier case could
        // pass for a cached video. Removing a file that is not there is no error.
        if (cached) writeFile(*klippet->movieURLCachePath(), "answered klippet video");
        else std::filesystem::remove(*klippet->movieURLCachePath());
        return klippet;
    }

    // Shared with both callbacks, so one that runs after duet() has returned still writes to live
    // memory. Once set, offMain stays set.
    struct DuetOutcome {
        std::vector<std::shared_ptr<Klippet>> completed;
        std::vector<std::optional<Error>> failed;
        bool offMain = false;
    };
    std::shared_ptr<DuetOutcome> duet(const std::shared_ptr<Klippet>& answered) {
        auto outcome = std::make_shared<DuetOutcome>();
        RHKlippetFactory::produceDuetKlippetWithKlippet(
            answered,
            [outcome](const std::shared_ptr<Klippet>& k) {
                if (!isMainThread()) outcome->offMain = true;
                outcome->completed.push_back(k);
            },
            [outcome](const std::optional<Error>& e) {
                if (!isMainThread()) outcome->offMain = true;
                outcome->failed.push_back(e);
            });
        // The extraction runs on its queue and asks for the crop from there; the crop answers on
        // its own queue, which hops to the main queue.
        extractorQueue_.sync([] {});
        cropperQueue_.sync([] {});
        // The condition is never true, so the loop turns for the full 0.05 s: time for the blocks
        // hopped to the main queue and for a second, unwanted call.
        RunLoop::main().runUntil([] { return false; }, 0.05);
        return outcome;
    }

    size_t ownKlippetCount() {
        auto all = AppContext::localContext()->fetch<Klippet>(FetchRequest(Klippet::kEntityName));
        return all.ok() ? all->size() : 0;
    }

    // Members are destroyed in reverse order, so the atomics go before the queues; the drain in
    // TearDown keeps a queued block from touching them after that.
    SerialQueue extractorQueue_{"factory.extractor"};
    SerialQueue cropperQueue_{"factory.cropper"};
    std::atomic<CropOutcome> outcome_{CropOutcome::Completes};
    std::atomic<int> crops_{0};
};

TEST_F(RHKlippetFactoryTest, KlippetOverAChosenTrackUsesOrCopiesTheTrack) {
    auto local = AppContext::localContext();
    auto remote = AppContext::remoteContext();

    // An own-data track of this thread is used as is.
    auto own = insert<Track>(local);
    own->setTrackID("lc-1");
    auto k1 = RHKlippetFactory::produceLocalKlippetWithTrack(own, 42);
    ASSERT_TRUE(k1);
    EXPECT_EQ(k1->song(), own);
    EXPECT_EQ(k1->remixFrom(), 42);
    EXPECT_EQ(k1->managedObjectContext(), local);
    // No pending changes means the factory has saved the klippet itself.
    EXPECT_FALSE(local->hasChanges());

    // A server track whose own-data copy exists reuses it and keeps its file.
    auto copy = insert<Track>(local);
    // The internal ID 300 ties the two rows together. Their file names differ ("kept.m4a" against
    // "other.m4a"), so the checks below can tell reuse from an overwrite.
    copy->setTrackInternalID(300);
    copy->setFileURL(std::string("kept.m4a"));
    auto server = insert<Track>(remote);
    server->setTrackInternalID(300);
    server->setPreviewURL(std::string("https://music.reelhop.example/p/other.m4a"));
    auto k2 = RHKlippetFactory::produceLocalKlippetWithTrack(server, std::nullopt);
    ASSERT_TRUE(k2);
    EXPECT_EQ(k2->song(), copy);
    EXPECT_EQ(copy->fileURL(), "kept.m4a");
    EXPECT_EQ(k2->remixFrom(), std::nullopt);

    // Without a copy: a new one, named as the download manager saves the preview (no query).
    auto fresh = insert<Track>(remote);
    fresh->setTrackInternalID(301);
    fresh->setTitle("Fresh");
    // The file name is the last path part without the query and with its escapes decoded:
    // "song%20one.m4a?sig=abc&exp=1" gives "song one.m4a".
    fresh->setPreviewURL(std::string("https://music.reelhop.example/p/song%20one.m4a?sig=abc&exp=1"));
    auto k3 = RHKlippetFactory::produceLocalKlippetWithTrack(fresh, std::nullopt);
    ASSERT_TRUE(k3 && k3->song());
    EXPECT_NE(k3->song(), fresh);
    EXPECT_EQ(k3->song()->managedObjectContext(), local);
    EXPECT_EQ(k3->song()->title(), "Fresh");
    EXPECT_EQ(k3->song()->trackInternalID(), 301);
    EXPECT_EQ(k3->song()->fileURL(), "song one.m4a");
    EXPECT_EQ(k3->song()->fileURLFullPath(), AppFileManager::cachePath() + "/song one.m4a");
    EXPECT_FALSE(local->hasChanges());
    EXPECT_EQ(ownKlippetCount(), 3u);
}

TEST_F(RHKlippetFactoryTest, SeededRandomDrawsReachEveryShippedSong) {
    uint32_t next = 0;
    // Consecutive numbers, then the largest ones, which must still land among the thirteen.
    std::vector<uint32_t> draws;
    // The numbers 0 to 12 come first. Read as signed 32-bit values the last two would be -1 and
    // -2, so an index taken from them would leave the range.
    for (uint32_t i = 0; i < 13; ++i) draws.push_back(i);
    draws.push_back(UINT32_MAX);
    draws.push_back(UINT32_MAX - 1);
    // The modulo starts the list over if more than its 15 numbers are drawn, instead of reading
    // past the end.
    RHKlippetFactory::setRandomSource([&] { return draws[next++ % draws.size()]; });
    std::set<std::string> seen;
    for (size_t i = 0; i < draws.size(); ++i) {
        auto k = RHKlippetFactory::produceRandomKlippet();
        ASSERT_TRUE(k && k->song());
        EXPECT_EQ(k->startTime(), 0.0);
        seen.insert(k->song()->trackID().value_or(""));
    }
    std::set<std::string> expected;
    for (int n = RHShippedSongs::kFirst; n <= RHShippedSongs::kLast; ++n)
        expected.insert(RHShippedSongs::kTrackIDPrefix + std::to_string(n));
    // Equal sets catch both a song that is never reached and an ID outside kFirst to kLast.
    EXPECT_EQ(seen, expected);
}

TEST_F(RHKlippetFactoryTest, DuetCopiesTheAnsweredKlippetOnTheMainThread) {
    struct Case {
        std::optional<std::string> handle;
        std::string caption;
    };
    // A missing handle and an empty one both give "nobody". The space that ends the caption is
    // expected too.
    const Case cases[] = {
        {"maria", "#duet with @maria "},
        {std::nullopt, "#duet with @nobody "},
        {"", "#duet with @nobody "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        auto answered = answeredKlippet(c.handle, true);
        auto outcome = duet(answered);
        ASSERT_EQ(outcome->completed.size(), 1u);
        EXPECT_TRUE(outcome->failed.empty());
        EXPECT_FALSE(outcome->offMain);
        auto k = outcome->completed.front();
        EXPECT_EQ(k->managedObjectContext(), AppContext::localContext());
        EXPECT_EQ(k->caption(), c.caption);
        EXPECT_EQ(k->duetFromKlippetId(), 501);
        EXPECT_EQ(k->duetFromUserId(), 77);
        EXPECT_EQ(k->isDuet(), true);
        auto song = k->song();
        ASSERT_TRUE(song);
        // The duet gets its own song row: title and internal ID are copied, but the file name is
        // new, since the sound comes from the answered video.
        EXPECT_NE(song, answered->song());
        EXPECT_EQ(song->title(), "Answered Song");
        EXPECT_EQ(song->trackInternalID(), 901);
        const std::string name = song->fileURL().value_or("");
        EXPECT_TRUE(isUuidM4aName(name)) << name;
        EXPECT_EQ(readAll(AppFileManager::cachePath() + "/" + name), "answered klippet video");
        EXPECT_FALSE(AppContext::localContext()->hasChanges());
    }
}

TEST_F(RHKlippetFactoryTest, DuetWithoutACompletedCropMakesNoKlippet) {
    struct Case {
        const char* name;
        bool cached;
        CropOutcome crop;
        size_t failures;  // failure blocks called (never a completion)
        int crops;        // crops asked for
    };
    const Case cases[] = {
        {"crop fails: failure with no error", true, CropOutcome::Fails, 1, 1},
        {"crop cancelled: neither block", true, CropOutcome::Cancelled, 0, 1},
        {"video not cached: the extractor never answers", false, CropOutcome::Completes, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through all cases, so the counter starts over each time. duet() has
        // drained both queues by then, so no earlier crop can still add to it.
        crops_ = 0;
        outcome_ = c.crop;
        const size_t before = ownKlippetCount();
        auto outcome = duet(answeredKlippet("maria", c.cached));
        EXPECT_TRUE(outcome->completed.empty());
        ASSERT_EQ(outcome->failed.size(), c.failures);
        // The cropper's failure hands over a path, not an error, and the factory passes on an
        // empty optional.
        for (const auto& e : outcome->failed) EXPECT_FALSE(e.has_value());
        EXPECT_FALSE(outcome->offMain);
        EXPECT_EQ(crops_.load(), c.crops);
        EXPECT_EQ(ownKlippetCount(), before);
    }
}

}  // namespace
}  // namespace rh::test
