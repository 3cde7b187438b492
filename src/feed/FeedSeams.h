// FeedSeams: what the feeds' screens reach through the app's wiring instead of naming the screens
// above them. `presentComments` opens the comment sheet of a klippet over a presenter (installed at
// start-up by the comment sheet's wiring; unset: logged, nothing opens).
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
class ViewController;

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

    static void resetForTesting() { storage() = {}; }

private:
    struct Storage {
        PresentComments presentComments;
    };
    static Storage& storage() {
        static Storage s;
        return s;
    }
};

}  // namespace rh
