// RHPlistFetchResultsController: an in-memory older list filled once, when it is made, from a source
// of its own (requestOriginalPlistData, a hook) instead of requests. Refresh and load-more are the
// base's with the base's empty request hooks: the client fails them with app error 7 ("Request is
// not configured") before anything is sent, and the rows stay.
//
// RHDefaultMusicFetchResultsController: the songs shipped with the app, read from the bundle resource
// "defaultSong.json" (an array of {"title", "artist", "songName"}, in the order the songs are
// numbered). Entry i is the own-data store's Track "RHPredefined_<11 + i>": made when missing
// (title, artist, fileURL = songName, trackSource "em"), given its file name when it has none (a row
// with one is left alone); each change is saved at once, waiting. Rows: "you are beautiful" at 0,
// "good see ya" at 1, "saxophone" at 2 when met (appended when fewer rows are held), every other
// song appended. A missing or unreadable resource gives no rows and touches no song.
//
// Make with create<T>() (the fill runs once construction is complete). Main thread only.
#pragma once

#include <memory>
#include <type_traits>

#include "lists/RHFetchResultsController.h"

namespace rh {

class RHPlistFetchResultsController : public RHFetchResultsController {
public:
    template <class T>
        requires std::is_base_of_v<RHPlistFetchResultsController, T>
    static std::shared_ptr<T> create() {
        auto list = std::make_shared<T>();
        list->requestOriginalPlistData();
        return list;
    }

    NQObjectArray& originalData() { return originalData_; }

    // The fill hook; the base adds nothing.
    virtual void requestOriginalPlistData() {}

    std::optional<FetchRequest> coredataFetchRequest() override { return std::nullopt; }
    FetchedResultsController* fetchedResultsController() override { return nullptr; }
    NQObjectArray fetchedObjects() override { return originalData_; }
    size_t numberOfFetchedObjects() override { return originalData_.size(); }
    size_t fetchedObjectsCount() override { return originalData_.size(); }
    NQObject objectAtIndexPath(IndexPath indexPath) override;
    std::optional<IndexPath> indexPathForObject(const NQObject& object) override;

private:
    NQObjectArray originalData_;
};

class RHDefaultMusicFetchResultsController : public RHPlistFetchResultsController {
public:
    void requestOriginalPlistData() override;
};

}  // namespace rh
