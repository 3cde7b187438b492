/*
 * Fills requests for the klippet endpoints: a builder sets the shape, path, parameters and answer
 * descriptors on the request it is given and returns without sending it. Part of the work is
 * deferred into blocks stored on the request: dropping old feed rows, stamping the answer and
 * writing the multipart body happen after the builder has returned. The feed lists and the
 * new-klippet counts are tied through the stored rows, since a count starts from the newest row an
 * earlier list left behind. Builders that put an id in the path go through idPath, so an unusable
 * id ends as a request without a path. Upload tickets are worked out from the media files on disk.
 */
#include "api/RHRequestKlippet.h"

#include <nlohmann/json.hpp>

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "common/CachePaths.h"
#include "common/RHFileManager.h"
#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/mapping/Parameterization.h"
#include "platform/net/RequestSerializer.h"
#include "store/Feeds.h"
#include "store/FeedsForMe.h"
#include "store/Klippet.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHCoreDataManager.h"
#include "store/RHLocalObjectMapping.h"
#include "store/RHObjectMapping.h"
#include "store/Track.h"

namespace rh {
namespace rhrequest_klippet {

using rhbuild::answerAt;
using rhbuild::pathSegment;
using rhbuild::setShape;

// The answer mapping of klippets, from the table the local flag names.
std::shared_ptr<const Mapping> klippetMapping(bool local) {
    // The two tables belong to different stores, so the flag given here has to agree with the
    // client the request is enqueued on.
    if (local) return RHRequest::localMapping().serverKlippetMapping();
    return RHRequest::mapping().serverKlippetMapping();
}

// Feed rows with their klippets at `keyPath`, and the adverts.
void setFeedAnswer(RHRequest& request, const RHObjectMapping::EntityMappingPtr& feedMapping, std::string keyPath) {
    // Adverts are read from the top level of the answer, beside the rows and not under `keyPath`.
    // The caller picks the row mapping, which decides the entity the rows are stored as.
    RHObjectMapping& table = RHRequest::mapping();
    request.setResponseDescriptors({answerAt(table.feedsMappingWithKlippet(feedMapping), std::move(keyPath)),
                                    answerAt(table.advItemMapping(), "advItems")});
}

// Drops every stored row of a feed entity, in the mapping run's context, once the answer's envelope
// reports success: a failing answer never empties the feed.
void deleteFeedRowsOnSuccess(RHRequest& request, std::string entity) {
    // The entity name is captured by value because the block outlives this call. The block is used
    // only for its effect on the store: every path returns the answer unchanged.
    request.setServerStoreBeforeMappingBlock([entity](Value answer, ManagedObjectContext& context) {
        if (!rhbuild::envelopeReportsSuccess(answer)) return answer;
        auto rows = context.executeFetchRequest(FetchRequest(entity));
        // When the stored rows cannot be read, nothing is deleted and the answer still goes on, so
        // a refresh can leave old rows in place.
        if (!rows.ok()) {
            RH_LOG(Error) << "could not read the stored " << entity << " rows: " << rows.error().debugDescription();
            return answer;
        }
        for (const auto& row : *rows) (void)context.deleteObject(row);
        return answer;
    });
}

// A copy of the answer with its top-level "timestamp" under "indexTime" in the first element of
// "result"."content" (inContent) or of "result". An answer without a timestamp (or with a null one)
// is left as it is: the row keeps its own time.
Value stampFirstElement(Value answer, bool inContent) {
    // Anything but a dictionary is passed through too, so the lookups below can rely on named
    // keys.
    if (!answer.isDictionary() || answer["timestamp"].isNull()) return answer;
    // The edit is made on a copy, so the answer held by others is not altered.
    Value copy = rh_mutableDeepCopy(answer);
    const Value timestamp = copy["timestamp"];
    // With inContent the list sits one level deeper, so "result" must be a dictionary before
    // "content" is taken from it. Without inContent "result" is itself the list, and this check
    // does not apply.
    if (!copy["result"].isDictionary() && inContent) return copy;
    // This must stay a reference into the copy, or the stamp below would be written to a
    // temporary. With inContent, {"timestamp": 500, "result": {"content": [{"id": 1}, {"id": 2}]}}
    // comes back with "indexTime": 500 in the element with id 1, and the element with id 2 is
    // untouched.
    Value& list = inContent ? copy.slot("result").slot("content") : copy.slot("result");
    // An empty list, a value that is not a list, or a first element that is not a dictionary
    // leaves the copy without a stamp.
    if (Value::Array* elements = list.ifArray(); elements && !elements->empty() && (*elements)[0].isDictionary()) {
        (*elements)[0].set("indexTime", timestamp);
    }
    // The timestamp also stays at the top level; it is copied into the element, not moved.
    return copy;
}

// The server time stamp of the newest stored Feeds row's index time, or of now.
std::string newestFeedIndexTime() {
    // Now is the fallback for each way the lookup can fail: no context, a failed fetch, no row, or
    // a row without an index time.
    Date when = Date::now();
    if (auto context = AppContext::remoteContext()) {
        // The false asks for descending order, so the first row is the newest one.
        auto row = context->fetchFirst(FetchRequest("Feeds", {}, {{"indexTime", false}}));
        if (row.ok() && *row) {
            if (auto feed = std::dynamic_pointer_cast<Feeds>(*row); feed && feed->indexTime()) when = *feed->indexTime();
        }
    }
    return when.serverTimestamp();
}

// The ticket of one file: its length (0 when missing) and, when it can be read, its MD5.
std::shared_ptr<RHCloudUploadTicket> fileTicket(const std::optional<std::string>& path) {
    // The length is set before the path is looked at, so a missing path still gives a ticket, with
    // length 0 and no MD5.
    auto ticket = std::make_shared<RHCloudUploadTicket>();
    ticket->setLength(0);
    if (!path) return ticket;
    ticket->setLength(int64_t(RHFileManager::fileSize(*path)));
    // An unreadable file keeps the length found above and simply has no MD5.
    if (auto digest = RHFileManager::md5OfFileAtPath(*path)) ticket->setMd5(base64Encode(*digest));
    return ticket;
}

// A ticket only for a file with content.
std::shared_ptr<RHCloudUploadTicket> nonEmptyFileTicket(const std::optional<std::string>& path) {
    // Null tells the caller to leave the ticket out altogether, where fileTicket would return one
    // of length 0. composeCloudPara uses this form for its optional track files.
    if (!path || RHFileManager::fileSize(*path) == 0) return nullptr;
    return fileTicket(path);
}

// For calls whose answer holds no objects to map: no answer descriptor is set. A null path is
// handed on as it is, which keeps a refused id from idPath visible to the client.
void setEnvelopeOnly(RHRequest& request, RHRequestType type, std::optional<std::string> path,
                     RHParameterType form = RHParameterType::Form) {
    setShape(request, type, form);
    request.setPath(std::move(path));
}

// Puts the checked id between two fixed pieces: "rest/v2/klippets/", id "42" and "/like" give
// "rest/v2/klippets/42/like". If pathSegment refuses the id there is no path at all, so a request
// can never fall back to the bare collection path.
std::optional<std::string> idPath(std::string_view format1, const std::optional<std::string>& id,
                                  std::string_view format2 = "") {
    auto segment = pathSegment(id);
    if (!segment) return std::nullopt;
    return std::string(format1) + *segment + std::string(format2);
}

// A missing number stays missing, so idPath refuses it; turning it into "0" would address a
// real-looking klippet.
std::optional<std::string> idText(std::optional<int64_t> id) {
    if (!id) return std::nullopt;
    return std::to_string(*id);
}

}  // namespace rhrequest_klippet


// Pass the same flag here as to the builder, because klippetMapping chooses its mapping table by
// that flag and the client chosen here has to use the matching store.
std::shared_ptr<RHClient> clientForLocalFlag(bool bindLocalContext) {
    return bindLocalContext ? RHClient::serverLocalClient() : RHClient::socialClient();
}

// ---------------------------------------------------------------------------------------------
// Feeds and counts.

void listFeedsAtPage(RHRequest& request, std::optional<Date> indexTime, bool toRefresh, int64_t offset) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json, false);
    request.setPath(rhbuild::cacheBustingPath("rest/v2/klippets"));
    // The offset is sent only together with an index time; for the first page the argument is
    // ignored.
    if (indexTime) request.setParams(Value{{"indexTime", indexTime->serverTimestamp()}, {"offset", offset}});
    rhrequest_klippet::setFeedAnswer(request, RHRequest::mapping().feedsMapping(), "result.content");
    // The stored rows go only when the answer is in, so the old feed stays readable while the
    // request is under way.
    if (toRefresh) rhrequest_klippet::deleteFeedRowsOnSuccess(request, "Feeds");
    // The first row takes the server's time as its index time. newestFeedIndexTime later reads the
    // newest index time back, so the next count can start from the server's clock and not the
    // device's.
    request.setBeforeMappingBlock([](Value answer) { return rhrequest_klippet::stampFirstElement(std::move(answer), true); });
}

// The popular rows use the same mapping as listFeedsAtPage, and a refresh drops the same "Feeds"
// entity, so refreshing this list also removes rows stored by the home list. Here the rows lie
// directly under "result".
void listFeedsPopularAtPage(RHRequest& request, std::optional<Date> anchor, bool toRefresh, int64_t offset) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json, false);
    request.setPath(rhbuild::cacheBustingPath("rest/v2/klippets/popular"));
    if (anchor) request.setParams(Value{{"anchor", anchor->serverTimestamp()}, {"offset", offset}});
    rhrequest_klippet::setFeedAnswer(request, RHRequest::mapping().feedsMapping(), "result");
    if (toRefresh) rhrequest_klippet::deleteFeedRowsOnSuccess(request, "Feeds");
    // Only the first page is stamped; a page asked with an anchor keeps its rows' own times.
    if (!anchor) request.setBeforeMappingBlock([](Value answer) { return rhrequest_klippet::stampFirstElement(std::move(answer), false); });
}

// The anchor is a number here, not a date, and the rows have an entity of their own, so a refresh
// leaves "Feeds" alone. No stamp is needed because detectNewFeedsForMe counts from activity ids,
// not from times.
void listFeedsForMeAtPage(RHRequest& request, std::optional<int64_t> anchor, bool toRefresh, int64_t offset) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json, false);
    request.setPath(rhbuild::cacheBustingPath("rest/v2/klippets/feeds"));
    if (anchor) request.setParams(Value{{"anchor", *anchor}, {"offset", offset}});
    rhrequest_klippet::setFeedAnswer(request, RHRequest::mapping().feedsForMeMapping(), "result");
    if (toRefresh) rhrequest_klippet::deleteFeedRowsOnSuccess(request, "FeedsForMe");
}

// Anchor and location are independent: either, both or neither may be sent. This list has no
// refresh flag, so it never drops stored rows itself.
void listFeedsNearbyAtPage(RHRequest& request, std::optional<int64_t> anchor, std::optional<RHLocation> location,
                           int64_t offset) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json, false);
    request.setPath("/rest/v2/klippets/nearby");
    Value params = Value::dictionary();
    // The offset and direction have meaning only after an anchor. Anchor 120 and offset 20 without
    // a location send {"anchor": 120, "direction": "more", "offset": 20}; without the anchor all
    // three are left out.
    if (anchor) {
        params.set("anchor", *anchor);
        params.set("direction", "more");
        params.set("offset", offset);
    }
    if (location) {
        params.set("longitude", location->longitude);
        params.set("latitude", location->latitude);
    }
    // With neither anchor nor location the request gets no parameters, not an empty dictionary.
    if (params.size() > 0) request.setParams(std::move(params));
    rhrequest_klippet::setFeedAnswer(request, RHRequest::mapping().feedsNearbyMapping(), "result");
}

// Maps its rows like the home feed but neither drops stored rows nor stamps the first one.
void listHotFeeds(RHRequest& request) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json, false);
    request.setPath(rhbuild::cacheBustingPath("rest/v2/klippets/hot"));
    rhrequest_klippet::setFeedAnswer(request, RHRequest::mapping().feedsMapping(), "result.content");
}

// Asks how many klippets are newer than the stored feed. The store is read while the request is
// being built, so build it after the last list has been stored, or the count starts from an older
// row.
void detectNewFeeds(RHRequest& request) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/klippets/unreadCount");
    request.setParams(Value{{"indexTime", rhrequest_klippet::newestFeedIndexTime()}});
}

// Uses the same starting time as detectNewFeeds, since both lists keep their rows in "Feeds"; only
// the parameter's name differs.
void detectNewFeedsPopular(RHRequest& request) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/klippets/popular/count");
    request.setParams(Value{{"anchor", rhrequest_klippet::newestFeedIndexTime()}});
}

// Starts from the highest stored activity id. There is no substitute when no such row exists: the
// parameters are then an empty dictionary, unlike the time-based counts, which fall back to now.
void detectNewFeedsForMe(RHRequest& request) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/klippets/feeds/count");
    Value params = Value::dictionary();
    if (auto context = AppContext::remoteContext()) {
        auto row = context->fetchFirst(FetchRequest("FeedsForMe", {}, {{"activityId", false}}));
        if (row.ok() && *row) {
            if (auto feed = std::dynamic_pointer_cast<FeedsForMe>(*row); feed && feed->activityId()) {
                params.set("anchor", *feed->activityId());
            }
        }
    }
    request.setParams(std::move(params));
}

// ---------------------------------------------------------------------------------------------
// Lists of klippets.

void listMimeKlippets(RHRequest& request, std::optional<Date> maxTime, bool bindLocalContext) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    std::string path = "rest/v2/klippets/mine";
    // The time limit is written into the path's query and not set as a parameter; without it the
    // plain path is used.
    if (maxTime) path += "?maxTime=" + maxTime->serverTimestamp();
    request.setPath(std::move(path));
    request.setResponseDescriptors({rhbuild::answerAt(rhrequest_klippet::klippetMapping(bindLocalContext), "result")});
}

// Pages by number and size, not by anchor, and the klippets lie under "result.content". The local
// flag affects only the mapping, so the caller still has to choose the client.
void listKlippetsOfUserBID(RHRequest& request, const std::string& userBid, int64_t pageSize, int64_t pageNumber,
                           bool bindLocalContext) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/klippets/owned");
    request.setParams(Value{{"userId", userBid}, {"pageNo", pageNumber}, {"pageSize", pageSize}});
    request.setResponseDescriptors({rhbuild::answerAt(rhrequest_klippet::klippetMapping(bindLocalContext), "result.content")});
}

// Takes no local flag: the klippets are mapped with the server-data table even when the user is
// the device's own.
void listKlippetsLikedByUser(RHRequest& request, const std::string& userBid, int64_t pageSize, int64_t pageNumber) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/klippets/liked");
    request.setParams(Value{{"userId", userBid}, {"pageNo", pageNumber}, {"pageSize", pageSize}});
    request.setResponseDescriptors({rhbuild::answerAt(rhrequest_klippet::klippetMapping(false), "result.content")});
}

namespace rhrequest_klippet {
// Shared by the track and hashtag lists, which differ in path and `key`. Key "tag", value "sun",
// offset 20 and anchor 900 send {"tag": "sun", "offset": 20, "anchor": 900}; with no anchor that
// key is absent, which is how the popular lists call it.
void setAnchoredList(RHRequest& request, std::string path, std::string_view key, const std::string& value,
                     int64_t offset, std::optional<int64_t> anchor) {
    setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath(std::move(path));
    Value params{{std::string(key), value}, {"offset", offset}};
    if (anchor) params.set("anchor", *anchor);
    request.setParams(std::move(params));
    request.setResponseDescriptors({answerAt(klippetMapping(false), "result.content")});
}
// Sets no parameters, so a caller that pages adds its own afterwards. `keyPath` must match the
// endpoint's answer: "result" for a bare list, "result.content" for a paged one.
void setPlainList(RHRequest& request, std::string path, std::string keyPath) {
    setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath(std::move(path));
    request.setResponseDescriptors({answerAt(klippetMapping(false), std::move(keyPath))});
}
}  // namespace rhrequest_klippet

// A missing track id still gives a request with a path, but with no parameters and no answer
// descriptor, so no klippets are mapped from it. This differs from ids that are part of a path,
// where a missing one leaves the path unset.
void listRecentKlippetsOfTrack(RHRequest& request, const std::optional<std::string>& trackId, int64_t offset,
                               std::optional<int64_t> lastObjectID) {
    if (!trackId) {
        rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
        request.setPath("rest/v2/klippets/listByTrack4Recent");
        return;
    }
    rhrequest_klippet::setAnchoredList(request, "rest/v2/klippets/listByTrack4Recent", "trackId", *trackId, offset, lastObjectID);
}

// Treats a missing track id as listRecentKlippetsOfTrack does, and pages by offset alone.
void listPopularKlippetsOfTrack(RHRequest& request, const std::optional<std::string>& trackId, int64_t offset) {
    if (!trackId) {
        rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
        request.setPath("rest/v2/klippets/listByTrack4Popular");
        return;
    }
    rhrequest_klippet::setAnchoredList(request, "rest/v2/klippets/listByTrack4Popular", "trackId", *trackId, offset, std::nullopt);
}

// The hashtag travels as a parameter value, so it does not pass the path segment check.
void listRecentKlippetsOfTag(RHRequest& request, const std::string& tag, int64_t offset,
                             std::optional<int64_t> lastObjectID) {
    rhrequest_klippet::setAnchoredList(request, "rest/v2/klippets/listByTag4Recent", "tag", tag, offset, lastObjectID);
}

void listPopularKlippetsOfTag(RHRequest& request, const std::string& tag, int64_t offset) {
    rhrequest_klippet::setAnchoredList(request, "rest/v2/klippets/listByTag4Popular", "tag", tag, offset, std::nullopt);
}

// Built by hand because setAnchoredList always sends its key, and this list depends on "tag" being
// absent.
void listPopularFeaturedKlippets(RHRequest& request, int64_t offset) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/klippets/listByTag4Popular");
    request.setParams(Value{{"offset", offset}});
    request.setResponseDescriptors({rhbuild::answerAt(rhrequest_klippet::klippetMapping(false), "result.content")});
}

void listPopularKlippetWithPageSize(RHRequest& request, int64_t pageSize, int64_t pageNumber) {
    rhrequest_klippet::setPlainList(request, "rest/v2/klippets/top", "result.content");
    request.setParams(Value{{"pageNo", pageNumber}, {"pageSize", pageSize}});
}

void listRecentKlippet(RHRequest& request) { rhrequest_klippet::setPlainList(request, "rest/v2/klippets/recent", "result"); }
void listRandomKlippet(RHRequest& request) {
    rhrequest_klippet::setPlainList(request, rhbuild::cacheBustingPath("rest/v2/klippets/random"), "result");
}
void listPhotoStories(RHRequest& request) { rhrequest_klippet::setPlainList(request, "rest/v2/klippets/photoStory", "result"); }
void listLiveMoment(RHRequest& request) { rhrequest_klippet::setPlainList(request, "rest/v2/klippets/liveMoment", "result"); }

// ---------------------------------------------------------------------------------------------
// One klippet.

void queryKlippet(RHRequest& request, const std::optional<std::string>& klippetBid, bool toLocalContext) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    // The result of idPath is set even when it is null, which leaves the request without a path.
    request.setPath(rhrequest_klippet::idPath("rest/v2/klippets/", klippetBid));
    request.setResponseDescriptors({rhbuild::answerAt(rhrequest_klippet::klippetMapping(toLocalContext), "result")});
}

// Liking and unliking share one path and differ only in the method, PUT against DELETE. Both take
// the numeric id, while querying, reading and deleting a klippet take its public id.
void likeKlippetByID(RHRequest& request, std::optional<int64_t> klippetID) {
    rhrequest_klippet::setEnvelopeOnly(request, RHRequestType::Put, rhrequest_klippet::idPath("rest/v2/klippets/", rhrequest_klippet::idText(klippetID), "/like"));
}

void unlikeKlippetByID(RHRequest& request, std::optional<int64_t> klippetID) {
    rhrequest_klippet::setEnvelopeOnly(request, RHRequestType::Delete, rhrequest_klippet::idPath("rest/v2/klippets/", rhrequest_klippet::idText(klippetID), "/like"));
}

// A klippet that has no numeric id yet gives a request without a path.
void likeKlippet(RHRequest& request, const Klippet& klippet) { likeKlippetByID(request, klippet.klippetID()); }
void unlikeKlippet(RHRequest& request, const Klippet& klippet) { unlikeKlippetByID(request, klippet.klippetID()); }

void readKlippet(RHRequest& request, const Klippet& klippet) {
    rhrequest_klippet::setEnvelopeOnly(request, RHRequestType::Put, rhrequest_klippet::idPath("rest/v2/klippets/", klippet.bid(), "/read"));
}

// Reports many klippets in one call, for example {"b1": 3, "b2": 1}. Anything but a dictionary is
// replaced by an empty one, so the body keeps its form.
void readKlippetDict(RHRequest& request, Value loopsByBid) {
    rhbuild::setShape(request, RHRequestType::Post, RHParameterType::Json);
    request.setPath("rest/v2/klippets/loop");
    request.setParams(loopsByBid.isDictionary() ? std::move(loopsByBid) : Value::dictionary());
}

// The path is the one queryKlippet reads from; the method alone makes it a deletion.
void deleteKlippet(RHRequest& request, const std::optional<std::string>& klippetBid) {
    rhrequest_klippet::setEnvelopeOnly(request, RHRequestType::Delete, rhrequest_klippet::idPath("rest/v2/klippets/", klippetBid));
}

// The reported object's id goes in the posted body, so it is not checked as a path segment and an
// empty one does not stop the request. `objectType` takes one of the kReportObject constants.
void flagObject(RHRequest& request, const std::string& objectBid, int64_t objectType, const std::string& comments,
                int64_t category) {
    rhbuild::setShape(request, RHRequestType::Post, RHParameterType::Form);
    request.setPath("rest/v2/security/report");
    auto decision = std::make_shared<Decision>();
    decision->setObjId(objectBid);
    decision->setObjType(objectType);
    decision->setComment(comments);
    decision->setTipType(category);
    request.setPostObject(MappedObject(decision));
    request.setRequestDescriptor(Decision::requestDescriptor());
}

// ---------------------------------------------------------------------------------------------
// A new klippet on the service.

namespace rhrequest_klippet {
// Shared by postKlippet and queryKlippetTicket so that both write the tickets with the same
// mapping. The mapping may be null, which postKlippet checks before using it.
RequestDescriptor uploadParametersDescriptor() {
    return RequestDescriptor{RHRequest::mapping().cloudUploadParameterMapping(), "RHCloudUploadParameters",
                             std::nullopt, RequestMethod::Post};
}
}  // namespace rhrequest_klippet

void postKlippet(RHRequest& request, std::shared_ptr<Klippet> klippet) {
    rhbuild::setShape(request, RHRequestType::MultipartPost, RHParameterType::Form);
    request.setPath("rest/v2/klippets");
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().cloudUploadParameterMapping(), "result")});
    // The block holds the shared pointer, so the klippet lives until the body is written. Tickets
    // are computed when the block runs: the lengths and MD5s describe the files at that moment,
    // not when postKlippet was called.
    request.setFormDataBlock([klippet](MultipartFormData& form) {
        // Without a klippet no part is added, though the path is already set.
        if (!klippet) return;
        auto parameters = composeCloudPara(*klippet);
        // composeCloudPara supplies only the file tickets; attaching the klippet here is what
        // makes this body create one, while queryKlippetTicket sends the tickets alone.
        parameters->setKlippet(klippet);
        const RequestDescriptor descriptor = rhrequest_klippet::uploadParametersDescriptor();
        // The error names the object's class only: its fields stay out of the log.
        auto dictionary = descriptor.mapping ? parametersForObject(MappedObject(parameters), *descriptor.mapping)
                                             : Result<Value>(Error::invalidArgument("the mappings are not built"));
        // On failure the block returns before appending, so the form never holds a half-built
        // part.
        if (!dictionary.ok()) {
            RH_LOG(Error) << "Object parameterization failed while building post request for object '"
                          << parameters->className() << "': " << dictionary.error().code();
            return;
        }
        std::string json;
        // An exception is caught here so that it does not escape into the code that is writing the
        // body.
        try {
            json = dictionary->toJson();
        } catch (const std::exception& e) {
            RH_LOG(Error) << "convert object into JSON error '" << parameters->className() << "': " << e.what();
            return;
        }
        // The part is named "klippet" and carries its own JSON content type inside the multipart
        // form.
        HttpHeaders headers;
        headers.set("Content-Disposition", "form-data; name=\"klippet\"");
        headers.set("Content-Type", "application/json; charset=UTF-8");
        form.appendPart(std::move(headers), Bytes(json.begin(), json.end()));
    });
}

void queryKlippetTicket(RHRequest& request, std::shared_ptr<Klippet> klippet) {
    rhbuild::setShape(request, RHRequestType::Post, RHParameterType::Json);
    // The path is cleared first, so the early return below leaves a request the client refuses.
    request.setPath(std::nullopt);
    // pathSegment serves only as a test for a usable id; the id itself is sent in the query,
    // escaped by queryValue.
    if (!klippet || !rhbuild::pathSegment(klippet->bid())) return;
    request.setPath("rest/v2/klippets/tickets?klippetId=" + rhbuild::queryValue(klippet->bid()));
    // The tickets are computed at once, so the media files are read on the caller's thread, not
    // later as in postKlippet.
    request.setPostObject(MappedObject(composeCloudPara(*klippet)));
    request.setRequestDescriptor(rhrequest_klippet::uploadParametersDescriptor());
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().cloudUploadParameterMapping(), "result")});
}

// Addresses the klippet by its numeric id, so the klippet must already have one; otherwise the
// path stays unset.
void notifyUploadCloudSuccess(RHRequest& request, const Klippet& klippet) {
    rhrequest_klippet::setEnvelopeOnly(request, RHRequestType::Put, rhrequest_klippet::idPath("rest/v2/klippets/", rhrequest_klippet::idText(klippet.klippetID()), "/uploaded"));
    // The scope is sent as the text "1", and only for this one status; other klippets send no
    // parameters.
    if (klippet.statusValue() == 4) request.setParams(Value{{"scope", "1"}});
}

// Collects tickets for up to five files. Movie, first frame and animated cover get one even when
// the file is missing, while the track's cover and preview get one only when the file has content.
// The files are read synchronously, so large media block the calling thread.
std::shared_ptr<RHCloudUploadParameters> composeCloudPara(const Klippet& klippet) {
    auto parameters = std::make_shared<RHCloudUploadParameters>();
    // A klippet without a source does not equal the server constant, so it is treated as made on
    // the device. For server klippets the media are looked up in the cache, for others at their
    // full paths.
    const bool fromServer = klippet.klippetSource() == std::optional<std::string>(kKlippetSourceServer);
    const std::optional<std::string> movie = fromServer ? klippet.movieURLCachePath() : klippet.movieURLFullPath();
    const std::optional<std::string> frame =
        fromServer ? klippet.firstFrameURLCachePath() : klippet.firstFrameURLFullPath();
    parameters->setTicket("videoTicket", rhrequest_klippet::fileTicket(movie));
    parameters->setTicket("videoCoverTicket", rhrequest_klippet::fileTicket(frame));
    parameters->setTicket("videoPreviewTicket", rhrequest_klippet::fileTicket(klippet.animatedCoverURLFullPath()));

    const std::shared_ptr<Track> song = klippet.song();
    // Without a song there are no track files, and the three tickets above are the whole result.
    if (!song) return parameters;
    const std::string source = song->trackSource().value_or("");
    // A cover ticket is made only when the track comes from the device; for other sources the
    // cover is left out even if a copy exists on disk.
    if (source == kTrackSourceDeviceLibrary || source == kKlippetSourceLocal) {
        std::optional<std::string> cover;
        // The klippet's source, not the track's, decides where the cover is sought: the cached
        // copy of its URL, or the file's own path. No URL means no path, and so no ticket.
        if (fromServer) {
            if (auto url = song->coverURL()) cover = localCachedPath(*url);
        } else {
            cover = song->coverFileURLFullPath();
        }
        if (auto ticket = rhrequest_klippet::nonEmptyFileTicket(cover)) parameters->setTicket("trackCoverTicket", ticket);
    }
    const std::optional<std::string> preview = song->previewURL();
    // An original sound without a preview URL uses the audio file beside the movie. The suffix is
    // appended, not swapped: "/m/clip.mp4" leads to "/m/clip.mp4.m4a". A missing or empty file
    // gives no ticket.
    if (source == kTrackSourceOriginalSound && (!preview || preview->empty()) && movie) {
        if (auto ticket = rhrequest_klippet::nonEmptyFileTicket(*movie + ".m4a")) parameters->setTicket("trackPreviewTicket", ticket);
    }
    return parameters;
}

// stampFirstElement edits the result in place and relies on this independence; if Value ever
// shared its containers, this would have to copy them explicitly.
Value rh_mutableDeepCopy(const Value& dictionary) {
    // Values own their containers: a copy shares nothing with the original.
    return dictionary;
}

}  // namespace rh
