// The klippet builders of the older pipeline: one klippet, lists of klippets, likes, reads, deletion,
// reports, the home feeds and their new-klippet counts, and a new klippet on the service with its
// upload tickets. Each builder fills the request it is given (path, type, body form, parameters,
// login flag, answer descriptors, posted object, form-data and before-mapping steps) and sends
// nothing; the caller enqueues the request once.
//
// Clients: `RHClient::socialClient()` (the server-data store) for every builder, except those given
// a local flag of true, which go through `RHClient::serverLocalClient()` (the own-data store):
// use clientForLocalFlag.
//
// Ids in paths travel as one segment and a missing, empty, "." or ".." id leaves the request without
// a path, which the client refuses with app error 7 (RHRequestBuilderSupport.h).
//
// Also here: the mutable deep copy of a decoded answer (a Value copy: every container is copied).
//
// Builders run on the caller's thread; composeCloudPara and postKlippet's form-data step read the
// media files synchronously.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/RHRequest.h"
#include "platform/base/Date.h"
#include "platform/base/Value.h"

namespace rh {

class Klippet;
class RHClient;
class RHCloudUploadParameters;

// Object types of reports.
inline constexpr int64_t kReportObjectKlippet = 11;
inline constexpr int64_t kReportObjectUser = 13;
inline constexpr int64_t kReportObjectComment = 14;

// A coordinate in degrees.
struct RHLocation {
    double latitude = 0;
    double longitude = 0;
};

// `serverLocalClient` for a local flag of true, else `socialClient`.
std::shared_ptr<RHClient> clientForLocalFlag(bool bindLocalContext);

// Feeds and counts. `indexTime`/`anchor`: the earliest index time (or id) of the rows held; with it
// the page after those rows, without it the first page. `toRefresh`: drop every stored row of the
// feed once a successful answer arrives.
void listFeedsAtPage(RHRequest& request, std::optional<Date> indexTime, bool toRefresh, int64_t offset);
void listFeedsPopularAtPage(RHRequest& request, std::optional<Date> anchor, bool toRefresh, int64_t offset);
void listFeedsForMeAtPage(RHRequest& request, std::optional<int64_t> anchor, bool toRefresh, int64_t offset);
void listFeedsNearbyAtPage(RHRequest& request, std::optional<int64_t> anchor, std::optional<RHLocation> location,
                           int64_t offset);
void listHotFeeds(RHRequest& request);
// The counts read the feeds' stored rows in the calling thread's server-store context.
void detectNewFeeds(RHRequest& request);
void detectNewFeedsPopular(RHRequest& request);
void detectNewFeedsForMe(RHRequest& request);

// Lists of klippets.
void listMimeKlippets(RHRequest& request, std::optional<Date> maxTime, bool bindLocalContext);
void listKlippetsOfUserBID(RHRequest& request, const std::string& userBid, int64_t pageSize, int64_t pageNumber,
                           bool bindLocalContext);
void listKlippetsLikedByUser(RHRequest& request, const std::string& userBid, int64_t pageSize, int64_t pageNumber);
void listRecentKlippetsOfTrack(RHRequest& request, const std::optional<std::string>& trackId, int64_t offset,
                               std::optional<int64_t> lastObjectID);
void listPopularKlippetsOfTrack(RHRequest& request, const std::optional<std::string>& trackId, int64_t offset);
void listRecentKlippetsOfTag(RHRequest& request, const std::string& tag, int64_t offset,
                             std::optional<int64_t> lastObjectID);
void listPopularKlippetsOfTag(RHRequest& request, const std::string& tag, int64_t offset);
// The featured klippets: the popular hashtag list asked without a hashtag.
void listPopularFeaturedKlippets(RHRequest& request, int64_t offset);
void listPopularKlippetWithPageSize(RHRequest& request, int64_t pageSize, int64_t pageNumber);
void listRecentKlippet(RHRequest& request);
void listRandomKlippet(RHRequest& request);
void listPhotoStories(RHRequest& request);
void listLiveMoment(RHRequest& request);

// One klippet.
void queryKlippet(RHRequest& request, const std::optional<std::string>& klippetBid, bool toLocalContext);
void likeKlippetByID(RHRequest& request, std::optional<int64_t> klippetID);
void unlikeKlippetByID(RHRequest& request, std::optional<int64_t> klippetID);
void likeKlippet(RHRequest& request, const Klippet& klippet);
void unlikeKlippet(RHRequest& request, const Klippet& klippet);
void readKlippet(RHRequest& request, const Klippet& klippet);
// POST "rest/v2/klippets/loop": the dictionary (klippet bid -> loop count) is the JSON body.
void readKlippetDict(RHRequest& request, Value loopsByBid);
void deleteKlippet(RHRequest& request, const std::optional<std::string>& klippetBid);
void flagObject(RHRequest& request, const std::string& objectBid, int64_t objectType, const std::string& comments,
                int64_t category = 0);

// A new klippet on the service.
void postKlippet(RHRequest& request, std::shared_ptr<Klippet> klippet);
void queryKlippetTicket(RHRequest& request, std::shared_ptr<Klippet> klippet);
void notifyUploadCloudSuccess(RHRequest& request, const Klippet& klippet);
// The file tickets (length and Base64 MD5 per file) of the klippet's media; sets nothing.
std::shared_ptr<RHCloudUploadParameters> composeCloudPara(const Klippet& klippet);

// The mutable deep copy of a decoded answer: Values are copied whole, containers included.
Value rh_mutableDeepCopy(const Value& dictionary);

}  // namespace rh
