// Shared by the feed tests: stamped clips written once per program (every picture carries its
// frame index), a fresh home with the stores and the main loop on the virtual clock, the shared
// players dropped between tests, and small helpers to make klippets and read play counts.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/CommonSeams.h"
#include "feed/RHKlippetPlayerManager.h"
#include "feed/RHSmoothVideoLoopViewController.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Storyboard.h"
#include "store/Klippet.h"
#include "store/KlippetLoop.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreSeams.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"
#include "widgets/AppLook.h"

namespace rh::test {

// Clips of 64 x 96 at 30 fps without sound: 5 s and 1 s.
struct FeedClips {
    static const std::string& fiveSeconds() { return get().five; }
    static const std::string& oneSecond() { return get().one; }

private:
    std::string five, one;
    static FeedClips& get() {
        static FeedClips* clips = [] {
            static TempDir dir;
            auto* c = new FeedClips;
            c->five = dir.file("five.mp4");
            c->one = dir.file("one.mp4");
            for (auto [path, frames] : {std::pair{c->five, 150}, std::pair{c->one, 30}}) {
                SyntheticMovie spec;
                spec.width = 64;
                spec.height = 96;
                spec.frames = frames;
                spec.audioSeconds = 0;
                EXPECT_TRUE(writeSyntheticMovie(path, spec).ok());
            }
            return c;
        }();
        return *clips;
    }
};

// The frame index stamped into a picture (-1 when it cannot be read).
inline int frameIndexOf(const ImagePtr& image) {
    if (!image) return -1;
    const Bitmap& b = image->bitmap();
    return readFrameIndexFromLuma(b.data(), int(b.bytesPerRow()), b.width(), b.height(), 4, 1);
}

// Waits (real time) until the serial queue ran what was posted to it so far.
inline void syncQueue(SerialQueue& queue) { queue.sync([] {}); }

inline void resetFeedPlayers() {
    RHKlippetPlayerManager::resetForTesting();
    Storyboard::unregisterStoryboard(AppStoryboard::sharedStoryboard());
}

class FeedStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)FeedClips::fiveSeconds();
        RunLoop::resetMainForTesting(true);
        RHCoreDataManager::resetForTesting();
        CommonSeams::setServerURLProvider([] { return std::string("https://api.reelhop.test"); });
        resetFeedPlayers();
        RHSmoothVideoLoopViewController::registerScene();
    }
    void TearDown() override {
        resetFeedPlayers();
        RunLoop::main().runUntilIdle();
        RHCoreDataManager::resetForTesting();
        CommonSeams::resetForTesting();
        StoreSeams::resetForTesting();
        AppConfiguration::resetForTesting();
    }

    std::shared_ptr<Klippet> klippet(const std::string& bid, const std::string& source = kKlippetSourceServer) {
        auto k = Klippet::insertInManagedObjectContext(*AppContext::remoteContext());
        EXPECT_TRUE(k.ok());
        (*k)->setKlippetID(int64_t(1000 + nextId_++));
        (*k)->setBid(bid);
        (*k)->setKlippetSource(source);
        return *k;
    }
    // bid -> play count of the stored rows.
    std::map<std::string, int64_t> playCounts() {
        std::map<std::string, int64_t> out;
        auto rows = AppContext::remoteContext()->fetch<KlippetLoop>(FetchRequest(KlippetLoop::kEntityName));
        if (!rows.ok()) return out;
        for (const auto& row : *rows) out[row->klippetBID().value_or("")] += row->loopCountValue();
        return out;
    }

    TestHome home_;
    int nextId_ = 0;
};

}  // namespace rh::test
