// DiscoverSeams: what the discover and accounts screens reach through the app's wiring instead of
// naming the screens and pipelines above them.
//   - commUserCell: makes the community screen's user row cell ("commUserCell"); the profile
//     screens fill it in. Unset: a plain default-style cell with that identifier.
//   - configureKlippetViewer: hands a list and its flags to the stand-alone viewer that the
//     community screen instantiated by its scene ("Shared" "nonfeeds"); the viewer's wiring fills
//     it in. Answers whether the viewer took them; unset: logged, false (the community screen then
//     does not open the viewer).
//   - `RHFindFriendsEntry`: what the find-friends screen ("Friends" "findFriendsTable2") answers, so
//     the screens that open it can say where it was opened from and let it fill its lists.
//   - `DiscoverSharing::showShareProfileOrEventActionSheet(from, user, isProfile)`: the share sheet
//     of a profile (isProfile YES) or of a user's event card, installed by the sharing pipeline;
//     unset: logged, nothing shows.
//   - `RHBannerPlayer` and `RHDiscoveryHeader`: the banner video player screen and the discover
//     grid's banner header; `setMakeBannerPlayer` and `setMakeDiscoveryHeader` install their
//     makers (registerDiscoverScenes() installs RHVideoSimplePlayViewController and
//     RHDiscoveryHeaderView where none is set). Unset: null, and the discover screens make those
//     two themselves.
//   - `RHWebPageScreen`: a page of the web that a hashtag, song or sign-in screen opens from a
//     scene ("Shared" "RHWebNav" or "termsNav"): the address (or, for the terms pages, the path on
//     the API host) and whether it was presented (a close button, closed by dismissing) or pushed
//     (closed by going back).
//
// Header-only: the storage is inline, so any layer may include it without linking the discover
// library. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <vector>

#include "platform/base/Log.h"
#include "platform/foundation/IndexPath.h"
#include "platform/ui/ListView.h"
#include "platform/ui/ViewController.h"

namespace rh {

class RHFetchResultsController;
class RHOBanner;
class RHOUser;
class TableViewCell;
class User;

// The banner player screen: a looping, usually muted video or a still picture in a banner slot; a
// tap posts `touchUrl`. The host sets the properties before the view loads.
class RHBannerPlayer : public ViewController {
public:
    std::optional<std::string> videoUrl;
    std::optional<std::string> videoCoverUrl;
    std::optional<std::string> maskImageUrl;
    std::optional<std::string> touchUrl;
    bool audioMute = false;
    std::string type;
    // Resumes a stopped player (or retries its downloads) while it is visible.
    virtual void restorePlaying() = 0;
};

// What the discover grid offers its banner header's controls.
class RHDiscoveryGridActions {
public:
    virtual ~RHDiscoveryGridActions() = default;
    // The klippets of a hashtag, by likes or by time (asked by an action sheet).
    virtual void trendingTagTapped(const std::string& tagName) = 0;
    virtual void popularTapped() = 0;
    virtual void randomTapped() = 0;
    // "topSong" or "topUser".
    virtual void openChart(const std::string& segue) = 0;
};

// The discover grid's section header ("discoveryHeader"): the first banner and the top users.
// `from` is the grid screen (an RHDiscoveryGridActions as well).
class RHDiscoveryHeader : public ReusableView {
public:
    using Banners = std::vector<std::shared_ptr<const RHOBanner>>;
    using Users = std::vector<std::shared_ptr<const RHOUser>>;
    virtual void setUpBanner(const Banners& banners, ViewController& from) = 0;
    virtual void setUpTopUser(const Users& users, ViewController& from) = 0;
};

// The list and flags an opener hands to the stand-alone viewer.
struct KlippetViewerSetup {
    std::shared_ptr<RHFetchResultsController> list;
    std::optional<IndexPath> indexPath;
    bool allowEnterProfile = false;
    bool allowEnterSongDetail = false;
    bool preLoad = false;
    bool needRefresh = false;
};

class DiscoverSeams {
public:
    using MakeCell = std::function<std::shared_ptr<TableViewCell>(const std::string& identifier)>;
    using ConfigureViewer = std::function<bool(ViewController& viewer, const KlippetViewerSetup& setup)>;

    static void setCommUserCell(MakeCell make) { storage().commUserCell = std::move(make); }
    // nullptr when unset.
    static std::shared_ptr<TableViewCell> makeCommUserCell(const std::string& identifier) {
        return storage().commUserCell ? storage().commUserCell(identifier) : nullptr;
    }

    static void setConfigureKlippetViewer(ConfigureViewer configure) {
        storage().configureViewer = std::move(configure);
    }
    static bool configureKlippetViewer(ViewController& viewer, const KlippetViewerSetup& setup) {
        if (!storage().configureViewer) {
            RH_LOG(Error) << "discover: no klippet viewer set-up installed";
            return false;
        }
        return storage().configureViewer(viewer, setup);
    }

    using MakeBannerPlayer = std::function<std::shared_ptr<RHBannerPlayer>()>;
    using MakeDiscoveryHeader = std::function<std::shared_ptr<RHDiscoveryHeader>()>;
    static void setMakeBannerPlayer(MakeBannerPlayer make) { storage().bannerPlayer = std::move(make); }
    // nullptr when unset.
    static std::shared_ptr<RHBannerPlayer> makeBannerPlayer() {
        return storage().bannerPlayer ? storage().bannerPlayer() : nullptr;
    }
    static void setMakeDiscoveryHeader(MakeDiscoveryHeader make) { storage().discoveryHeader = std::move(make); }
    // nullptr when unset.
    static std::shared_ptr<RHDiscoveryHeader> makeDiscoveryHeader() {
        return storage().discoveryHeader ? storage().discoveryHeader() : nullptr;
    }

    // Whether a maker is installed.
    static bool hasCommUserCell() { return bool(storage().commUserCell); }
    static bool hasBannerPlayerMaker() { return bool(storage().bannerPlayer); }
    static bool hasDiscoveryHeaderMaker() { return bool(storage().discoveryHeader); }

    static void resetForTesting() { storage() = {}; }

private:
    struct Storage {
        MakeCell commUserCell;
        ConfigureViewer configureViewer;
        MakeBannerPlayer bannerPlayer;
        MakeDiscoveryHeader discoveryHeader;
    };
    static Storage& storage() {
        static Storage s;
        return s;
    }
};

class RHFindFriendsEntry {
public:
    virtual ~RHFindFriendsEntry() = default;
    virtual void setIsFromProfile(bool fromProfile) = 0;
    virtual void fillPreparedData() = 0;
};

// The search screen under the discover tab's field ("Discovery" "RHFindFriendsAndTagsViewController"):
// the tab hands itself over as the father (held weakly; an RHDiscoverViewController, whose
// `customSearchBar` is the field), the field's text after a pause, and asks it to reset.
class RHDiscoverSearchScreen {
public:
    virtual ~RHDiscoverSearchScreen() = default;
    virtual void setFatherController(const std::shared_ptr<ViewController>& father) = 0;
    virtual void searchBykeyWord(const std::string& text, bool withHud) = 0;
    virtual void reset() = 0;
};

// What the search screen needs of its host's search field (the discover tab answers it over
// `customSearchBar`).
class RHSearchFieldHost {
public:
    virtual ~RHSearchFieldHost() = default;
    virtual std::string searchFieldText() const = 0;
    virtual void setSearchFieldPlaceholder(const std::string& placeholder) = 0;
    virtual void resignSearchField() = 0;
};

class RHWebPageScreen {
public:
    virtual ~RHWebPageScreen() = default;
    virtual void setUrl(std::string url) = 0;
    virtual void setPresented(bool presented) = 0;
};

class DiscoverSharing {
public:
    using ShowShareSheet = std::function<void(ViewController& from, const std::shared_ptr<User>& user, bool isProfile)>;

    static void setShowShareProfileOrEventActionSheet(ShowShareSheet show) { storage().show = std::move(show); }
    static void showShareProfileOrEventActionSheet(ViewController& from, const std::shared_ptr<User>& user,
                                                   bool isProfile) {
        if (!storage().show) {
            RH_LOG(Error) << "share: no profile share sheet installed";
            return;
        }
        storage().show(from, user, isProfile);
    }
    static void resetForTesting() { storage() = {}; }

private:
    struct Storage {
        ShowShareSheet show;
    };
    static Storage& storage() {
        static Storage s;
        return s;
    }
};

}  // namespace rh
