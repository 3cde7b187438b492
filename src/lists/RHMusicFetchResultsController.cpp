/*
 * Loads songs and sound categories into lists, from the device's song library or from remote
 * catalogues. A search stores its trimmed text and refreshes; device mode answers at once from the
 * library, the other lists send a request filled by their configure methods. Steps chained onto
 * the request's success block then give the answer's tracks their source, album cover or category
 * and save the own-data store. In-memory lists take their rows from the answer and recognise
 * repeats by trackID. Lists over a store fetch show what their fetch request matches, so their
 * answer steps change stored objects instead of rows.
 */
#include "lists/RHMusicFetchResultsController.h"

#include <algorithm>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestSong.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/RunLoop.h"
#include "store/Album.h"
#include "store/RHCoreDataManager.h"
#include "store/Tag.h"
#include "store/Track.h"

namespace rh {

namespace musiclists {

// Pages of the outside catalogue in the music list's server mode.
constexpr int64_t kCataloguePageSize = 15;

std::shared_ptr<Track> trackOf(const NQObject& row) { return row.mapped().as<Track>(); }

// Objects at the key path that are not tracks are skipped, so callers need no null check.
std::vector<std::shared_ptr<Track>> tracksAt(const MappingResult& result, std::string_view keyPath) {
    std::vector<std::shared_ptr<Track>> tracks;
    for (const MappedObject& object : result.objectsForKeyPath(keyPath)) {
        if (auto track = object.as<Track>()) tracks.push_back(std::move(track));
    }
    return tracks;
}

// Unlike tracksAt this keeps every non-empty object whatever its type, in the answer's order.
NQObjectArray rowsAt(const MappingResult& result, std::string_view keyPath) {
    NQObjectArray rows;
    for (const MappedObject& object : result.objectsForKeyPath(keyPath)) {
        if (object) rows.emplace_back(object);
    }
    return rows;
}

// Whether `rows` hold a track with the trackID of `object`'s (a row without one is never held).
bool holdsTrackID(const NQObjectArray& rows, const NQObject& object) {
    auto track = trackOf(object);
    const auto id = track ? track->trackID() : std::nullopt;
    // Needed because two empty optionals compare equal: without it a second track lacking an id
    // would count as a repeat of the first and be left out.
    if (!id) return false;
    return std::any_of(rows.begin(), rows.end(), [&](const NQObject& row) {
        auto held = trackOf(row);
        return held && held->trackID() == id;
    });
}

// The row's album shows the row's cover.
void coverAlbum(Track& track) {
    if (auto album = track.album()) album->setAlbumCover(track.coverURL());
}

// Waits for the save to finish. A failure is only logged, so the callers carry on with their rows
// and hooks; `what` serves the log text alone.
void saveOwnData(const char* what) {
    auto context = AppContext::localContext();
    if (!context || !context->hasChanges()) return;
    if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok()) {
        RH_LOG(Error) << "cannot save " << what << ": " << saved.error().debugDescription();
    }
}

// The refresh of a search started by a new text: a failed refresh empties the list in one batch,
// then the caller's block runs (the base then sets has-more YES).
Completion<> searchCompletion(RHOnceFetchResultsController& list, std::function<void()> block) {
    // The list must already be owned by a shared_ptr. The completion holds it weakly, so a pending
    // search does not keep a closed list alive.
    std::weak_ptr<RHOnceFetchResultsController> weak =
        std::static_pointer_cast<RHOnceFetchResultsController>(list.shared_from_this());
    return [weak, block = std::move(block)](Result<void> result) {
        auto self = weak.lock();
        if (self && !result.ok()) {
            auto d = self->delegate();
            if (d) d->controllerWillChangeContent(*self);
            self->clearOldData();
            if (d) d->controllerDidChangeContent(*self);
        }
        // Runs after success and failure alike, and even when the list is gone, so the caller
        // always learns that the search ended.
        if (block) block();
    };
}

// Wraps the request's failure block: the carried block first, then `after`.
void appendFailureStep(RHRequest& request, RHMusicFailureBlock after) {
    if (!after) return;
    // The present block is captured before the setter replaces it, which lets steps stack up: the
    // one appended last runs last.
    request.setFailureCompletionBlock([carried = request.failureCompletionBlock(), after](const Error& error) {
        if (carried) carried(error);
        after(error);
    });
}

// Wraps the request's success block: the carried block first, then `after`.
void appendSuccessStep(RHRequest& request, RHMusicSuccessBlock after) {
    request.setSuccessCompletionBlock([carried = request.successCompletionBlock(), after](const MappingResult& result) {
        if (carried) carried(result);
        if (after) after(result);
    });
}

// The outside catalogue's rows are marked "it" and kept.
void markCatalogueRows(const MappingResult& result) {
    // Reads the same "results" path as newDataWithReturnedObject of the music list, so the marked
    // tracks are the ones that become its rows.
    for (const auto& track : tracksAt(result, "results")) track->setTrackSource(std::string(kTrackSourceOutsideCatalogue));
    saveOwnData("the catalogue's songs");
}

// Whether the song matches the folded keyword in its title, album or artist.
bool songMatches(const MediaItem& item, const std::string& foldedKeyword) {
    // The keyword must be folded by the caller; matchingSongs does that once for the whole query.
    // One matching field is enough.
    return containsFoldedPart(item.title, foldedKeyword) || containsFoldedPart(item.albumTitle, foldedKeyword) ||
           containsFoldedPart(item.artist, foldedKeyword);
}

// Appends the songs with an insert event each.
void appendSongs(RHOnceFetchResultsController& list, const std::vector<MediaItem>& songs, size_t from, size_t count) {
    // `from + count` must not exceed the number of songs; both callers cut the count to what is
    // left. No repeat check is made here. The events belong inside a batch the caller has opened.
    auto d = list.delegate();
    for (size_t i = from; i < from + count; ++i) {
        NQObject row(songItemRow(songs[i]));
        if (d) {
            // Sent before the row is added, so the present size is the index the row will get:
            // with 20 rows held, the new one is announced at 20 and then lands there.
            d->controllerDidChangeObject(list, row, std::nullopt, NQFetchedResultsChangeType::Insert,
                                         IndexPath{list.section(), list.originalData().size()});
        }
        list.originalData().push_back(std::move(row));
    }
}

}  // namespace musiclists

Value songItemRow(const MediaItem& item) {
    // persistentID is written as decimal text, not as a number.
    return Value{{"title", item.title},
                 {"albumTitle", item.albumTitle},
                 {"artist", item.artist},
                 {"assetURL", item.assetURL},
                 {"isCloudItem", item.isCloudItem},
                 {"persistentID", std::to_string(item.persistentID)}};
}

// ---- the device's songs, or the outside catalogue ----

void RHMusicFetchResultsController::setKeywordAnd(const std::string& text, std::function<void()> block) {
    // Text made only of blanks becomes an empty keyword. In device mode that lists the songs
    // unfiltered; in server mode the request stays unset, the refresh fails and searchCompletion
    // empties the list.
    keyword_ = trim(text);
    refreshWithCompletion(musiclists::searchCompletion(*this, std::move(block)));
}

// Asks the library anew on each call, so a load-more pages over the songs as they are now and not
// over a copy kept from the refresh.
std::vector<MediaItem> RHMusicFetchResultsController::matchingSongs() const {
    MediaQuery query{false, nullptr};
    if (keyword_ && !keyword_->empty()) {
        // The keyword is folded once and captured by value, so the filter depends neither on this
        // list nor on a later change of keyword_.
        query.filter = [folded = foldForSearch(*keyword_)](const MediaItem& item) {
            return musiclists::songMatches(item, folded);
        };
    }
    return SongLibrary::shared()->songs(query);
}

void RHMusicFetchResultsController::refreshWithCompletion(Completion<> completion) {
    if (localFlag_) {
        refreshLocal(std::move(completion));
        return;
    }
    // Set before the base builds and sends the request. As this happens on each server-mode
    // refresh and load-more, a client assigned from outside is replaced.
    setClient(RHClient::musicServerClient());
    RHOnceFetchResultsController::refreshWithCompletion(std::move(completion));
}

void RHMusicFetchResultsController::loadMoreWithCompletion(Completion<> completion) {
    if (localFlag_) {
        loadMoreLocal(std::move(completion));
        return;
    }
    setClient(RHClient::musicServerClient());
    RHOnceFetchResultsController::loadMoreWithCompletion(std::move(completion));
}

// Runs entirely within the call: one batch removes the old rows and adds the first page, and the
// completion is called before the method returns.
void RHMusicFetchResultsController::refreshLocal(Completion<> completion) {
    auto d = delegate();
    if (d) d->controllerWillChangeContent(*this);
    // Set without looking at the number of songs. If the first page already holds them all, the
    // next loadMoreLocal finds nothing left and turns it off.
    setHasMore(true);
    const std::vector<MediaItem> songs = matchingSongs();
    if (d) {
        for (size_t i = 0; i < originalData().size(); ++i) {
            // All deletes carry the indexes the rows had before the batch, which is why the rows
            // are cleared only after this loop.
            d->controllerDidChangeObject(*this, originalData()[i], IndexPath{section(), i},
                                         NQFetchedResultsChangeType::Delete, std::nullopt);
        }
    }
    originalData().clear();
    // The smaller of the two numbers keeps appendSongs within range: with 8 songs and a page of 20
    // it adds 8, with none it adds nothing.
    musiclists::appendSongs(*this, songs, 0, std::min<size_t>(songs.size(), pageSize()));
    if (d) d->controllerDidChangeContent(*this);
    // A copy's change is made on its source too.
    if (auto source = std::dynamic_pointer_cast<RHMusicFetchResultsController>(syncDelegate())) {
        source->refreshWithCompletion({});
    }
    completion();
}

void RHMusicFetchResultsController::loadMoreLocal(Completion<> completion) {
    // Nothing left to load: no batch is opened, but the completion still runs so the caller can
    // end its loading state.
    if (!hasMore()) {
        completion();
        return;
    }
    auto d = delegate();
    if (d) d->controllerWillChangeContent(*this);
    const std::vector<MediaItem> songs = matchingSongs();
    // Example with a page size of 20 and 45 songs: at currentPage 1 the start is 20, 25 are left,
    // 20 are added and has-more stays YES. At currentPage 2 the start is 40, 5 are left, 5 are
    // added and has-more becomes NO.
    const size_t start = size_t(pageSize()) * currentPage();
    if (start < songs.size()) {
        const size_t left = songs.size() - start;
        const size_t count = std::min<size_t>(left, pageSize());
        // A page that is exactly full keeps has-more YES even when it was the last one; with 40
        // songs the next call starts at 40, takes the else branch and ends the list.
        setHasMore(left >= pageSize());
        musiclists::appendSongs(*this, songs, start, count);
    } else {
        setHasMore(false);
    }
    if (d) d->controllerDidChangeContent(*this);
    // When this list is a copy of another music list, the source loads its next page as well. The
    // cast gives null for no source or one of another type, and the step is skipped.
    if (auto source = std::dynamic_pointer_cast<RHMusicFetchResultsController>(syncDelegate())) {
        source->loadMoreWithCompletion({});
    }
    completion();
}

void RHMusicFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    if (!keyword_ || keyword_->empty()) return;  // unset: the client refuses it
    // Catalogue pages are counted from 0 and have their own size, which need not equal pageSize()
    // of the device mode.
    listSongsWithKeyword(request, *keyword_, musiclists::kCataloguePageSize, 0);
    musiclists::appendSuccessStep(request, musiclists::markCatalogueRows);
}

void RHMusicFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    if (!keyword_ || keyword_->empty()) return;
    const auto held = int64_t(originalData().size());
    // Rounds up, so a page shortened by left-out repeats still counts as asked. With 15 rows held,
    // (15 + 14) / 15 gives page 1; with 28 rows left from two pages, 42 / 15 gives page 2, where
    // rounding down would ask for page 1 again.
    const int64_t page = (held + musiclists::kCataloguePageSize - 1) / musiclists::kCataloguePageSize;
    listSongsWithKeyword(request, *keyword_, musiclists::kCataloguePageSize, page);
    // Load-more answers are marked as well, otherwise only the first page's tracks would carry the
    // source.
    musiclists::appendSuccessStep(request, musiclists::markCatalogueRows);
}

NQObjectArray RHMusicFetchResultsController::newDataWithReturnedObject(const MappingResult& result) {
    return musiclists::rowsAt(result, "results");
}

bool RHMusicFetchResultsController::itemAlreadExsited(const NQObject& object) {
    return musiclists::holdsTrackID(originalData(), object);
}

// The copy takes over mode and keyword so that it asks for the same songs, but starts without
// rows. Its client needs no copying, since server mode sets it before each request.
std::shared_ptr<RHOnceFetchResultsController> RHMusicFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHMusicFetchResultsController>();
    made->localFlag_ = localFlag_;
    made->keyword_ = keyword_;
    return made;
}

// ---- the catalogue searches ----

void RHMusicKeywordSearchResultsController::setKeywordAnd(const std::string& text, std::function<void()> block) {
    // The list refreshes even when the trimmed text is empty or equal to the former one.
    keyword_ = trim(text);
    refreshWithCompletion(musiclists::searchCompletion(*this, std::move(block)));
}

void RHMusicKeywordSearchResultsController::refreshWithCompletion(Completion<> completion) {
    // The shared music server client is set before the base sends anything, here and in the
    // load-more, so both pages of a search go to the same server.
    setClient(RHClient::musicServerClient());
    RHOnceFetchResultsController::refreshWithCompletion(std::move(completion));
}

void RHMusicKeywordSearchResultsController::loadMoreWithCompletion(Completion<> completion) {
    setClient(RHClient::musicServerClient());
    RHOnceFetchResultsController::loadMoreWithCompletion(std::move(completion));
}

NQObjectArray RHMusicKeywordSearchResultsController::newDataWithReturnedObject(const MappingResult& result) {
    return musiclists::rowsAt(result, rowsKeyPath());
}

bool RHMusicKeywordSearchResultsController::itemAlreadExsited(const NQObject& object) {
    return musiclists::holdsTrackID(originalData(), object);
}

// Chains the marking and the screen's hooks onto the request, then lets the base configure it and
// the subclass fill in the search. The steps hold the list weakly: if it is gone when the answer
// comes, neither marking nor hooks run.
void RHMusicKeywordSearchResultsController::configureRefreshServerRequest(RHRequest& request) {
    std::weak_ptr<RHMusicKeywordSearchResultsController> weak =
        std::static_pointer_cast<RHMusicKeywordSearchResultsController>(shared_from_this());
    musiclists::appendSuccessStep(request, [weak](const MappingResult& result) {
        auto self = weak.lock();
        if (!self) return;
        // Marked before the hook is called, so the hook sees tracks whose source and album cover
        // are already set.
        self->markAnsweredRows(result);
        if (self->sBlock_) self->sBlock_(result);
    });
    musiclists::appendFailureStep(request, [weak](const Error& error) {
        auto self = weak.lock();
        if (self && self->fBlock_) self->fBlock_(error);
    });
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    fillSearch(request, 0);
}

// Marks the new page's tracks as the refresh does, but calls neither sBlock_ nor fBlock_: those
// hooks report refreshes only.
void RHMusicKeywordSearchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    std::weak_ptr<RHMusicKeywordSearchResultsController> weak =
        std::static_pointer_cast<RHMusicKeywordSearchResultsController>(shared_from_this());
    musiclists::appendSuccessStep(request, [weak](const MappingResult& result) {
        if (auto self = weak.lock()) self->markAnsweredRows(result);
    });
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    // Pages are counted from 0, the refresh asking for page 0. With currentPage() at 1, this asks
    // for page 1, which is the second page.
    fillSearch(request, currentPage());
}

// The hooks are copied together with the keyword, so a refresh of the copy calls the same blocks
// as a refresh of the original.
void RHMusicKeywordSearchResultsController::copySearchFieldsTo(RHMusicKeywordSearchResultsController& other) const {
    other.keyword_ = keyword_;
    other.sBlock_ = sBlock_;
    other.fBlock_ = fBlock_;
}

void RHSevenDigitalMusicFetchResultsController::fillSearch(RHRequest& request, int64_t pageNumber) {
    // A keyword that was never set is passed on as an empty text; there is no early return as in
    // the music list's server mode.
    listSevenDigitalSongsWithKeyword(request, keyword().value_or(""), pageSize(), pageNumber);
}

std::shared_ptr<RHOnceFetchResultsController> RHSevenDigitalMusicFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHSevenDigitalMusicFetchResultsController>();
    copySearchFieldsTo(*made);
    return made;
}

void RHMusicServerSearchResultsController::fillSearch(RHRequest& request, int64_t pageNumber) {
    listMusicServerSongsWithKeyword(request, keyword().value_or(""), pageSize(), pageNumber);
}

// Called for refresh and load-more answers alike. The store is saved once after the loop, not once
// per track.
void RHMusicServerSearchResultsController::markAnsweredRows(const MappingResult& result) {
    for (const auto& track : musiclists::tracksAt(result, "result")) {
        track->setTrackSource(std::string(kTrackSourceCatalogue));
        musiclists::coverAlbum(*track);
    }
    musiclists::saveOwnData("the music library's songs");
}

std::shared_ptr<RHOnceFetchResultsController> RHMusicServerSearchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHMusicServerSearchResultsController>();
    copySearchFieldsTo(*made);
    return made;
}

// ---- the songs of one sound category ----

void RHMusicServerTagFetchResultsController::refreshWithCompletion(Completion<> completion) {
    setClient(RHClient::serverLocalClient());
    RHFetchResultsController::refreshWithCompletion(std::move(completion));
}

void RHMusicServerTagFetchResultsController::loadMoreWithCompletion(Completion<> completion) {
    setClient(RHClient::serverLocalClient());
    RHFetchResultsController::loadMoreWithCompletion(std::move(completion));
}

// Membership in the category decides which rows show, so the answer handlers below change a
// track's tagSet and not the rows. Without a category a default ObjectID stands in the predicate,
// so a request is still returned.
std::optional<FetchRequest> RHMusicServerTagFetchResultsController::coredataFetchRequest() {
    const ObjectID category = tag_ ? tag_->objectID() : ObjectID();
    return FetchRequest(Track::kEntityName, Predicate::contains("tag", category), {SortDescriptor{"sequence", true}});
}

void RHMusicServerTagFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    if (!tag_ || !tag_->tagID()) return;  // no category: unset
    std::weak_ptr<RHMusicServerTagFetchResultsController> weak =
        std::static_pointer_cast<RHMusicServerTagFetchResultsController>(shared_from_this());
    musiclists::appendSuccessStep(request, [weak](const MappingResult& result) {
        // A later turn of the main queue: the screen's hook then sees the rows in place.
        RunLoop::main().post([weak, result] {
            // The list is locked a second time because it may have gone away before this turn. The
            // answer is captured by value, as the reference given to the step does not outlive its
            // call.
            if (auto self = weak.lock()) self->applyFirstPage(result);
        });
    });
    // The failure hook is called directly, without the later turn that a success takes, since
    // there are no rows to wait for.
    musiclists::appendFailureStep(request, [weak](const Error& error) {
        auto self = weak.lock();
        if (self && self->fBlock_) self->fBlock_(error);
    });
    queryServerWithTagID(request, std::to_string(*tag_->tagID()), 1, pageSize());
}

void RHMusicServerTagFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    if (!tag_ || !tag_->tagID()) return;
    std::weak_ptr<RHMusicServerTagFetchResultsController> weak =
        std::static_pointer_cast<RHMusicServerTagFetchResultsController>(shared_from_this());
    // The tracks join the category before the carried block, which counts the rows.
    request.setSuccessCompletionBlock(
        [weak, carried = request.successCompletionBlock()](const MappingResult& result) {
            // Only the joining depends on the list being alive; the carried block below runs in
            // either case.
            if (auto self = weak.lock()) {
                for (const auto& track : musiclists::tracksAt(result, "result.content")) {
                    // A load-more only adds tracks to the category. Taking tracks out is left to
                    // the refresh.
                    musiclists::coverAlbum(*track);
                    (void)track->tagSet().addObject(self->tag_);
                }
                musiclists::saveOwnData("the songs of a sound category");
            }
            if (carried) carried(result);
        });
    // Pages are counted from 1 here: the refresh asks for page 1, and with currentPage() at 1 this
    // asks for page 2.
    queryServerWithTagID(request, std::to_string(*tag_->tagID()), int64_t(currentPage()) + 1, pageSize());
}

// Makes the category hold exactly the tracks of the first page. With A, B and C held and an answer
// of B and D, `leaving` starts as A, B, C; B is struck off, D is added, and A and C are taken out.
// Tracks brought by earlier load-mores leave too unless the first page lists them.
void RHMusicServerTagFetchResultsController::applyFirstPage(const MappingResult& result) {
    if (tag_) {
        std::vector<std::shared_ptr<Track>> leaving;
        if (auto context = coredataContext()) {
            auto held = context->fetch<Track>(*coredataFetchRequest());
            // If the read fails, `leaving` stays empty: the answer's tracks are still added but
            // none is taken out.
            if (held.ok()) leaving = std::move(*held);
            else RH_LOG(Error) << "cannot read the songs of a sound category: " << held.error().debugDescription();
        }
        for (const auto& track : musiclists::tracksAt(result, "result.content")) {
            musiclists::coverAlbum(*track);
            if (auto added = track->tagSet().addObject(tag_); !added.ok()) {
                RH_LOG(Error) << "cannot add a song to its sound category: " << added.error().debugDescription();
            }
            // Compared by objectID, the identity in the store, and not by pointer. A track that
            // could not be added is struck off as well, so it is not removed either.
            std::erase_if(leaving, [&](const std::shared_ptr<Track>& t) { return t->objectID() == track->objectID(); });
        }
        // Ends the membership only; the track itself stays in the store and keeps its other
        // categories.
        for (const auto& track : leaving) (void)track->tagSet().removeObject(tag_);
        musiclists::saveOwnData("the songs of a sound category");
    }
    // Last, so the hook sees the finished membership after the save was tried. It also runs when
    // the category has been cleared meanwhile.
    if (sBlock_) sBlock_(result);
}

// ---- the sound categories ----

void RHMusicTagsFetchResultsController::refreshWithCompletion(Completion<> completion) {
    // Set on each refresh, before the base sends the request.
    setClient(RHClient::serverLocalClient());
    RHFetchResultsController::refreshWithCompletion(std::move(completion));
}

std::optional<FetchRequest> RHMusicTagsFetchResultsController::coredataFetchRequest() {
    // The empty predicate sets no condition, so every stored category is a row, lowest sequence
    // first.
    return FetchRequest(Tag::kEntityName, Predicate(), {SortDescriptor{"sequence", true}});
}

void RHMusicTagsFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    getAllSongTagsByRegion(request);
    std::weak_ptr<RHMusicTagsFetchResultsController> weak =
        std::static_pointer_cast<RHMusicTagsFetchResultsController>(shared_from_this());
    // Removes stored categories the answer no longer lists. With 1, 2 and 3 stored and an answer
    // of 2, 3 and 4, only 1 matches the notIn predicate and is deleted.
    musiclists::appendSuccessStep(request, [weak](const MappingResult& result) {
        auto self = weak.lock();
        auto context = self ? self->coredataContext() : nullptr;
        if (!context) return;
        std::vector<ObjectID> listed;
        for (const MappedObject& object : result.objectsForKeyPath("result")) {
            if (auto tag = object.as<Tag>()) listed.push_back(tag->objectID());
        }
        auto gone = context->fetch<Tag>(FetchRequest(Tag::kEntityName, Predicate::notIn("SELF", listed)));
        if (!gone.ok()) {
            RH_LOG(Error) << "cannot read the sound categories: " << gone.error().debugDescription();
            // Without a readable list of what is gone nothing is deleted; the next successful
            // refresh compares again.
            return;
        }
        for (const auto& tag : *gone) (void)context->deleteObject(tag);
        musiclists::saveOwnData("the sound categories");
    });
}

// ---- lists no screen makes ----

void RHMusicServerFetchResultsController::refreshWithCompletion(Completion<> completion) {
    setClient(RHClient::musicServerClient());
    RHFetchResultsController::refreshWithCompletion(std::move(completion));
}

std::optional<FetchRequest> RHMusicServerFetchResultsController::coredataFetchRequest() {
    // Tracks of the music library carry no id of the own API.
    Predicate notOwn = Predicate::equal("trackInternalID", Value(0)) || Predicate::isNil("trackInternalID");
    // Highest score first; among equal scores the higher trackID comes first, which keeps their
    // order steady between fetches.
    return FetchRequest(Track::kEntityName,
                        Predicate::any("tag.tagName", PredicateOperator::Equal, Value(tagName_.value_or(""))) && notOwn,
                        {SortDescriptor{"score", false}, SortDescriptor{"trackID", false}});
}

void RHMusicServerFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    if (!tagName_) return;
    queryMusicServerWithTagname(request, *tagName_, 50, 0);
    // The step captures nothing of the list, so the tracks are marked and saved even if the list
    // is gone by the time the answer arrives.
    musiclists::appendSuccessStep(request, [](const MappingResult& result) {
        for (const auto& track : musiclists::tracksAt(result, "result")) {
            track->setTrackSource(std::string(kTrackSourceCatalogue));
            musiclists::coverAlbum(*track);
        }
        musiclists::saveOwnData("the music library's songs");
    });
}

void RHMusicResTagFetchResultsController::refreshWithCompletion(Completion<> completion) {
    // This list has a server of its own; the client is set before the base builds the request.
    setClient(RHClient::musicResourceServerClient());
    RHFetchResultsController::refreshWithCompletion(std::move(completion));
}

std::optional<FetchRequest> RHMusicResTagFetchResultsController::coredataFetchRequest() {
    const ObjectID category = tag_ ? tag_->objectID() : ObjectID();
    // An own id that is 0 and one that is missing both count as having none, so both forms must be
    // tested.
    Predicate notOwn = Predicate::equal("trackInternalID", Value(0)) || Predicate::isNil("trackInternalID");
    return FetchRequest(Track::kEntityName, notOwn && Predicate::contains("tag", category),
                        {SortDescriptor{"sequence", true}});
}

void RHMusicResTagFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    // Both are needed: the URL tells what to ask for, the category is what the answer's tracks
    // join. With either missing the request stays unset.
    if (!tagURL_ || tagURL_->empty() || !tag_) return;
    queryMusicResourceServerWithURL(request, *tagURL_);
    std::weak_ptr<RHMusicResTagFetchResultsController> weak =
        std::static_pointer_cast<RHMusicResTagFetchResultsController>(shared_from_this());
    musiclists::appendSuccessStep(request, [weak](const MappingResult& result) {
        auto self = weak.lock();
        for (const auto& track : musiclists::tracksAt(result, "results")) {
            track->setTrackSource(std::string(kTrackSourceCatalogue));
            musiclists::coverAlbum(*track);
            // The fetch request shows a track only once it belongs to the category, so without
            // this step the answer would bring no rows. Tracks the answer does not list stay
            // members, unlike in applyFirstPage.
            if (self && self->tag_) (void)track->tagSet().addObject(self->tag_);
        }
        musiclists::saveOwnData("the songs of a sound category");
    });
}

void RHMusicSearchFetchResultsController::setSongNameAnd(const std::string& text, std::function<void()> block) {
    // Stored before the refresh, because the configure method reads it when the request is built.
    songName_ = trim(text);
    refreshWithCompletion(musiclists::searchCompletion(*this, std::move(block)));
}

void RHMusicSearchFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    // A name that was never set goes out as an empty text on refresh, whereas the load-more below
    // stops without one.
    searchSongWithsongName(request, songName_.value_or(""), 1, pageSize());
}

void RHMusicSearchFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    if (!songName_) return;  // unset: the client refuses it
    // Pages are counted from 1, so with currentPage() at 1 this asks for page 2.
    searchSongWithsongName(request, *songName_, int64_t(currentPage()) + 1, pageSize());
}

bool RHMusicSearchFetchResultsController::itemAlreadExsited(const NQObject& object) {
    return musiclists::holdsTrackID(originalData(), object);
}

// Only the song name is carried over; the copy starts without rows and loads its own.
std::shared_ptr<RHOnceFetchResultsController> RHMusicSearchFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHMusicSearchFetchResultsController>();
    made->songName_ = songName_;
    return made;
}

}  // namespace rh
