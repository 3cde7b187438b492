/*
 * Shows a table of songs to pick from, with an optional search bar whose hits appear in a second
 * instance of the same screen laid over the list. Loading the view prepares the header and the
 * shared preview player, lets the base class load, then builds that results child. Typing runs
 * reSearch, which trims the text, shows or hides the child and sends the keyword to the child's
 * fetch controller. A tapped row hands its track to changeScene, which checks the artist, loads
 * the audio asset and comes back to the main queue. continueHandOff then sets the song on the
 * flow's klippet and either returns to the preview screen or pushes the capture screen.
 */
#include "songs/RHSelectMusicViewController.h"

#include "api/RHClient.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "lists/RHMusicFetchResultsController.h"
#include "media/RHMusicPreviewPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Asset.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHNavigationController.h"
#include "songs/RHMusicCell.h"
#include "songs/SongLayout.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace select_music {

// Only line breaks go for my songs; catalogue keywords lose their spaces too.
std::string trimmedKeyword(const std::string& text, bool local) {
    if (!local) return trim(text);
    // Text that is empty or only line breaks gives npos here and returns early, because substr
    // with npos as its start would throw. For "\nabc\r\n" begin is 1 and end is 3, so three
    // characters, "abc", are kept; inner line breaks stay.
    size_t begin = text.find_first_not_of("\r\n");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of("\r\n");
    return text.substr(begin, end - begin + 1);
}

// Keyword searches of the results child's list, whatever its kind.
void sendKeyword(RHFetchResultsController& list, const std::string& keyword, std::function<void()> block) {
    // The casts pick the keyword call that fits the list's real type. Any other kind of list has
    // no search to run, so the block is called at once and the caller's completion work, such as
    // hiding its progress overlay, still happens.
    if (auto* local = dynamic_cast<RHMusicFetchResultsController*>(&list))
        local->setKeywordAnd(keyword, std::move(block));
    else if (auto* catalogue = dynamic_cast<RHMusicKeywordSearchResultsController*>(&list))
        catalogue->setKeywordAnd(keyword, std::move(block));
    else if (block)
        block();
}

void styleNavigationBar(ViewController& screen) {
    NavigationController* nav = screen.navigationController();
    if (!nav) return;
    auto& bar = nav->navigationBar();
    applyAppBarLook(bar);
    // A clear one-point image takes the place of the bar's shadow, so no line is drawn between the
    // bar and the search header below it.
    bar.shadowImage = Image::filledWithColor(Color::clear(), Size(1, 1));
    nav->setNavigationBarHidden(false, false);
}

}  // namespace select_music

// The screen is built in code rather than unpacked from a storyboard, so awakeFromNib is called by
// hand. setUpSearch uses this same factory for the results child.
std::shared_ptr<RHSelectMusicViewController> RHSelectMusicViewController::makeFromScene() {
    auto vc = ViewController::make<RHSelectMusicViewController>();
    vc->awakeFromNib();
    return vc;
}

RHSelectMusicViewController::RHSelectMusicViewController() = default;

RHSelectMusicViewController::~RHSelectMusicViewController() {
    // The observer's callback holds a raw this, so it must not outlive the screen. The flag is
    // still set when the screen ends without a viewWillDisappear.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
    // The rows' fetches end with the list: downloads cancelled with their partial files.
    if (isViewLoaded()) {
        // Asking view() for an unloaded view would load it in the middle of destruction, hence the
        // isViewLoaded test around this.
        if (auto table = std::dynamic_pointer_cast<TableView>(view())) {
            for (auto& cell : table->visibleCells())
                if (auto row = std::dynamic_pointer_cast<RHMusicCell>(cell)) row->clearStatus();
        }
    }
}

// Gives the base class's shared pointer as this type, so that callbacks can hold the screen
// weakly, or strongly as changeScene does while an asset loads.
std::shared_ptr<RHSelectMusicViewController> RHSelectMusicViewController::self() {
    return std::dynamic_pointer_cast<RHSelectMusicViewController>(shared());
}

// Set this before the view loads: the search bar's placeholder text and the kind of list given to
// the results child are chosen once, in viewDidLoad. Only the fetch controller attached at the
// time of the call receives the flag.
void RHSelectMusicViewController::setLocalFlag(bool local) {
    localFlag_ = local;
    if (auto list = std::dynamic_pointer_cast<RHMusicFetchResultsController>(fetchedResultsController()))
        list->setLocalFlag(local);
}

void RHSelectMusicViewController::viewDidLoad() {
    const char* shared = AppStoryboard::sharedStoryboard();
    if (Storyboard::hasScene(shared, "NoContent")) {
        // The controller is kept in a field for as long as its view serves as the placeholder; the
        // view is detached from any parent before it is handed over.
        placeHolderVC_ = Storyboard::instantiateViewControllerWithIdentifier(shared, "NoContent");
        if (placeHolderVC_) {
            auto placeholder = placeHolderVC_->view();
            placeholder->removeFromSuperview();
            setPlaceholderView(placeholder);
        }
    }
    auto table = tableView();
    table->registerPrototype("MusicCell", [] { return std::make_shared<RHMusicCell>(); });
    table->setRowHeight(RHMusicCell::kRowHeight);
    table->setBackgroundColor(Color::white());
    // The section header holds the search bar: it exists before the first rows are asked for.
    if (allowSearch) makeSearchHeader();
    // Rows may be configured by the first load itself: the player they share exists before it.
    if (!player) player = RHMusicPreviewPlayer::make();
    RHFetchResultsTableViewController::viewDidLoad();
    // The top edge at 44 leaves the height of the search header free above the placeholder.
    if (auto placeholder = placeholderView()) placeholder->setFrame(Rect(0, 44, table->bounds().size.width, 200));
    // An empty footer keeps the table from drawing separator lines for blank rows after the last
    // song.
    table->setTableFooterView(std::make_shared<View>(Rect()));
    if (allowSearch) setUpSearch();
    setUpPlaceholderBySource();
}

void RHSelectMusicViewController::makeSearchHeader() {
    searchBar_ = std::make_shared<SearchBar>(Rect(0, 0, 320, 44));
    searchBar_->setAccessibilityIdentifier("musicSearchBar");
    searchBar_->setPlaceholder(Bundle::main().localizedString(localFlag_ ? "search my song..."
                                                                         : "search song, artist, or keyword..."));
    if (auto field = searchBar_->searchField()) field->setFont(AppFont::appFontRegularWithSize(15));
    // The screen owns the bar, so the bar gets only a weak reference back; a strong one would keep
    // both alive forever.
    searchBar_->setDelegate(std::weak_ptr<SearchBarDelegate>(self()));
    searchHeader_ = std::make_shared<View>(Rect(0, 0, 320, 44));
    searchHeader_->setBackgroundColor(Color::white());
    searchHeader_->addSubview(searchBar_);
}

// Builds the results child once, from viewDidLoad. The child must have allowSearch off, since its
// own viewDidLoad would otherwise build another child, and so on without end.
void RHSelectMusicViewController::setUpSearch() {
    auto table = tableView();
    results_ = makeFromScene();
    results_->shouldInitWithPullToRefresh = true;
    results_->shouldInitWithInfiniteScroll = true;
    // The list and its hits share one player. It has to be set before the child's view loads,
    // because viewDidLoad makes a new player when it finds none.
    results_->player = player;
    if (localFlag_) {
        auto list = std::make_shared<RHMusicFetchResultsController>();
        list->setLocalFlag(true);
        results_->setFetchedResultsController(list);
    } else {
        auto list = std::make_shared<RHSevenDigitalMusicFetchResultsController>();
        list->setClient(RHClient::musicUnifiedServerClient());
        results_->setFetchedResultsController(list);
    }
    const Rect bounds = view()->bounds();
    // The first use of the child's view loads it, so the refresh flags, player and fetch
    // controller are all set above. The frame fills what the search header leaves: in a view 600
    // high, the child starts at 44 and is 556 high.
    results_->view()->setFrame(Rect(0, 44, bounds.size.width, bounds.size.height - 44));
    results_->view()->setAccessibilityIdentifier("musicSearchResults");
    addChildViewController(results_);
    view()->addSubview(results_->view());
    results_->didMoveToParentViewController(this);
    // The child stays hidden until reSearch gets a keyword that isn't empty.
    results_->view()->setHidden(true);
    table->setShowsVerticalScrollIndicator(false);
}

// For lists that fetch from a server, the placeholder is hidden until the first answer, so it
// doesn't show while songs are still loading. Success and failure end the wait the same way. Other
// lists keep the placeholder as the base class left it.
void RHSelectMusicViewController::setUpPlaceholderBySource() {
    auto list = fetchedResultsController();
    // The list keeps these blocks and the screen keeps the list, so a strong capture would form a
    // cycle. An answer that arrives after the screen has gone does nothing.
    std::weak_ptr<RHSelectMusicViewController> weak = self();
    auto showPlaceholder = [weak] {
        auto s = weak.lock();
        if (!s) return;
        if (auto placeholder = s->placeholderView()) placeholder->setHidden(false);
        s->updatePlaceholderView();
        if (s->hud_) s->hud_->hide(true);
        s->hud_ = nullptr;
    };
    if (auto search = std::dynamic_pointer_cast<RHMusicKeywordSearchResultsController>(list)) {
        if (auto placeholder = placeholderView()) placeholder->setHidden(true);
        search->setSBlock([showPlaceholder](const MappingResult&) { showPlaceholder(); });
        search->setFBlock([showPlaceholder](const Error&) { showPlaceholder(); });
    } else if (auto category = std::dynamic_pointer_cast<RHMusicServerTagFetchResultsController>(list)) {
        if (auto placeholder = placeholderView()) placeholder->setHidden(true);
        hud_ = ProgressHUD::showHUDAddedTo(*view(), true);
        category->setSBlock([showPlaceholder](const MappingResult&) { showPlaceholder(); });
        category->setFBlock([showPlaceholder](const Error&) { showPlaceholder(); });
    }
}

// Height and header view both depend on allowSearch and must agree: 44 matches the frame made in
// makeSearchHeader, and without search there is neither height nor view.
std::optional<double> RHSelectMusicViewController::tableViewHeightForHeaderInSection(TableView&, size_t) {
    return allowSearch ? 44.0 : 0.0;
}

std::shared_ptr<View> RHSelectMusicViewController::tableViewViewForHeaderInSection(TableView&, size_t) {
    return allowSearch ? searchHeader_ : nullptr;
}

// The row gets the shared player before its content. A plain value is configured as local music
// and a mapped object as a Track; an object that is neither leaves the row's content untouched,
// and a cell of another class is returned as it came.
std::shared_ptr<TableViewCell> RHSelectMusicViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                          IndexPath indexPath, const NQObject& object) {
    auto row = std::dynamic_pointer_cast<RHMusicCell>(cell);
    if (!row) return cell;
    row->setPlayer(player);
    if (object.kind() == NQObject::Kind::Value) {
        row->configureWithIndexPathLocalMusic(indexPath, object.value());
    } else if (auto track = object.mapped().as<Track>()) {
        row->configureWithIndexPathMusic(indexPath, track);
    }
    return cell;
}

// The table may have no cell for a row that is off screen, so a missing cell ends the tap. The
// song arrives through the row's callback, and the weak capture drops it if the list has closed by
// then.
void RHSelectMusicViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    auto row = std::dynamic_pointer_cast<RHMusicCell>(table.cellForRowAtIndexPath(path));
    if (!row) return;
    std::weak_ptr<RHSelectMusicViewController> weak = self();
    row->clicked([weak](std::shared_ptr<Track> song) {
        if (auto s = weak.lock()) s->changeScene(std::move(song));
    });
}

// The results child lies inside the scrolling table, so the table is pinned to its top while hits
// are showing; otherwise the child and the search bar would scroll away. Comparing the offset
// first matters, because setting it can call this method again.
void RHSelectMusicViewController::scrollViewDidScroll(ScrollView& scrollView) {
    if (allowSearch && results_ && results_->isViewLoaded() && !results_->view()->isHidden() &&
        &scrollView == tableView().get() && scrollView.contentOffset() != song_layout::topOffset(scrollView))
        scrollView.setContentOffset(song_layout::topOffset(scrollView));
}

// ---- Appearing ----

void RHSelectMusicViewController::viewWillAppear(bool animated) {
    RHFetchResultsTableViewController::viewWillAppear(animated);
    // The flag keeps the observer from being added twice if the screen appears again without
    // having disappeared.
    if (!observing_) {
        observing_ = true;
        NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationDidEnterBackgroundNotification),
                                                        [this](const Notification&) { appEnterBackground(); });
    }
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
    RHAnalyticsUtil::beginLogPageView("PickSong");
    select_music::styleNavigationBar(*this);
    song_layout::placeBelowBars(*this, *tableView());
    NavigationController* nav = navigationController();
    // A list that is alone in its navigation stack gets a close button. A pushed list gets a back
    // button the first time; when it reappears, that item is found by the middle branch and only
    // tinted. Both buttons end in back(), which chooses between dismissing and popping.
    if (nav && nav->viewControllers().size() == 1 && nav->viewControllers().front().get() == this) {
        std::weak_ptr<RHSelectMusicViewController> weak = self();
        auto close = BarButtonItem::withImage(imageNamed("close"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
            if (auto s = weak.lock()) s->back();
        });
        close->tintColor = Color::white();
        navigationItem().setLeftBarButtonItem(close);
    } else if (auto left = navigationItem().leftBarButtonItem()) {
        left->tintColor = Color::white();
    } else if (nav && nav->viewControllers().size() > 1) {
        // The back button of a pushed list, in the bar's white.
        std::weak_ptr<RHSelectMusicViewController> weak = self();
        auto backItem = BarButtonItem::withImage(imageNamed("navbar_back"), BarButtonItem::Style::Plain,
                                                 [weak](BarButtonItem&) {
                                                     if (auto s = weak.lock()) s->back();
                                                 });
        backItem->tintColor = Color::white();
        navigationItem().setLeftBarButtonItem(backItem);
    }
}

// Undoes viewWillAppear: the observer goes and the flag is cleared so the next appearance can
// register again. The player is paused and loses its play observers, but is kept for the screen's
// return.
void RHSelectMusicViewController::viewWillDisappear(bool animated) {
    RHFetchResultsTableViewController::viewWillDisappear(animated);
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
    if (player) {
        player->pause();
        player->removePlayObservers();
    }
    RHAnalyticsUtil::endLogPageView("PickSong");
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
}

// Only the play observers are dropped here; unlike viewWillDisappear, no pause is sent.
void RHSelectMusicViewController::appEnterBackground() {
    if (player) player->removePlayObservers();
}

void RHSelectMusicViewController::viewWillHide() {
    if (searchBar_) searchBar_->resignFirstResponder();
    // setUpSearch gives the child the same player, so this and the next line normally reach one
    // object. Both are checked because player can be set separately on each screen.
    if (results_ && results_->player) results_->player->pause();
    if (player) player->pause();
}

// Popping the only screen of a stack has no effect, so a list at the root dismisses the whole
// navigation controller instead.
void RHSelectMusicViewController::back() {
    NavigationController* nav = navigationController();
    if (!nav) return;
    if (nav->viewControllers().size() <= 1)
        nav->dismissViewControllerAnimated(true);
    else
        nav->popViewControllerAnimated(true);
}

// ---- Search ----

void RHSelectMusicViewController::searchBarTextDidChange(SearchBar&, const std::string&) { reSearch(); }

void RHSelectMusicViewController::searchBarSearchButtonClicked(SearchBar&) {
    tableView()->setContentOffset(song_layout::topOffset(*tableView()));
    reSearch();
}

// Runs for each change of text and for the search button. It does nothing before setUpSearch has
// built the child, or when search is off.
void RHSelectMusicViewController::reSearch() {
    if (!searchBar_ || !results_) return;
    const std::string keyword = select_music::trimmedKeyword(searchBar_->text(), localFlag_);
    if (keyword != searchBar_->text()) searchBar_->setText(keyword);
    if (results_->player) results_->player->pause();
    if (player) player->pause();
    // The last keyword survives clearing the bar. Typing "abba", emptying the field and entering
    // "abba" again shows the child with the hits it already holds, without a second request.
    const bool unchanged = lastSearchKey_ && *lastSearchKey_ == keyword;
    // An empty keyword sends no search; hiding the child uncovers the full list again.
    if (keyword.empty()) {
        results_->view()->setHidden(true);
        return;
    }
    tableView()->setContentOffset(song_layout::topOffset(*tableView()));
    results_->view()->setHidden(false);
    if (unchanged) return;
    // The overlay must be stored before sendKeyword is called: the block clears hud_, and for a
    // list without keyword search it runs immediately.
    hud_ = ProgressHUD::showHUDAddedTo(*view(), true);
    std::weak_ptr<RHSelectMusicViewController> weak = self();
    lastSearchKey_ = keyword;
    if (auto list = results_->fetchedResultsController()) {
        select_music::sendKeyword(*list, keyword, [weak] {
            auto s = weak.lock();
            if (!s) return;
            if (s->hud_) s->hud_->hide(true);
            s->hud_ = nullptr;
        });
    }
    // New hits start from the top, even if the earlier ones had been scrolled.
    results_->tableView()->setContentOffset(song_layout::topOffset(*results_->tableView()));
}

// ---- Hand-off ----

bool RHSelectMusicViewController::checkIfInBlackList(const std::string& artist) {
    return RHConfigItemViewModel::sharedInstance()->artistBlackListContains(artist);
}

void RHSelectMusicViewController::assetFailedToPrepareForPlayback(const Error& error) {
    showAlertWithTitle(error.localizedDescription(), error.userInfo()[std::string(kLocalizedFailureReasonKey)].stringValue(),
                       Bundle::main().localizedString("OK"));
}

void RHSelectMusicViewController::changeScene(std::shared_ptr<Track> song) {
    if (!song) return;
    // The artist check applies only to tracks whose source is "lc"; a track without an artist is
    // looked up as an empty name.
    if (song->trackSource() == "lc" && checkIfInBlackList(song->artist().value_or(""))) {
        const Bundle& bundle = Bundle::main();
        showAlertWithTitle(std::optional<std::string>(bundle.localizedString("Restricted Song")),
                           std::optional<std::string>(bundle.localizedString(
                               "As per request from the artist, songs from this artist cannot be uploaded to reelhop "
                               "at this moment. Please pick a different song instead.")));
        return;
    }
    // The klippet being made lives on RHNavigationController, so under any other navigation
    // controller a tap leads nowhere.
    auto* nav = dynamic_cast<RHNavigationController*>(navigationController());
    if (!nav) return;
    auto klippet = nav->klippet();
    auto asset = URLAsset::make(song->fileURLFullPath().value_or(""));
    // A strong reference, unlike in the other callbacks: the screen stays alive until the asset
    // has loaded and the result has been handled.
    auto me = self();
    // The loading thread hands the list, the song and the klippet to the main queue, so none of them
    // can end on that thread.
    asset->loadValuesAsynchronously({"tracks", "playable"}, [me, song, klippet, asset]() mutable {
        // The moves empty the loading thread's copies, which is why the outer lambda is mutable.
        // From here on, screens and the klippet are touched on the main queue only.
        mainQueue().post([me = std::move(me), song = std::move(song), klippet = std::move(klippet), asset] {
            for (const char* key : {"tracks", "playable"}) {
                // Each key is checked by itself, and the first that failed to load reports its own
                // error and ends the hand-off.
                Error error;
                if (asset->statusOfValueForKey(key, &error) == AssetKeyStatus::Failed) {
                    me->assetFailedToPrepareForPlayback(error);
                    return;
                }
            }
            // An asset can load without error and still not be playable. No error exists for that
            // case, so one is built with the description and reason that
            // assetFailedToPrepareForPlayback reads for its title and message.
            if (!asset->isPlayable()) {
                const Bundle& bundle = Bundle::main();
                Value info = Value::dictionary();
                info.set(std::string(kLocalizedDescriptionKey), bundle.localizedString("Item cannot be played"));
                info.set(std::string(kLocalizedFailureReasonKey),
                         bundle.localizedString("The assets tracks were loaded, but could not be made playable."));
                me->assetFailedToPrepareForPlayback(Error(std::string(kRHMusicPreviewPlayerErrorDomain), 0, info));
                return;
            }
            me->continueHandOff(song, klippet);
        });
    });
}

void RHSelectMusicViewController::continueHandOff(std::shared_ptr<Track> song, std::shared_ptr<Klippet> klippet) {
    // The controller is looked up again because the screen may have left its stack while the asset
    // was loading.
    auto* nav = dynamic_cast<RHNavigationController*>(navigationController());
    if (!nav) return;
    // A klippet that already has a movie only gets a new song. The user goes back to the preview
    // screen if it is in the stack; if it isn't, the song is still set and this screen stays.
    if (klippet && klippet->movieURL()) {
        klippet->setSong(song);
        for (const auto& screen : nav->viewControllers()) {
            if (dynamic_cast<RHCaptureResultPreviewViewController*>(screen.get())) {
                nav->popToViewController(screen.get(), true);
                break;
            }
        }
        return;
    }
    auto overlay = ProgressHUD::showHUDAddedTo(*view(), true);
    // An existing klippet without a movie is reused; a new one is inserted only when the flow has
    // none. If the insert fails, the overlay is removed and the user stays on the list.
    if (!klippet) {
        auto made = Klippet::insertInManagedObjectContext(*AppContext::localContext());
        if (!made.ok()) {
            RH_LOG(Error) << "song pick: cannot make the klippet: " << made.error().debugDescription();
            overlay->hide(true);
            return;
        }
        klippet = *made;
    }
    // The song is set and the klippet stored on the navigation controller before the capture
    // screen is made and pushed, so both are in place when it appears.
    klippet->setSong(song);
    nav->setKlippet(klippet);
    auto capture = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(),
                                                                       "captureViewController");
    overlay->hide(true);
    if (capture) nav->pushViewController(capture, true);
}

}  // namespace rh
