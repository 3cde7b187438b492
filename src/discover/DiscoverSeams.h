// DiscoverSeams: what the discover and accounts screens reach through the app's wiring instead of
// naming the screens and pipelines above them.
//
// - `RHFindFriendsEntry`: what the find-friends screen ("Friends" "findFriendsTable2") answers, so
//   the screens that open it can say where it was opened from and let it fill its lists.
// - `DiscoverSharing::showShareProfileOrEventActionSheet(from, user, isProfile)`: the share sheet of
//   a profile (isProfile YES) or of a user's event card, installed by the sharing pipeline; unset:
//   logged, nothing shows.
//
// Header-only: the storage is inline, so any layer may include it without linking the discover
// library. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/base/Log.h"

namespace rh {

class User;
class ViewController;

class RHFindFriendsEntry {
public:
    virtual ~RHFindFriendsEntry() = default;
    virtual void setIsFromProfile(bool fromProfile) = 0;
    virtual void fillPreparedData() = 0;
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
