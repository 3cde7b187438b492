// RHKlippetViewerScreen: what the stand-alone klippet viewer ("Shared" "nonfeeds") answers, so the
// grids above the feed layer that open it by its scene name can hand it its list and where to
// start: the list it pages (a grid's synced copy keeps paging the grid too), the first klippet's
// index path, whether its song and author open their pages, whether it refreshes the list and
// whether it loads it when it loads, whether it shows the own library's action bar (a viewer
// without one ignores it), and the hashtag the list belongs to.
//
// Header-only. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/IndexPath.h"

namespace rh {

class RHFetchResultsController;

class RHKlippetViewerScreen {
public:
    static constexpr const char* kStoryboard = "Shared";
    static constexpr const char* kSceneIdentifier = "nonfeeds";

    virtual ~RHKlippetViewerScreen() = default;
    virtual void setViewerList(std::shared_ptr<RHFetchResultsController> list) = 0;
    virtual void setViewerStartIndexPath(IndexPath indexPath) = 0;
    virtual void setAllowEnterSongDetail(bool allow) = 0;
    virtual void setAllowEnterProfile(bool allow) = 0;
    virtual void setViewerNeedRefresh(bool needRefresh) = 0;
    virtual void setViewerPreLoad(bool preLoad) = 0;
    virtual void setLibraryView(bool library) {}
    // The hashtag whose klippets the list holds (a viewer that does not show it ignores it).
    virtual void setBindTagName(std::optional<std::string> tagName) {}
};

}  // namespace rh
