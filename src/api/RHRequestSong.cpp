/*
 * Fills request objects for song searches, track lookups, following, and placing songs in sound
 * categories. Each builder sets the verb and parameter form first, then the path and query values,
 * and where objects are expected back a response descriptor that pairs a mapping with the key path
 * of the rows. Nothing is carried from one call to the next except one constant character set; all
 * results go into the request passed in. Where a builder checks an id and finds it missing or
 * empty, it supplies no path, although the verb and form are already set.
 */
#include "api/RHRequestSong.h"

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "platform/base/PercentEncoding.h"
#include "store/Album.h"
#include "store/Artist.h"
#include "store/RHLocalObjectMapping.h"
#include "store/RHObjectMapping.h"
#include "store/Track.h"

namespace rh {
namespace rhrequest_song {

using rhbuild::answerAt;
using rhbuild::setShape;

// Installs exactly one response descriptor, which listiTunesSongsWithKeyword relies on when it
// reads front() afterwards.
void musicSearch(RHRequest& request, std::string path, RHParameterType form, Value params,
                 std::shared_ptr<const Mapping> mapping, std::string keyPath) {
    setShape(request, RHRequestType::Get, form, false);
    request.setPath(std::move(path));
    request.setParams(std::move(params));
    request.setResponseDescriptors({answerAt(std::move(mapping), std::move(keyPath))});
}

// The searches page by row offset, so the page number is converted here: pageSize 20 and
// pageNumber 2 give limit 20 and offset 40. Counting pages from 1 would skip the first 20 rows.
Value pageOf(const std::string& keyword, int64_t pageSize, int64_t pageNumber) {
    return Value{{"term", keyword}, {"limit", pageSize}, {"offset", pageSize * pageNumber}};
}

// "<path>?trackId=<t>&tagId=<c>", nullopt when either is missing or empty.
std::optional<std::string> trackInCategoryPath(std::string_view path, const std::optional<std::string>& trackId,
                                               const std::optional<std::string>& tagId) {
    if (!trackId || trackId->empty() || !tagId || tagId->empty()) return std::nullopt;
    return std::string(path) + "?trackId=" + rhbuild::queryValue(*trackId) + "&tagId=" + rhbuild::queryValue(*tagId);
}

// Tests presence, not content: nullopt leaves the key out of the body, while an empty string is
// still written.
void putIfSet(Value& body, const char* key, const std::optional<std::string>& value) {
    if (value) body.set(key, *value);
}

void trackDetails(RHRequest& request, Value params) {
    setShape(request, RHRequestType::Get, RHParameterType::Form);
    request.setPath("rest/v2/tracks/find");
    request.setParams(std::move(params));
    request.setResponseDescriptors({answerAt(RHRequest::mapping().serverSongMapping(), "result")});
}

}  // namespace rhrequest_song

// ---------------------------------------------------------------------------------------------
// Music servers and outside catalogues.

void listMusicServerSongsWithKeyword(RHRequest& request, const std::string& keyword, int64_t pageSize,
                                     int64_t pageNumber) {
    rhrequest_song::musicSearch(request, "/search", RHParameterType::Form,
                                rhrequest_song::pageOf(keyword, pageSize, pageNumber),
                                RHRequest::localMapping().musicServerTrackMapping(), "result");
}

// Runs the plain keyword search with two extra query values, then replaces its single descriptor
// with one for each server. musicSearch has to come first, because the code below copies the
// descriptor it installed.
void listiTunesSongsWithKeyword(RHRequest& request, const std::string& keyword, int64_t pageSize, int64_t pageNumber) {
    Value params = rhrequest_song::pageOf(keyword, pageSize, pageNumber);
    params.set("entity", "song");
    params.set("media", "music");
    rhrequest_song::musicSearch(request, "/search/it", RHParameterType::Json, std::move(params),
                                RHRequest::localMapping().iTunesSongMapping(), "results");
    // Whichever of the two servers answers, its answer maps.
    ResponseDescriptor ownServer = request.responseDescriptors().front();
    // Mapping and key path stay equal in both copies and only baseURL differs, so "results" is
    // read the same way from either address.
    ResponseDescriptor catalogue = ownServer;
    ownServer.baseURL = RHClient::musicServerClient()->serverURL();
    catalogue.baseURL = RHClient::itunesClient()->serverURL();
    request.setResponseDescriptors({ownServer, catalogue});
}

void listSongsWithKeyword(RHRequest& request, const std::string& keyword, int64_t pageSize, int64_t pageNumber) {
    listiTunesSongsWithKeyword(request, keyword, pageSize, pageNumber);
}

void listSevenDigitalSongsWithKeyword(RHRequest& request, const std::string& keyword, int64_t pageSize,
                                      int64_t pageNumber) {
    rhrequest_song::musicSearch(request, "/1.1/search", RHParameterType::Json,
                                rhrequest_song::pageOf(keyword, pageSize, pageNumber),
                                RHRequest::localMapping().serverUnifiedSongMapping(), "results");
}

// Takes a ready row offset, unlike the keyword searches, which convert a page number through
// pageOf. For the third page of 20 rows pass 40 here, not 2.
void queryMusicServerWithTagname(RHRequest& request, const std::string& tagName, int64_t pageSize, int64_t offset) {
    rhrequest_song::musicSearch(request, "/search", RHParameterType::Form,
                                Value{{"tag", tagName}, {"limit", pageSize}, {"offset", offset}},
                                RHRequest::localMapping().musicServerTrackMapping(), "result");
    request.setLoginRequired(true);
}

void queryMusicServerWithURL(RHRequest& request, const std::string& pathOrURL) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath(pathOrURL);
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::localMapping().musicServerTrackMapping(), "result")});
}

void queryMusicResourceServerWithURL(RHRequest& request, const std::string& pathOrURL) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath(pathOrURL);
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::localMapping().iTunesSongMapping(), "results")});
}

void refreshSongDetailsFromItunes(RHRequest& request, const std::optional<std::string>& trackId) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    if (trackId && !trackId->empty()) request.setPath("/lookup?id=" + rhbuild::queryValue(*trackId));
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::localMapping().iTunesSongMapping(), "results")});
}

// The path equals that of the iTunes lookup, so the client that sends the request decides which
// server is asked. Mapping and key path must agree with that choice: "result" here, "results"
// there.
void refreshSongDetailsFromMusicServer(RHRequest& request, const std::optional<std::string>& trackId) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    if (trackId && !trackId->empty()) request.setPath("/lookup?id=" + rhbuild::queryValue(*trackId));
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::localMapping().musicServerTrackMapping(), "result")});
}

// ---------------------------------------------------------------------------------------------
// Songs of the own API.

void queryServerWithTagID(RHRequest& request, const std::string& tagId, int64_t pageNo, int64_t pageSize) {
    // The page number comes before the page size in this signature, the reverse of the music
    // server searches. Both are int64_t, so the compiler accepts swapped arguments. The number is
    // sent unconverted and the rows are read from "result.content".
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/tracks/bytag");
    request.setParams(Value{{"tagId", tagId}, {"pageNo", pageNo}, {"pageSize", pageSize}});
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::localMapping().serverSongMapping(), "result.content")});
}

void searchSongWithsongName(RHRequest& request, const std::string& song, int64_t pageNumber, int64_t pageSize) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/tracks/findSong");
    request.setParams(Value{{"song", song}, {"pageSize", pageSize}, {"pageNo", pageNumber}});
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().serverSongMapping(), "result.content", true)});
}

void getTrackDetails(RHRequest& request, const std::optional<std::string>& trackId, const std::string& foreignId,
                     const std::string& source, bool) {
    // A track id wins over the source and foreignId pair, which is then not sent. Only presence is
    // tested, so a caller without an id has to pass nullopt, not an empty string, to reach the
    // foreign lookup.
    if (trackId) {
        rhrequest_song::trackDetails(request, Value{{"trackId", *trackId}});
    } else {
        rhrequest_song::trackDetails(request, Value{{"source", source}, {"foreignId", foreignId}});
    }
}

void getTrackDetailsByForeignId(RHRequest& request, const std::string& foreignId, const std::string& source, bool) {
    rhrequest_song::trackDetails(request, Value{{"source", source}, {"foreignId", foreignId}});
}

// Following and unfollowing share one path and differ in the verb: track 12 gives
// "rest/v2/tracks/12/follow" with Put here and Delete in unFollowTrack. The path stays unset when
// pathSegment yields nothing.
void followTrack(RHRequest& request, const std::optional<std::string>& trackId) {
    rhbuild::setShape(request, RHRequestType::Put, RHParameterType::Form);
    if (auto segment = rhbuild::pathSegment(trackId)) request.setPath("rest/v2/tracks/" + *segment + "/follow");
}

void unFollowTrack(RHRequest& request, const std::optional<std::string>& trackId) {
    rhbuild::setShape(request, RHRequestType::Delete, RHParameterType::Form);
    if (auto segment = rhbuild::pathSegment(trackId)) request.setPath("rest/v2/tracks/" + *segment + "/follow");
}

std::string getURLEncode(std::string_view text) {
    // Holds the characters that stay as they are, built once on first use. It starts from visible
    // ASCII, 0x21 to 0x7e, and loses the listed marks, so "a b&c" becomes "a%20b%26c". The percent
    // sign is among the marks removed, so text that is already encoded gets encoded again: "%20"
    // becomes "%2520".
    static const CharacterSet keep = [] {
        CharacterSet set;
        // The increment reaches at most 0x7f, the largest signed char value, so the counter cannot
        // overflow where char is signed.
        for (char c = 0x21; c < 0x7f; ++c) set.add(std::string_view(&c, 1));
        return set.removing("!*'();:@&=+$,/?%#[]");
    }();
    return percentEncode(text, keep);
}

// ---------------------------------------------------------------------------------------------
// Sound categories.

void getAllSongTagsByRegion(RHRequest& request, const std::string&) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/tracks/tags");
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::localMapping().serverTagsMapping(), "result")});
}

void addTrack(RHRequest& request, const std::optional<std::string>& trackId, const std::optional<std::string>& tagId) {
    rhbuild::setShape(request, RHRequestType::Put, RHParameterType::Form);
    request.setPath(rhrequest_song::trackInCategoryPath("rest/v2/tracks/tags/addTrack", trackId, tagId));
}

void deleteTrack(RHRequest& request, const std::optional<std::string>& trackId,
                 const std::optional<std::string>& tagId) {
    rhbuild::setShape(request, RHRequestType::Delete, RHParameterType::Form);
    request.setPath(rhrequest_song::trackInCategoryPath("rest/v2/tracks/tags/removeTrack", trackId, tagId));
}

void addUnusedTrack(RHRequest& request, const Track& song, const std::optional<std::string>& tagId) {
    rhbuild::setShape(request, RHRequestType::Put, RHParameterType::Json);
    const std::string source = song.trackSource().value_or("");
    // Checked before the body is built: without a category, or with another source, there is no
    // endpoint or set of keys to choose, and the request keeps only its verb and form.
    if (!tagId || tagId->empty() || (source != kTrackSourceOutsideCatalogue && source != kTrackSourceCatalogue)) return;
    const auto artist = song.artistEntity();
    const auto album = song.album();
    // A song without an artist or album entity gives nullopt in these three values, and putIfSet
    // then leaves the matching keys out.
    const std::optional<std::string> artistId = artist ? artist->artistID() : std::nullopt;
    const std::optional<std::string> albumId = album ? album->albumID() : std::nullopt;
    const std::optional<std::string> albumName = album ? album->albumName() : std::nullopt;
    Value body = Value::dictionary();
    std::string path;
    // The two endpoints name the same data differently, so their key lists cannot be merged: the
    // title is "trackName" here and "title" below, the album id "collectionId" here and "albumId"
    // below.
    if (source == kTrackSourceOutsideCatalogue) {
        path = "rest/v2/tracks/tags/addItuneTrack?tagId=";
        rhrequest_song::putIfSet(body, "artistId", artistId);
        rhrequest_song::putIfSet(body, "collectionId", albumId);
        rhrequest_song::putIfSet(body, "trackId", song.trackID());
        rhrequest_song::putIfSet(body, "artistName", song.artist());
        rhrequest_song::putIfSet(body, "collectionName", albumName);
        rhrequest_song::putIfSet(body, "trackName", song.title());
        rhrequest_song::putIfSet(body, "trackViewUrl", song.buyUrl());
        rhrequest_song::putIfSet(body, "previewUrl", song.previewURL());
        rhrequest_song::putIfSet(body, "artworkUrl100", song.coverURL());
    } else {
        path = "rest/v2/tracks/tags/addMusicLibTrack?tagId=";
        rhrequest_song::putIfSet(body, "_id", song.trackID());
        rhrequest_song::putIfSet(body, "title", song.title());
        rhrequest_song::putIfSet(body, "artistId", artistId);
        rhrequest_song::putIfSet(body, "artistName", song.artist());
        rhrequest_song::putIfSet(body, "albumId", albumId);
        rhrequest_song::putIfSet(body, "albumName", albumName);
        rhrequest_song::putIfSet(body, "localCoverUri", song.coverURL());
        rhrequest_song::putIfSet(body, "clipUri", song.previewURL());
    }
    request.setPath(path + rhbuild::queryValue(*tagId));
    request.setParams(std::move(body));
}

}  // namespace rh
