// FeedSeams: what the feeds' screens reach through the app's wiring instead of naming the screens
// above them. `presentComments` opens the comment sheet of a klippet over a presenter (installed at
// start-up by the comment sheet's wiring; unset: logged, nothing opens). `shareKlippet` shares a
// klippet to one outside network by its share type (0 Facebook, 2 Instagram, 3 WeChat moments,
// 5 Weibo, 16 Messenger) from a presenter (installed by the sharing pipeline; unset: logged).
//
// Also the two screen contracts the stand-alone viewer meets: `RHSongPageScreen`, what the song
// page ("Music" "songDetailCollectionView") answers so the viewer can fill it and recognise it under
// itself, and `RHKlippetUploadTarget`, the parent of a klippet list that posts a draft on the menu's
// "upload now".
//
// Header-only: the storage is inline, so any layer may include it without linking the feed
// library. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/base/Log.h"

namespace rh {

class Klippet;
class RHFetchResultsController;
class Track;
class ViewController;

class RHSongPageScreen {
public:
    static constexpr const char* kSceneIdentifier = "songDetailCollectionView";
    virtual ~RHSongPageScreen() = default;
    virtual void setSongPageList(std::shared_ptr<RHFetchResultsController> list) = 0;
    // 0: opened inside the app.
    virtual void setSongPageEntranceType(int type) = 0;
    virtual void setSongPageTrack(std::shared_ptr<Track> track) = 0;
    virtual void setSongPageKlippet(std::shared_ptr<Klippet> klippet) = 0;
};

class RHKlippetUploadTarget {
public:
    virtual ~RHKlippetUploadTarget() = default;
    virtual void uploadKlippet(const std::shared_ptr<Klippet>& klippet) = 0;
};

class FeedSeams {
public:
    using PresentComments = std::function<void(ViewController& presenter, const std::shared_ptr<Klippet>& klippet)>;

    static void setPresentComments(PresentComments present) { storage().presentComments = std::move(present); }
    static void presentComments(ViewController& presenter, const std::shared_ptr<Klippet>& klippet) {
        if (!storage().presentComments) {
            RH_LOG(Error) << "comments: no comment sheet installed";
            return;
        }
        storage().presentComments(presenter, klippet);
    }

    using ShareKlippet = std::function<void(int type, ViewController& from, const std::shared_ptr<Klippet>& klippet)>;
    static void setShareKlippet(ShareKlippet share) { storage().shareKlippet = std::move(share); }
    static void shareKlippet(int type, ViewController& from, const std::shared_ptr<Klippet>& klippet) {
        if (!storage().shareKlippet) {
            RH_LOG(Error) << "share: no sharing pipeline installed for type " << type;
            return;
        }
        storage().shareKlippet(type, from, klippet);
    }

    static void resetForTesting() { storage() = {}; }

private:
    struct Storage {
        PresentComments presentComments;
        ShareKlippet shareKlippet;
    };
    static Storage& storage() {
        static Storage s;
        return s;
    }
};

}  // namespace rh
