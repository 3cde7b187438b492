#include "discover/RHDiscoverStandIns.h"

#include "discover/RHDiscoverBannerRules.h"
#include "store/RHOConfigItem.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

void RHBannerPlayerStandIn::viewDidLoad() {
    RHBannerPlayer::viewDidLoad();
    view()->setBackgroundColor(Color::black());
    view()->setClipsToBounds(true);
    picture_ = std::make_shared<ImageView>();
    picture_->setContentMode(ContentMode::ScaleAspectFill);
    picture_->setClipsToBounds(true);
    view()->addSubview(picture_);
    const auto& shown = maskImageUrl ? maskImageUrl : videoCoverUrl;
    if (shown) loadImageWithImageURLString(*picture_, shown);
    if (touchUrl) {
        touch_ = std::make_shared<Button>();
        touch_->setTag(1000);
        touch_->setAccessibilityIdentifier("bannerTouch");
        std::weak_ptr<RHBannerPlayerStandIn> weak = std::static_pointer_cast<RHBannerPlayerStandIn>(shared());
        touch_->addAction(
            "performTouch",
            [weak](Control&) {
                auto self = weak.lock();
                if (self && self->touchUrl) RHURLSchemaUtil::postScheme(self, *self->touchUrl);
            },
            ControlEvent::TouchUpInside);
        view()->addSubview(touch_);
    }
}

void RHBannerPlayerStandIn::viewDidLayoutSubviews() {
    RHBannerPlayer::viewDidLayoutSubviews();
    if (picture_) picture_->setFrame(view()->bounds());
    if (touch_) touch_->setFrame(view()->bounds());
}

std::shared_ptr<RHBannerPlayer> makeDiscoverBannerPlayer() {
    if (auto player = DiscoverSeams::makeBannerPlayer()) return player;
    return ViewController::make<RHBannerPlayerStandIn>();
}

RHDiscoveryHeaderStandIn::RHDiscoveryHeaderStandIn() {
    setReuseIdentifier("discoveryHeader");
    setBackgroundColor(Color::black());
    title_ = std::make_shared<Label>();
    title_->setTextColor(Color::white());
    title_->setFont(AppFont::appFontBoldWithSize(19));
    title_->setText("#");
    addSubview(title_);
    const char* names[] = {"trending", "popular", "random", "topSong", "topUser"};
    for (const char* name : names) {
        auto button = std::make_shared<Button>();
        button->setTitle(std::string(name), ControlStates::Normal);
        button->setTitleColor(Color::white(), ControlStates::Normal);
        button->setAccessibilityIdentifier(std::string("discoveryHeader.") + name);
        button->layer().setBorderColor(Color::white());
        button->layer().setBorderWidth(1);
        const std::string action = name;
        button->addAction(
            action,
            [this, action](Control&) {
                auto grid = std::dynamic_pointer_cast<RHDiscoveryGridActions>(grid_.lock());
                if (!grid) return;
                if (action == "trending") {
                    grid->trendingTagTapped(firstTag_);
                } else if (action == "popular") {
                    grid->popularTapped();
                } else if (action == "random") {
                    grid->randomTapped();
                } else {
                    grid->openChart(action);
                }
            },
            ControlEvent::TouchUpInside);
        addSubview(button);
        buttons.push_back(button);
    }
}

void RHDiscoveryHeaderStandIn::setUpBanner(const Banners& banners, ViewController& from) {
    bannerCalls.push_back(banners);
    grid_ = from.shared();
    if (banners.empty() || !banners.front()) return;
    firstTag_ = banners.front()->tag().value_or("");
    title_->setAttributedText(RHDiscoverBannerRules::tagLabelText(*banners.front()));
}

void RHDiscoveryHeaderStandIn::setUpTopUser(const Users& users, ViewController& from) {
    userCalls.push_back(users);
    grid_ = from.shared();
}

void RHDiscoveryHeaderStandIn::layoutSubviews() {
    RHDiscoveryHeader::layoutSubviews();
    const Rect b = bounds();
    title_->setFrame(Rect(15, 20, b.width() - 30, 30));
    const double w = (b.width() - 30) / double(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setFrame(Rect(15 + w * double(i) + 2, b.height() - 60, w - 4, 40));
}

}  // namespace rh
