// The song and sound-category builders of the older pipeline. Each fills the request it is given and
// sends nothing.
//
// Clients: the music-library searches and lookups ("/search", "/search/it", "/1.1/search", "/lookup")
// go through `RHClient::musicServerClient()`; `refreshSongDetailsFromItunes` through
// `RHClient::itunesClient()`; `queryMusicResourceServerWithURL` through
// `RHClient::musicResourceServerClient()`; the sound categories (`getAllSongTagsByRegion`) and the
// songs of a category (`queryServerWithTagID`) through `RHClient::serverLocalClient()`; every other
// builder through `RHClient::sharedClient()`. Every answer mapping of the music servers maps into the
// own-data store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/RHRequest.h"

namespace rh {

class Track;

// Music servers and outside catalogues (page numbers from 0: "offset" = page size x page number).
void listMusicServerSongsWithKeyword(RHRequest& request, const std::string& keyword, int64_t pageSize,
                                     int64_t pageNumber);
void listiTunesSongsWithKeyword(RHRequest& request, const std::string& keyword, int64_t pageSize, int64_t pageNumber);
void listSongsWithKeyword(RHRequest& request, const std::string& keyword, int64_t pageSize, int64_t pageNumber);
void listSevenDigitalSongsWithKeyword(RHRequest& request, const std::string& keyword, int64_t pageSize,
                                      int64_t pageNumber);
void queryMusicServerWithTagname(RHRequest& request, const std::string& tagName, int64_t pageSize, int64_t offset);
void queryMusicServerWithURL(RHRequest& request, const std::string& pathOrURL);
void queryMusicResourceServerWithURL(RHRequest& request, const std::string& pathOrURL);
void refreshSongDetailsFromItunes(RHRequest& request, const std::optional<std::string>& trackId);
void refreshSongDetailsFromMusicServer(RHRequest& request, const std::optional<std::string>& trackId);

// Songs of the own API.
void queryServerWithTagID(RHRequest& request, const std::string& tagId, int64_t pageNo, int64_t pageSize);
void searchSongWithsongName(RHRequest& request, const std::string& song, int64_t pageNumber, int64_t pageSize);
void getTrackDetails(RHRequest& request, const std::optional<std::string>& trackId, const std::string& foreignId,
                     const std::string& source, bool localContext);
void getTrackDetailsByForeignId(RHRequest& request, const std::string& foreignId, const std::string& source,
                                bool localContext);
void followTrack(RHRequest& request, const std::optional<std::string>& trackId);
void unFollowTrack(RHRequest& request, const std::optional<std::string>& trackId);
// Every character of "!*'();:@&=+$,/?%#[]", the space and every non-ASCII byte percent-encoded.
std::string getURLEncode(std::string_view text);

// Sound categories.
void getAllSongTagsByRegion(RHRequest& request, const std::string& region = {});
void addTrack(RHRequest& request, const std::optional<std::string>& trackId, const std::optional<std::string>& tagId);
void deleteTrack(RHRequest& request, const std::optional<std::string>& trackId,
                 const std::optional<std::string>& tagId);
// A catalogue ("it") or music-library ("mu") song; any other source leaves the request unset. A field
// the song lacks is left out of the body.
void addUnusedTrack(RHRequest& request, const Track& song, const std::optional<std::string>& tagId);

}  // namespace rh
