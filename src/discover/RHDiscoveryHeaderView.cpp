#include "discover/RHDiscoveryHeaderView.h"

#include <algorithm>

#include "discover/DiscoverLook.h"
#include "discover/RHDiscoverBannerRules.h"
#include "discover/RHVideoSimplePlayViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "store/RHOConfigItem.h"
#include "store/RHOUser.h"
#include "widgets/AppLook.h"

namespace rh {

namespace look = discover_look;

namespace discovery_header_detail {

std::shared_ptr<ImageView> avatar(const std::string& id) {
    auto view = std::make_shared<ImageView>(Placeholder::avatarPlaceholderImage());
    view->setContentMode(ContentMode::ScaleAspectFill);
    view->setClipsToBounds(true);
    view->layer().setBorderColor(Color::white());
    view->layer().setBorderWidth(1);
    view->setAccessibilityIdentifier(id);
    return view;
}

}  // namespace discovery_header_detail

using discovery_header_detail::avatar;

RHDiscoveryHeaderView::RHDiscoveryHeaderView() {
    setReuseIdentifier(kReuseIdentifier);
    setBackgroundColor(Color::black());
    setClipsToBounds(true);

    playerWrapper = std::make_shared<View>();
    playerWrapper->setBackgroundColor(Color::black());
    playerWrapper->setClipsToBounds(true);
    playerWrapper->setAccessibilityIdentifier("playerWrapper");
    addSubview(playerWrapper);

    lblTagName = std::make_shared<Label>();
    lblTagName->setTextColor(Color::white());
    lblTagName->setAccessibilityIdentifier("lblTagName");
    addSubview(lblTagName);
    imgInContest = std::make_shared<ImageView>(imageNamed("contest_mark"));
    imgInContest->setHidden(true);
    imgInContest->setAccessibilityIdentifier("imgInContest");
    addSubview(imgInContest);

    tagDetailButton = std::make_shared<Button>();
    tagDetailButton->setAccessibilityIdentifier("tagDetailButton");
    tagDetailButton->setTitleColor(Color::white(), ControlStates::Normal);
    tagDetailButton->layer().setBorderColor(Color::white());
    tagDetailButton->layer().setBorderWidth(look::kBannerDetailsBorder);
    tagDetailButton->setTitle(Bundle::main().localizedString("details"), ControlStates::Normal);
    tagDetailButton->addAction(
        "details",
        [this](Control&) {
            auto g = grid();
            if (!g || !presentingBanner_) return;
            g->trendingTagTapped(presentingBanner_->tag().value_or(""));
        },
        ControlEvent::TouchUpInside);
    addSubview(tagDetailButton);

    strip_ = std::make_shared<View>();
    strip_->setBackgroundColor(look::headerStripColor());
    addSubview(strip_);
    popularButton = entryButton("popularButton", "popular", "popular now");
    popularButton->addAction(
        "popularTapped",
        [this](Control&) {
            if (auto g = grid()) g->popularTapped();
        },
        ControlEvent::TouchUpInside);
    randomButton = entryButton("randomButton", "shake", "shake it off");
    randomButton->addAction(
        "randomTapped",
        [this](Control&) {
            if (auto g = grid()) g->randomTapped();
        },
        ControlEvent::TouchUpInside);
    topSongButton = entryButton("topSongButton", "songchart", "song chart");
    topSongButton->addAction(
        "topSong",
        [this](Control&) {
            if (auto g = grid()) g->openChart("topSong");
        },
        ControlEvent::TouchUpInside);
    topUserImg1 = avatar("topUserImg1");
    topUserImg2 = avatar("topUserImg2");
    topUserImg3 = avatar("topUserImg3");
    for (const auto& picture : {topUserImg1, topUserImg2, topUserImg3}) strip_->addSubview(picture);
    topUserButton = std::make_shared<Button>();
    topUserButton->setAccessibilityIdentifier("topUserButton");
    topUserButton->addAction(
        "topUser",
        [this](Control&) {
            if (auto g = grid()) g->openChart("topUser");
        },
        ControlEvent::TouchUpInside);
    strip_->addSubview(topUserButton);
}

std::shared_ptr<Button> RHDiscoveryHeaderView::entryButton(const std::string& id, const std::string& image,
                                                           const std::string& title) {
    auto button = std::make_shared<Button>();
    button->setAccessibilityIdentifier(id);
    // The picture sits beside the title; a bundle without it leaves the title alone.
    if (ImagePtr picture = imageNamed(image)) button->setImage(picture, ControlStates::Normal);
    button->setTitle(Bundle::main().localizedString(title), ControlStates::Normal);
    button->setTitleColor(Color::white(), ControlStates::Normal);
    button->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(look::kHeaderEntryFontSize));
    button->titleLabel()->setNumberOfLines(2);
    button->layer().setCornerRadius(look::kChartButtonsCornerRadius);
    button->setBackgroundColor(look::headerEntryColor());
    strip_->addSubview(button);
    return button;
}

std::shared_ptr<RHDiscoveryGridActions> RHDiscoveryHeaderView::grid() const {
    return std::dynamic_pointer_cast<RHDiscoveryGridActions>(grid_.lock());
}

bool RHDiscoveryHeaderView::sameBanner(const RHOBanner* banner, const RHOBanner* old) {
    return RHDiscoverBannerRules::sameBanner(banner, old);
}

void RHDiscoveryHeaderView::setUpBanner(const Banners& banners, ViewController& from) {
    grid_ = from.shared();
    if (banners.empty() || !banners.front()) return;
    const auto& first = banners.front();
    if (sameBanner(first.get(), presentingBanner_.get())) {
        if (player_) player_->restorePlaying();
        return;
    }
    fillBannerData(first, from);
    presentingBanner_ = first;
}

void RHDiscoveryHeaderView::fillBannerData(const std::shared_ptr<const RHOBanner>& banner, ViewController& parent) {
    if (player_) {
        player_->willMoveToParentViewController(nullptr);
        if (player_->isViewLoaded()) player_->view()->removeFromSuperview();
        player_->removeFromParentViewController();
        player_.reset();
    }
    player_ = makeDiscoverBannerPlayer();
    player_->type = "banner";
    RHDiscoverBannerRules::fillPlayer(*player_, *banner, Device::modelCode(), true);
    parent.addChildViewController(player_);
    View& pv = *player_->view();
    pv.setFrame(playerWrapper->bounds());
    pv.setCenter(playerWrapper->center());
    playerWrapper->addSubview(player_->view());
    player_->didMoveToParentViewController(&parent);
    lblTagName->setAttributedText(RHDiscoverBannerRules::tagLabelText(*banner));
    imgInContest->setHidden(!RHDiscoverBannerRules::inContest(*banner));
}

void RHDiscoveryHeaderView::setUpTopUser(const Users& users, ViewController& from) {
    if (!grid_.lock()) grid_ = from.shared();
    RHDiscoverBannerRules::applyTopUsers(users, {topUserImg1.get(), topUserImg2.get(), topUserImg3.get()});
}

void RHDiscoveryHeaderView::layoutSubviews() {
    RHDiscoveryHeader::layoutSubviews();
    const double w = bounds().width();
    const double bannerH = look::kDiscoveryBannerHeight;
    playerWrapper->setFrame(Rect(0, 0, w, bannerH));
    if (player_ && player_->isViewLoaded()) {
        View& pv = *player_->view();
        pv.setFrame(playerWrapper->bounds());
        pv.setCenter(playerWrapper->center());
    }
    const double y = bannerH - 42;
    lblTagName->setFrame(Rect(15, y, w - 140, 36));
    imgInContest->setFrame(Rect(w - 125, y + 8, 20, 20));
    tagDetailButton->setFrame(Rect(w - 95, y + 4, 80, 28));

    const double stripH = bounds().height() - bannerH;
    strip_->setFrame(Rect(0, bannerH, w, stripH));
    const double side = 60, top = (stripH - side) / 2;
    popularButton->setFrame(Rect(8, top, side, side));
    randomButton->setFrame(Rect(8 + side + 4, top, side, side));
    topSongButton->setFrame(Rect(8 + 2 * (side + 4), top, side, side));
    // Each entry's picture stands above its title (two short lines), both inside the tile.
    for (Button* entry : {popularButton.get(), randomButton.get(), topSongButton.get()}) {
        const ImagePtr picture = entry->imageForState(ControlStates::Normal);
        const double pictureSide = picture ? std::min(22.0, std::max(picture->size().width, picture->size().height)) : 0;
        const double pictureTop = 5, titleTop = picture ? pictureTop + pictureSide + 1 : 0;
        entry->imageEdgeInsets = EdgeInsets{pictureTop, (side - pictureSide) / 2, side - pictureTop - pictureSide,
                                            (side - pictureSide) / 2};
        entry->titleEdgeInsets = EdgeInsets{titleTop, 2, 2, 2};
        entry->setNeedsLayout();
    }
    const double avatarsX = 8 + 3 * (side + 4) + 4;
    const double avatarSide = std::max(0.0, std::min(36.0, (w - avatarsX - 8 - 8) / 3));
    const std::array<ImageView*, 3> avatars = {topUserImg1.get(), topUserImg2.get(), topUserImg3.get()};
    for (size_t i = 0; i < avatars.size(); ++i) {
        avatars[i]->setFrame(Rect(avatarsX + double(i) * (avatarSide + 4), (stripH - avatarSide) / 2, avatarSide,
                                  avatarSide));
        avatars[i]->layer().setCornerRadius(avatarSide / 2);
    }
    topUserButton->setFrame(Rect(avatarsX, top, w - avatarsX - 8, side));
}

}  // namespace rh
