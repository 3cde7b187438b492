// Song lists of the older family: the song picker's and the sound-category grid's lists.
//
// RHMusicFetchResultsController (in memory): with `localFlag` YES the device's own songs
// (SongLibrary: the songs query without cloud items, in title order), no request ever: a refresh
// shows the first page of 20 of the songs matching `keyword` (title, album or artist containing it,
// case- and diacritic-insensitive; no keyword: every song), a load-more the next 20 (start = page
// size x pages held); both rerun the query and finish before they return. Rows are Values made by
// `songItemRow`; a copy's (imageFetchResultsController) refresh and load-more are made on its
// source too. With `localFlag` NO the outside catalogue (musicServerClient, "/search/it", pages of
// 15 from 0, rows "results" marked "it" and saved, repeats by trackID skipped); an empty keyword
// leaves the request unset (app error 7).
//
// RHSevenDigitalMusicFetchResultsController, RHMusicServerSearchResultsController (in memory): the
// catalogue searches ("/1.1/search" rows "results"; "/search" rows "result" marked "mu" with their
// album's cover, saved), pages of 20 from 0 ("offset" = 20 x pages held on load-more), repeats by
// trackID skipped. `sBlock` runs with the answer after a successful refresh (after the rows are in
// place and the completion ran); `fBlock` with the error as the last step of a failed refresh.
//
// `setKeywordAnd(text, block)` (and RHMusicSearchFetchResultsController::setSongNameAnd): keeps the
// text trimmed of blanks and line breaks and refreshes; a failed refresh empties the list in one
// batch; then `block` runs and has-more is YES.
//
// RHMusicServerTagFetchResultsController (own-data store): the Track rows in category `tag` by
// "sequence"; "rest/v2/tracks/bytag" (serverLocalClient) page 1, then pages held + 1. A refresh's
// answer is the category's first page: one main-queue turn after the completion, every answered
// track joins the category (its album cover set from its coverURL), every stored track of the
// category the page does not hold leaves it (its other categories stay), the store is saved, then
// `sBlock` runs. A load-more's tracks join the category before its completion.
//
// RHMusicTagsFetchResultsController (own-data store): every sound category Tag by "sequence";
// "rest/v2/tracks/tags" (serverLocalClient); a refresh deletes the stored categories the answer no
// longer lists (all of them for an answer without categories). Load-more stays unset (app error 7).
//
// Lists no screen makes: RHMusicServerFetchResultsController (the music-library tracks of a
// category name), RHMusicResTagFetchResultsController (a category's tracks from the resource
// server), RHMusicSearchFetchResultsController (the own API's song search, rows "result.content").
//
// An unset request (empty keyword or song name where one is needed, no category) fails in the
// client with app error 7 and sends nothing. Main thread only; owned by a shared_ptr.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/RHOnceFetchResultsController.h"
#include "platform/base/Error.h"
#include "platform/media/SongLibrary.h"

namespace rh {

class Tag;

// The refresh hooks of the searches and the category list.
using RHMusicSuccessBlock = std::function<void(const MappingResult& result)>;
using RHMusicFailureBlock = std::function<void(const Error& error)>;

// A device song as a row: {"title", "albumTitle", "artist", "assetURL", "isCloudItem", "persistentID"
// (decimal text: row integers are signed)}.
Value songItemRow(const MediaItem& item);

class RHMusicFetchResultsController : public RHOnceFetchResultsController {
public:
    bool localFlag() const { return localFlag_; }
    void setLocalFlag(bool local) { localFlag_ = local; }
    const std::optional<std::string>& keyword() const { return keyword_; }
    void setKeyword(std::optional<std::string> keyword) { keyword_ = std::move(keyword); }
    void setKeywordAnd(const std::string& text, std::function<void()> block);

    // Local mode answers both without a request.
    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;

    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
    NQObjectArray newDataWithReturnedObject(const MappingResult& result) override;
    bool itemAlreadExsited(const NQObject& object) override;

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    // The songs of the library matching the keyword, in the query's order.
    std::vector<MediaItem> matchingSongs() const;
    void refreshLocal(Completion<> completion);
    void loadMoreLocal(Completion<> completion);

    bool localFlag_ = false;
    std::optional<std::string> keyword_;
};

// The two catalogue searches share their fields and hooks.
class RHMusicKeywordSearchResultsController : public RHOnceFetchResultsController {
public:
    const std::optional<std::string>& keyword() const { return keyword_; }
    void setKeyword(std::optional<std::string> keyword) { keyword_ = std::move(keyword); }
    void setKeywordAnd(const std::string& text, std::function<void()> block);
    void setSBlock(RHMusicSuccessBlock block) { sBlock_ = std::move(block); }
    void setFBlock(RHMusicFailureBlock block) { fBlock_ = std::move(block); }

    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;
    bool itemAlreadExsited(const NQObject& object) override;

protected:
    // The search's own builder (page from 0).
    virtual void fillSearch(RHRequest& request, int64_t pageNumber) = 0;
    // The rows' key path.
    virtual const char* rowsKeyPath() const = 0;
    // What the search does with an answer's rows after the carried block (refresh and load-more).
    virtual void markAnsweredRows(const MappingResult& result) {}
    NQObjectArray newDataWithReturnedObject(const MappingResult& result) override;
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
    void copySearchFieldsTo(RHMusicKeywordSearchResultsController& other) const;

private:
    std::optional<std::string> keyword_;
    RHMusicSuccessBlock sBlock_;
    RHMusicFailureBlock fBlock_;
};

class RHSevenDigitalMusicFetchResultsController : public RHMusicKeywordSearchResultsController {
protected:
    void fillSearch(RHRequest& request, int64_t pageNumber) override;
    const char* rowsKeyPath() const override { return "results"; }
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

class RHMusicServerSearchResultsController : public RHMusicKeywordSearchResultsController {
protected:
    void fillSearch(RHRequest& request, int64_t pageNumber) override;
    const char* rowsKeyPath() const override { return "result"; }
    void markAnsweredRows(const MappingResult& result) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

class RHMusicServerTagFetchResultsController : public RHFetchResultsController {
public:
    void setSBlock(RHMusicSuccessBlock block) { sBlock_ = std::move(block); }
    void setFBlock(RHMusicFailureBlock block) { fBlock_ = std::move(block); }
    const std::shared_ptr<Tag>& tag() const { return tag_; }
    void setTag(std::shared_ptr<Tag> tag) { tag_ = std::move(tag); }

    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;
    std::optional<FetchRequest> coredataFetchRequest() override;
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;

private:
    // Keeps the category's membership in step with its first page.
    void applyFirstPage(const MappingResult& result);

    RHMusicSuccessBlock sBlock_;
    RHMusicFailureBlock fBlock_;
    std::shared_ptr<Tag> tag_;
};

class RHMusicTagsFetchResultsController : public RHFetchResultsController {
public:
    void refreshWithCompletion(Completion<> completion) override;
    std::optional<FetchRequest> coredataFetchRequest() override;
    void configureRefreshServerRequest(RHRequest& request) override;
};

class RHMusicServerFetchResultsController : public RHFetchResultsController {
public:
    const std::optional<std::string>& tagName() const { return tagName_; }
    void setTagName(std::optional<std::string> name) { tagName_ = std::move(name); }
    const std::optional<std::string>& keyword() const { return keyword_; }
    void setKeyword(std::optional<std::string> keyword) { keyword_ = std::move(keyword); }

    void refreshWithCompletion(Completion<> completion) override;
    std::optional<FetchRequest> coredataFetchRequest() override;
    void configureRefreshServerRequest(RHRequest& request) override;

private:
    std::optional<std::string> tagName_;
    std::optional<std::string> keyword_;
};

class RHMusicResTagFetchResultsController : public RHFetchResultsController {
public:
    const std::optional<std::string>& tagURL() const { return tagURL_; }
    void setTagURL(std::optional<std::string> url) { tagURL_ = std::move(url); }
    const std::shared_ptr<Tag>& tag() const { return tag_; }
    void setTag(std::shared_ptr<Tag> tag) { tag_ = std::move(tag); }

    void refreshWithCompletion(Completion<> completion) override;
    std::optional<FetchRequest> coredataFetchRequest() override;
    void configureRefreshServerRequest(RHRequest& request) override;

private:
    std::optional<std::string> tagURL_;
    std::shared_ptr<Tag> tag_;
};

class RHMusicSearchFetchResultsController : public RHOnceFetchResultsController {
public:
    const std::optional<std::string>& songName() const { return songName_; }
    void setSongName(std::optional<std::string> name) { songName_ = std::move(name); }
    void setSongNameAnd(const std::string& text, std::function<void()> block);

    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
    bool itemAlreadExsited(const NQObject& object) override;

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    std::optional<std::string> songName_;
};

}  // namespace rh
