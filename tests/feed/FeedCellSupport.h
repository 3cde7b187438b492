// The klippet cell's fixture: the loopback service double (likes, read marks, templates), the
// stores, a window on a 320 x 568 screen holding a small list of klippet cells over the
// download-ahead strategy, the virtual clock, and helpers to put first frames and videos in the
// media cache.
#pragma once

#include <filesystem>
#include <fstream>

#include "../api/ApiTestSupport.h"
#include "../shell/ShellTestSupport.h"
#include "FeedTestSupport.h"
#include "common/CachePaths.h"
#include "common/NotificationCenterAddition.h"
#include "content/QFBlobDownloadManager.h"
#include "feed/RHKlippetDownloadStrategy.h"
#include "feed/RHKlippetTableViewCell.h"
#include "lists/RHFetchResultsController.h"
#include "platform/graphics/Canvas.h"
#include "platform/foundation/AppFolders.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/render/Renderer.h"
#include "platform/ui/MarqueeLabel.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/SharedWidgets.h"
#include "widgets/TextHelpers.h"

namespace rh::test {

class FeedRowsList : public RHFetchResultsController {
public:
    // Nothing here reloads the table when this changes, so showList fills it before the list goes
    // on screen.
    NQObjectArray rows;
    NQObjectArray fetchedObjects() override { return rows; }
};

// The list side of the cells: a table of screen-high rows configured through the strategy.
class TestKlippetList : public ViewController, public TableViewDataSource, public TableViewDelegate,
                        public RHKlippetListHost {
public:
    std::shared_ptr<FeedRowsList> source = std::make_shared<FeedRowsList>();
    // Has to stay below source: members are initialised in declaration order, and the strategy is
    // built from it.
    std::shared_ptr<RHKlippetDownloadStrategy> strategy = RHKlippetDownloadStrategy::makeStrategyWithContext(source);
    std::shared_ptr<TableView> table;
    std::vector<bool> hideSongIconCalls;
    // Copied into a cell each time one is dequeued; a later change does not reach cells already
    // configured.
    bool nonfeeds = false;

    void viewDidLoad() override {
        table = std::make_shared<TableView>(view()->bounds());
        // Read once, at load: with the fixture's 320 x 568 screen each row is 568 points high.
        table->setRowHeight(Screen::mainBounds().height());
        table->registerPrototype(RHKlippetTableViewCell::kReuseIdentifier, [] { return RHKlippetTableViewCell::make(); });
        // The cast pointers share ownership with the list, so it must already be held by a shared
        // pointer, as showList does.
        auto self = std::static_pointer_cast<TestKlippetList>(shared());
        table->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
        view()->addSubview(table);
    }
    size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return source->rows.size(); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath path) override {
        auto cell = std::dynamic_pointer_cast<RHKlippetTableViewCell>(
            t.dequeueReusableCellWithIdentifier(RHKlippetTableViewCell::kReuseIdentifier, path));
        // Set before the strategy sees the cell, and on every dequeue, so a reused cell does not
        // keep an older value.
        cell->nonfeedsView = nonfeeds;
        // A row that holds something other than a klippet gives null here, and the strategy
        // receives that null.
        auto klippet = std::dynamic_pointer_cast<Klippet>(source->rows[path.row].mapped().managed);
        strategy->moveToIndexPath(path, cell, klippet);
        return cell;
    }
    void hideSongIcon(bool hide) override { hideSongIconCalls.push_back(hide); }
    // Looks in section 0 and passes on a null from the table; the view must have loaded, since
    // viewDidLoad makes the table.
    std::shared_ptr<RHKlippetTableViewCell> cell(size_t row) {
        return std::dynamic_pointer_cast<RHKlippetTableViewCell>(table->cellForRowAtIndexPath({0, row}));
    }
};

class FeedCellTest : public ApiServerTest {
protected:
    bool usesVirtualMainClock() const override { return true; }
    void SetUp() override {
        ApiServerTest::SetUp();
        (void)FeedClips::oneSecond();
        Device::setScreen(Size(320, 568), 2);
        installRenderingHooks();
        resetFeedPlayers();
        // Comes after resetFeedPlayers, which unregisters the shared storyboard.
        RHSmoothVideoLoopViewController::registerScene();
        AnalyticsKit::resetForTesting();
        QFBlobDownloadManager::resetForTesting();
        // The made-up media host stays on this machine (no name lookup leaves it): its downloads
        // fail at once unless a test points a klippet at a loopback server.
        QFBlobDownloadManager::configureSessionForTesting({}, {{"media.reelhop.test", "127.0.0.1"}});
        klippetCellStatus_.clear();
        // The notification's object carries the flag itself, not a sender. The callback captures
        // this, so TearDown removes it.
        NotificationCenter::defaultCenter().addObserver(this, "KlippetCellStatusChange", [this](const Notification& n) {
            klippetCellStatus_.push_back(n.object.boolValue());
        });
        window_ = std::make_shared<Window>();
        window_->makeKeyAndVisible();
        driver_ = std::make_unique<UITestDriver>(window_.get());
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        // The window lets go of the list first, then the fixture does; the loop then runs what is
        // still queued before the players and downloads are reset.
        if (window_) window_->setRootViewController(nullptr);
        list_.reset();
        RunLoop::main().runUntilIdle();
        resetFeedPlayers();
        QFBlobDownloadManager::resetForTesting();
        window_.reset();
        ApiServerTest::TearDown();
    }

    // Shows a list of the klippets as the window's root (or inside a tab bar).
    std::shared_ptr<TestKlippetList> showList(std::vector<std::shared_ptr<Klippet>> rows, bool inTabBar = false,
                                              bool nonfeeds = false) {
        list_ = std::make_shared<TestKlippetList>();
        list_->nonfeeds = nonfeeds;
        for (auto& k : rows) list_->source->rows.emplace_back(k);
        if (inTabBar) {
            auto tabs = std::make_shared<TabBarController>();
            // list_ still points at the inner list, so tests reach its cells the same way with or
            // without tabs.
            tabs->setViewControllers({list_});
            window_->setRootViewController(tabs);
        } else {
            window_->setRootViewController(list_);
        }
        driver_->settle();
        return list_;
    }

    // The name keeps klippets apart: "a" gives the bid "bid-a", the paths /m/a.mp4 and /f/a.jpg,
    // and the author "a_maker". The objects are inserted in the remote context but not saved here.
    std::shared_ptr<Klippet> serverKlippet(int64_t id, const std::string& name) {
        auto k = *Klippet::insertInManagedObjectContext(*AppContext::remoteContext());
        k->setKlippetID(id);
        k->setBid("bid-" + name);
        k->setKlippetSource(std::string(kKlippetSourceServer));
        k->setMovieURL("http://media.reelhop.test/m/" + name + ".mp4");
        k->setFirstFrameURL("http://media.reelhop.test/f/" + name + ".jpg");
        k->setCaption("A caption for " + name);
        k->setLikedNum(int64_t(12));
        k->setCommentsNum(int64_t(3));
        auto author = *User::insertInManagedObjectContext(*AppContext::remoteContext());
        author->setUniqueHandler(name + "_maker");
        k->setAuthor(author);
        return k;
    }
    // An absent title or artist leaves the field unset, which differs from passing an empty
    // string. The caller attaches the track to a klippet.
    std::shared_ptr<Track> song(const std::optional<std::string>& title, const std::optional<std::string>& artist) {
        auto t = *Track::insertInManagedObjectContext(*AppContext::remoteContext());
        if (title) t->setTitle(*title);
        if (artist) t->setArtist(*artist);
        return t;
    }
    // A first frame of colour bands at the klippet's first-frame cache path.
    static void cacheFirstFrame(const Klippet& k) {
        // At scale 1 the picture is 90 x 160 pixels: red for rows 0 to 79, blue for 80 to 159.
        Canvas canvas(Size(90, 160), 1);
        canvas.fillRect(Rect(0, 0, 90, 80), Color::rgb255(200, 60, 40));
        canvas.fillRect(Rect(0, 80, 90, 80), Color::rgb255(40, 90, 200));
        auto png = ImageCodec::encodePNG(*canvas.makeImage());
        // The temporary stream closes at the end of this statement, so the file is complete on
        // return.
        std::ofstream(*k.firstFrameURLCachePath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    static void cacheVideo(const Klippet& k) {
        // Without the overwrite option, a second copy to the same path would throw.
        std::filesystem::copy_file(FeedClips::oneSecond(), *k.movieURLCachePath(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    static std::vector<std::string> eventLabels(const std::string& name) {
        std::vector<std::string> out;
        // An event without a label adds an empty string, so the result's size is still the number
        // of events with that name.
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
            if (r.name == name) out.push_back(r.label.value_or(""));
        return out;
    }

    std::shared_ptr<Window> window_;
    std::unique_ptr<UITestDriver> driver_;
    std::shared_ptr<TestKlippetList> list_;
    std::vector<bool> klippetCellStatus_;
};

}  // namespace rh::test
