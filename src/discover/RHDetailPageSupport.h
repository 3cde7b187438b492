// What the song page and the hashtag page share: the sort overlay, the navigation bar's look, the
// tint band above the grid, the grid's layout, the link parameters, the store and video links of a
// song, the capture flow, and the song cache's overlay over a kit HUD.
//
// Store and video links come from the service as they are; only http and https addresses open
// (the router's rule for outside links); anything else is logged and opens nothing.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/CommonSeams.h"
#include "platform/base/Value.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ViewController.h"

namespace rh {

class Klippet;
class RHNavigationController;
class RHPageHeaderBase;

class RHFetchResultsController;

namespace detail_page {

// The grid of both pages: squares of 106 points, 1 point apart, under a 320 x 300 header.
std::shared_ptr<CollectionViewFlowLayout> gridLayout();
// Three items a row across the grid's width (1 point apart), each `heightPerWidth` times as tall
// as it is wide (squares by default).
void fitGridItems(CollectionView& grid, double heightPerWidth = 1);
// The grid's content starts below the page's navigation bar (the bar is opaque); a grid resting
// at its top stays there.
void keepGridBelowTheBar(ViewController& page, ScrollView& grid);

// The text of a link parameter: a string as is, a number in decimal; "" when missing.
std::string queryText(const Value& params, const char* key);
// The link's sender when it is a screen, else the top-most screen (nullptr when none).
std::shared_ptr<ViewController> senderScreenOf(const Value& argument);

// The store address of a buy link: "?" or "&", "at=", the escaped store affiliate token (setting
// "storeAffiliateToken"), "&ct=lsb_song_detail".
std::string storeBuyAddress(const std::string& buyLink);
// True for an absolute http or https address with a host.
bool isWebAddress(const std::string& address);
// Opens the store address of `buyLink` with the system (web addresses only).
void openBuyLink(const std::string& buyLink);
// Presents "Shared" "RHWebNav" over `from` on `link`, titled "YouTube" (web addresses only; no
// such scene or screen: logged).
void openVideoPage(ViewController& from, const std::string& link);

// The pages' navigation bar: the app tint, opaque, no shadow, white demi-bold 18 titles, shown.
void styleNavigationBar(ViewController& page, bool animated);
// The band of tint above the header that pulling the grid down shows (320 x 501 at y -500).
void addTintBand(CollectionView& grid);

// The sort overlay: `current` while it is on screen, else a new one over `view` (then current).
std::shared_ptr<ProgressHUD> showReusedHud(std::shared_ptr<ProgressHUD>& current, View& view);
// The header's sort switch hands `changed` the switch on each value change ("recentPopusegmentChanged:").
void wireSortSwitch(RHPageHeaderBase& header, std::function<void(SegmentedControl&)> changed);
// The sort the switch asks for: most liked first at 0, newest first otherwise.
const char* sortOfSwitch(const SegmentedControl& control);
// After the page's list changed: the sort overlay hidden, the header's load status from the list
// (3 with klippets, 2 empty).
void showListStatus(const std::shared_ptr<ProgressHUD>& hud, RHPageHeaderBase* header, RHFetchResultsController& list);

// Pushes the klippet viewer on a copy of the page's list, starting at `path`: a viewer that answers
// the viewer contract is given the list, the entries it allows and the hashtag (when given);
// another is set up through the discover layer's configuration. Logged under `page`, nothing pushed,
// when there is no list, no navigation or no viewer that takes the list.
void pushKlippetViewer(ViewController& from, const std::shared_ptr<RHFetchResultsController>& list, IndexPath path,
                       bool allowEnterSongDetail, const std::optional<std::string>& tagName, const char* page);

// A new "captureNav" flow (nullptr, logged, when the scene is missing or of another kind).
std::shared_ptr<RHNavigationController> makeCaptureFlow();

// The kit HUD as the song cache's overlay.
class KitProgressHud final : public ProgressHud {
public:
    explicit KitProgressHud(std::shared_ptr<ProgressHUD> hud) : hud_(std::move(hud)) {}
    void show(bool animated) override { hud_->show(animated); }
    void hide(bool animated) override { hud_->hide(animated); }
    void setProgress(float fraction) override { hud_->setProgress(fraction); }
    bool isShown() const override { return hud_->isShownToUser(); }
    const std::shared_ptr<ProgressHUD>& hud() const { return hud_; }

private:
    std::shared_ptr<ProgressHUD> hud_;
};

}  // namespace detail_page
}  // namespace rh
