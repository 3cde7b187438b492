#include "discover/RHDiscoveryHeaderViewController.h"

#include "discover/DiscoverLook.h"
#include "discover/RHDiscoverBannerRules.h"
#include "discover/RHDiscoveryViewController.h"
#include "discover/RHVideoSimplePlayViewController.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/base/Log.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHConfigItemViewModel.h"
#include "store/RHOConfigItem.h"
#include "store/RHOUser.h"
#include "widgets/AppLook.h"

namespace rh {

namespace look = discover_look;

namespace banner_header_detail {

template <class T>
std::vector<std::shared_ptr<const T>> typedRows(const RHConfigItemViewModel::Rows& rows) {
    std::vector<std::shared_ptr<const T>> out;
    if (!rows) return out;
    for (const auto& row : *rows)
        if (auto typed = std::dynamic_pointer_cast<const T>(row)) out.push_back(typed);
    return out;
}

std::shared_ptr<ImageView> roundPicture(const std::string& id, ImagePtr placeholder) {
    auto view = std::make_shared<ImageView>(std::move(placeholder));
    view->setContentMode(ContentMode::ScaleAspectFill);
    view->setClipsToBounds(true);
    view->setAccessibilityIdentifier(id);
    return view;
}

}  // namespace banner_header_detail

using banner_header_detail::roundPicture;
using banner_header_detail::typedRows;

RHDiscoveryHeaderViewController::~RHDiscoveryHeaderViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<RHDiscoveryHeaderViewController> RHDiscoveryHeaderViewController::makeFromScene() {
    auto screen = ViewController::make<RHDiscoveryHeaderViewController>();
    addDiscoverChartSegues(*screen);
    return screen;
}

void RHDiscoveryHeaderViewController::buildViews() {
    View& root = *view();
    root.setBackgroundColor(Color::black());
    root.setClipsToBounds(true);
    playerWrapper = std::make_shared<View>();
    playerWrapper->setBackgroundColor(Color::black());
    playerWrapper->setClipsToBounds(true);
    playerWrapper->setAccessibilityIdentifier("playerWrapper");
    root.addSubview(playerWrapper);

    lblTagName = std::make_shared<Label>();
    lblTagName->setTextColor(Color::white());
    lblTagName->setAccessibilityIdentifier("lblTagName");
    root.addSubview(lblTagName);
    imgInContest = std::make_shared<ImageView>(imageNamed("contest_mark"));
    imgInContest->setHidden(true);
    imgInContest->setAccessibilityIdentifier("imgInContest");
    root.addSubview(imgInContest);

    std::weak_ptr<RHDiscoveryHeaderViewController> weak =
        std::static_pointer_cast<RHDiscoveryHeaderViewController>(shared());
    tagDetailButton = std::make_shared<Button>();
    tagDetailButton->setAccessibilityIdentifier("tagDetailButton");
    tagDetailButton->setTitleColor(Color::white(), ControlStates::Normal);
    tagDetailButton->addAction(
        "contestTapped",
        [weak](Control&) {
            if (auto self = weak.lock()) self->contestTapped();
        },
        ControlEvent::TouchUpInside);
    root.addSubview(tagDetailButton);

    buttonContainer = std::make_shared<View>();
    buttonContainer->setBackgroundColor(Color::rgb255(34, 34, 34));
    root.addSubview(buttonContainer);
    popularButton = std::make_shared<Button>();
    popularButton->setAccessibilityIdentifier("popularNowButton");
    popularButton->setImage(imageNamed("popular"), ControlStates::Normal);
    popularButton->addAction(
        "popularNowTapped",
        [weak](Control&) {
            if (auto self = weak.lock()) self->popularNowTapped();
        },
        ControlEvent::TouchUpInside);
    buttonContainer->addSubview(popularButton);

    topSongImg = roundPicture("topSongImg", Placeholder::defaultAlbumCover());
    topUserImg1 = roundPicture("topUserImg1", Placeholder::avatarPlaceholderImage());
    topUserImg2 = roundPicture("topUserImg2", Placeholder::avatarPlaceholderImage());
    topUserImg3 = roundPicture("topUserImg3", Placeholder::avatarPlaceholderImage());
    for (const auto& picture : {topSongImg, topUserImg1, topUserImg2, topUserImg3}) buttonContainer->addSubview(picture);
    entries_ = {chartEntry(topSongImg, "topSong"), chartEntry(topUserImg1, "topUser")};
}

std::shared_ptr<View> RHDiscoveryHeaderViewController::chartEntry(const std::shared_ptr<View>& picture,
                                                                  const std::string& segue) {
    auto entry = std::make_shared<Button>();
    entry->setAccessibilityIdentifier(segue + "Entry");
    std::weak_ptr<RHDiscoveryHeaderViewController> weak =
        std::static_pointer_cast<RHDiscoveryHeaderViewController>(shared());
    entry->addAction(
        segue,
        [weak, segue](Control&) {
            if (auto self = weak.lock()) self->performSegueWithIdentifier(segue);
        },
        ControlEvent::TouchUpInside);
    buttonContainer->addSubview(entry);
    return entry;
}

void RHDiscoveryHeaderViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    buildViews();
    tagDetailButton->layer().setBorderColor(Color::white());
    tagDetailButton->layer().setBorderWidth(look::kBannerDetailsBorder);
    tagDetailButton->setTitle(Bundle::main().localizedString("details"), ControlStates::Normal);
    buttonContainer->setClipsToBounds(true);
    buttonContainer->layer().setCornerRadius(look::kChartButtonsCornerRadius);

    std::weak_ptr<RHDiscoveryHeaderViewController> weak =
        std::static_pointer_cast<RHDiscoveryHeaderViewController>(shared());
    auto model = RHConfigItemViewModel::sharedInstance();
    // The stored banners and users are read into the view model first, so their current value is
    // what the database holds.
    (void)model->configBanners();
    (void)model->topUsers();
    bannersWatch_ = model->configBannersObservable().value().subscribe([weak](const RHConfigItemViewModel::Rows& rows) {
        if (auto self = weak.lock()) self->setUpBanner(typedRows<RHOBanner>(rows));
    });
    songsWatch_ = model->topSongListObservable().value().subscribe([weak](const RHConfigItemViewModel::Rows& rows) {
        if (auto self = weak.lock()) self->setUpTopSong(typedRows<RHOTopSong>(rows));
    });
    usersWatch_ = model->topUsersObservable().value().subscribe([weak](const RHConfigItemViewModel::Rows& rows) {
        if (auto self = weak.lock()) self->setUpTopUser(typedRows<RHOUser>(rows));
    });
    refreshData();
    NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationWillEnterForegroundNotification),
                                                    [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->refreshData();
                                                    });
}

void RHDiscoveryHeaderViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    const double w = view()->bounds().width();
    playerWrapper->setFrame(Rect(0, 0, w, look::kBannerPlayerHeight));
    if (player_ && player_->isViewLoaded()) {
        View& pv = *player_->view();
        pv.setFrame(Rect(0, 0, w, look::kBannerPlayerHeight));
        pv.setCenter(Point{Device::screenSize().width / 2, look::kBannerPlayerCentreY});
    }
    const double y = look::kBannerPlayerHeight - 44;
    lblTagName->setFrame(Rect(15, y, w - 130, 36));
    imgInContest->setFrame(Rect(w - 150, y + 8, 20, 20));
    tagDetailButton->setFrame(Rect(w - 95, y + 4, 80, 28));
    buttonContainer->setFrame(Rect(10, look::kBannerPlayerHeight + 10, w - 20, 80));
    const double side = 60;
    popularButton->setFrame(Rect(10, 10, side, side));
    topSongImg->setFrame(Rect(80, 10, side, side));
    topUserImg1->setFrame(Rect(150, 10, side, side));
    topUserImg2->setFrame(Rect(150 + side + 4, 20, 40, 40));
    topUserImg3->setFrame(Rect(150 + side + 48, 20, 40, 40));
    entries_[0]->setFrame(topSongImg->frame());
    entries_[1]->setFrame(Rect(150, 10, w - 20 - 150, side));
}

void RHDiscoveryHeaderViewController::refreshData() {
    auto model = RHConfigItemViewModel::sharedInstance();
    model->fetchConfigBannersFromServerWithCache(true);
    model->fetchTopUserFromServerWithCache(true);
    model->fetchTopSongFromServerWithCache(true);
}

void RHDiscoveryHeaderViewController::setUpTopSong(const std::vector<std::shared_ptr<const RHOTopSong>>& songs) {
    if (topSongImg) RHDiscoverBannerRules::applyTopSong(songs, *topSongImg);
}

void RHDiscoveryHeaderViewController::setUpTopUser(const std::vector<std::shared_ptr<const RHOUser>>& users) {
    RHDiscoverBannerRules::applyTopUsers(users, {topUserImg1.get(), topUserImg2.get(), topUserImg3.get()});
}

bool RHDiscoveryHeaderViewController::sameBanner(const RHOBanner* banner, const RHOBanner* old) {
    return RHDiscoverBannerRules::sameBanner(banner, old);
}

void RHDiscoveryHeaderViewController::setUpBanner(const std::vector<std::shared_ptr<const RHOBanner>>& banners) {
    if (banners.empty() || !banners.front()) return;
    const auto& first = banners.front();
    if (sameBanner(first.get(), presentingBanner_.get())) {
        if (player_) player_->restorePlaying();
        return;
    }
    fillBannerData(first);
    presentingBanner_ = first;
}

void RHDiscoveryHeaderViewController::fillBannerData(const std::shared_ptr<const RHOBanner>& banner) {
    if (player_) {
        player_->removeFromParentViewController();
        if (player_->isViewLoaded()) player_->view()->removeFromSuperview();
        player_.reset();
    }
    player_ = makeDiscoverBannerPlayer();
    player_->type = "banner";
    RHDiscoverBannerRules::fillPlayer(*player_, *banner, Device::modelCode(), false);
    touchURI_ = player_->touchUrl.value_or("");
    addChildViewController(player_);
    View& pv = *player_->view();
    pv.setFrame(Rect(0, 0, view()->bounds().width(), look::kBannerPlayerHeight));
    pv.setCenter(Point{Device::screenSize().width / 2, look::kBannerPlayerCentreY});
    playerWrapper->addSubview(player_->view());
    player_->didMoveToParentViewController(this);
    lblTagName->setAttributedText(RHDiscoverBannerRules::tagLabelText(*banner));
    imgInContest->setHidden(!RHDiscoverBannerRules::inContest(*banner));
}

void RHDiscoveryHeaderViewController::contestTapped() {
    if (touchURI_.empty()) return;
    RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHDiscoveryHeaderViewController>(shared()), touchURI_);
}

void RHDiscoveryHeaderViewController::popularNowTapped() { pushDiscoverPopular(*this); }

void RHDiscoveryHeaderViewController::prepareForSegue(StoryboardSegue& segue, const std::any&) {
    prepareDiscoverChartSegue(segue);
}

}  // namespace rh
