/*
 * Builds the table of mappings between server JSON and the app's session objects and stored
 * entities, and hands them out through one getter per mapping. sharedInstance() owns the single
 * instance and runs build() again for as long as an earlier attempt found no object manager.
 * build() fills a private Table, publishes it under mu_ and only then sets inited_, while the
 * getters take a snapshot through table() and answer null before that. Two locks are involved: the
 * class lock guards the instance, the test provider and the build, and mu_ guards just the table
 * pointer. build() takes mu_ with the class lock held, so code holding mu_ must not ask for the
 * class lock.
 */
#include "store/RHObjectMapping.h"

#include "platform/base/Log.h"
#include "platform/mapping/ValueTransformer.h"
#include "store/AdvItem.h"
#include "store/MappingTableSupport.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHCoreDataManager.h"
#include "store/RHPageMappingResult.h"
#include "store/RHSocialResponse.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "platform/base/TestingResets.h"

namespace rh {

using namespace mapping_tables;

// The result of one build, published as a whole and read through a pointer to const. That const
// covers the pointers, not the mappings behind them, which callers share; to vary a mapping, copy
// it first as feedsMappingWithKlippet() does.
struct RHObjectMapping::Table {
    std::shared_ptr<ObjectMapping> envelope;
    ResponseDescriptor defaultSocialResponseDescriptor;
    std::shared_ptr<ObjectMapping> userBasic, userBasicWithOutRememberMe, userSocialMedia;
    std::shared_ptr<EntityMapping> klippet, question, song, track, artist, album, user, userTask, klippetTags, comment,
        notification, feeds, feedsNearby, feedsForMe, configItem, advItem;
    std::shared_ptr<ObjectMapping> cloudUploadParameter, cloudUploadTicket, page, socialMediaFriends, userParameters;
};

namespace {

// Not recursive. It is held for the whole of build(), so nothing called from there may come back
// to sharedInstance() before inited_ is set.
std::mutex& objectMappingClassLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::unique_ptr<RHObjectMapping>& objectMappingSlot() {
    static auto* p = new std::unique_ptr<RHObjectMapping>;
    return *p;
}
// A second, non-owning pointer to the instance in the slot, so that sharedInstance() can skip the
// lock once the table is built. The slot remains the owner.
std::atomic<RHObjectMapping*> g_objectMapping{nullptr};
std::function<std::shared_ptr<ObjectManager>()>& objectMappingTestProvider() {
    static auto* f = new std::function<std::shared_ptr<ObjectManager>()>;
    return *f;
}

// The session record's keys (userBasicMapping; the variant leaves "remember_me" out).
std::shared_ptr<ObjectMapping> userBasic(bool rememberMe) {
    // These keys have the same name in the JSON and on the record. The pairs below are for the
    // rest, JSON path first: with {"userSettingDTO": {"duet": 1}} the path "userSettingDTO.duet"
    // puts 1 into duet.
    Names same = {"userId", "handle",   "bid",     "nickName", "instagramID", "email",     "password",
                  "realName", "icon",   "gender",  "verified", "reviewer",    "userDesc",  "fansNum",
                  "likesNum", "followNum", "handleModified", "admin"};
    if (rememberMe) same.push_back("remember_me");
    return object(RHUserBasic::description(),
                  {{"featuredScope", "featured"},
                   {"userSettingDTO.secret", "secret"},
                   {"userSettingDTO.duet", "duet"},
                   {"userSettingDTO.languageCode", "languageCode"},
                   {"userSettingDTO.countryCode", "countryCode"},
                   {"userSettingDTO.timeZone", "timeZone"},
                   {"userSettingDTO.privateChat", "privateChat"},
                   {"userSettingDTO.hideLocation", "hideLocation"},
                   {"userSettingDTO.policyVersion", "policyVersion"}},
                  same);
}

// "data" of an advert goes through the advert's own setter: it keeps the payload, stores it as
// JSON text in `jsonData` and marks the advert unread.
AttributeMapping advertData() {
    AttributeMapping a;
    a.sourceKeyPath = "data";
    a.destinationKey = "data";
    a.setter = [](const MappedObject& target, const Value& json) -> Status {
        auto adv = target.as<AdvItem>();
        // A wrong target is reported as an error, so a mapping set up on another class shows
        // itself instead of dropping the payload.
        if (!adv) return Error::invalidArgument("\"data\" maps only onto an AdvItem");
        // A JSON null becomes nullopt, so the advert's setter sees "no payload" and not a payload
        // whose value is null.
        adv->setData(json.isNull() ? std::nullopt : std::optional<Value>(json));
        return okStatus();
    };
    // The way back for the same attribute. A source that is no AdvItem and an advert without a
    // payload both read as a null Value, with no error.
    a.getter = [](const MappedObject& source) -> Value {
        auto adv = source.as<AdvItem>();
        if (!adv) return Value();
        return adv->getData().value_or(Value());
    };
    return a;
}

}  // namespace

// Both names are removed before the one transformer is added, so repeated calls leave a single
// millisecond transformer in the chain. The seconds transformer has to go because the same number
// means something else to it: 1500000000000 is a day in 2017 as milliseconds, but tens of
// thousands of years ahead as seconds.
void installMillisecondDateTransformer() {
    auto& chain = defaultValueTransformer();
    chain.removeValueTransformerNamed(kSecondsSince1970DateTransformerName);
    chain.removeValueTransformerNamed(kMillisecondDateTransformerName);
    chain.addValueTransformer(std::make_shared<MillisecondDateTransformer>());
}

void RHObjectMapping::setUp() {
    (void)sharedInstance();
    // Done even when the table could not be built, as the transformer needs neither the stores nor
    // an object manager.
    installMillisecondDateTransformer();
}

RHObjectMapping& RHObjectMapping::sharedInstance() {
    // The fast path: acquire pairs with the release store below, so a thread that sees the pointer
    // also sees the constructed object. An instance that is not yet inited falls through to the
    // lock, where the build can be retried.
    if (auto* p = g_objectMapping.load(std::memory_order_acquire); p && p->inited()) return *p;
    std::lock_guard lock(objectMappingClassLock());
    auto& slot = objectMappingSlot();
    if (!slot) {
        // A new instance is returned as it stands, inited or not. If it is not, the next call
        // passes the fast path by and reaches build() below.
        slot.reset(new RHObjectMapping);
        g_objectMapping.store(slot.get(), std::memory_order_release);
        return *slot;
    }
    // Checked again under the lock, because another thread may have finished the build while this
    // one waited. Without the check the table would be built twice and callers could hold mappings
    // from different tables.
    if (!slot->inited()) slot->build();
    return *slot;
}

void RHObjectMapping::resetForTesting() {
    std::lock_guard lock(objectMappingClassLock());
    // The fast-path pointer is cleared before the slot destroys the object, so that a new call
    // does not pick up a dead instance. A reference obtained earlier is invalid after this, so
    // tests must fetch it again.
    g_objectMapping.store(nullptr, std::memory_order_release);
    objectMappingSlot().reset();
    objectMappingTestProvider() = nullptr;
}
RH_TESTING_RESET(Stores, [] { RHObjectMapping::resetForTesting(); });

// Set it before the first successful build if the build is to see it; afterwards it changes only
// what objectManager() returns. It does not cover objectManagerForSocial(), which still asks
// RHCoreDataManager.
void RHObjectMapping::setObjectManagerProviderForTesting(std::function<std::shared_ptr<ObjectManager>()> provider) {
    std::lock_guard lock(objectMappingClassLock());
    objectMappingTestProvider() = std::move(provider);
}

std::shared_ptr<ObjectManager> RHObjectMapping::objectManager() const {
    // Takes no lock, since build() gets here with the class lock already held and locking again
    // would deadlock.
    if (auto& p = objectMappingTestProvider()) return p();
    return RHCoreDataManager::sharedManager()->objectManager();
}

std::shared_ptr<ObjectManager> RHObjectMapping::objectManagerForSocial() const {
    return RHCoreDataManager::sharedManager()->objectManagerForSocial();
}

// Returns a shared pointer taken under mu_, so the caller's table stays alive even if another is
// published or the instance is reset meanwhile.
std::shared_ptr<const RHObjectMapping::Table> RHObjectMapping::table() const {
    std::lock_guard lock(mu_);
    return table_;
}

// Runs under the class lock.
void RHObjectMapping::build() {
    // Leaves inited_ false, which is what makes the next sharedInstance() call try again. Until
    // one succeeds the getters return null.
    if (!objectManager()) {
        RH_LOG(Debug) << "server mappings not built yet: no object manager";
        return;
    }
    // The entities are tied to the store of the Social manager, which RHCoreDataManager gives its
    // server-data store, and not to the own-data store of the manager checked above.
    auto social = objectManagerForSocial();
    auto store = social ? social->managedObjectStore() : nullptr;
    auto t = std::make_shared<Table>();

    // 1. The envelope and its descriptor.
    t->envelope = object(RHSocialResponse::description(), {}, {"success", "errorMsg", "errorCode", "errorTitle", "result"});
    // RequestMethod::Any keeps the descriptor from being tied to one kind of request, as the
    // envelope is the same for them all.
    t->defaultSocialResponseDescriptor =
        ResponseDescriptor::make(t->envelope, RequestMethod::Any, std::nullopt, std::nullopt);

    // 2. The session records.
    t->userBasic = userBasic(true);
    t->userBasicWithOutRememberMe = userBasic(false);
    // Two names change on the way in: "social" lands in mediaName and "socialScreenname" in
    // nickName.
    t->userSocialMedia = object(RHUserSocialMedia::description(),
                                {{"social", "mediaName"},
                                 {"socialId", "socialId"},
                                 {"socialToken", "socialToken"},
                                 {"socialScreenname", "nickName"},
                                 {"sign", "sign"},
                                 {"remember_me", "remember_me"}});

    // 3. The entities, each relationship added as soon as both ends exist.
    t->klippet = entity("Klippet", store, "klippetID",
                        {{"klippetId", "klippetID"},
                         {"clientCreateTime", "createDate"},
                         {"videoUri", "movieURL"},
                         {"thumbnailUri", "firstFrameURL"},
                         {"owned", "mine"},
                         {"ost", "originalSoundTrack"},
                         {"previewUrl", "animatedCoverURL"},
                         {"commentNum", "commentsNum"}},
                        {"bid", "caption", "width", "height", "indexTime", "likedNum", "liked", "klippetSource",
                         "promoted", "promoteType", "remixFrom", "status", "appVersion", "videoSource",
                         "duetFromKlippetId", "duetFromUserId", "isDuet", "klippetType", "longitude", "latitude",
                         "activityId", "banned"});
    // The third argument of entity() is the identifying property by its name on the stored side.
    // For klippets that is klippetID, not the JSON key klippetId; here the two names happen to
    // agree.
    t->question = entity("Question", store, "questionId", {},
                         {"questionId", "originalUserAvatarURL", "questionText", "originalUsername",
                          "responseToUsername"});
    t->klippet->addRelationshipMapping("question", "question", t->question);
    // Mind the crossed names: t->song fills the Track entity and t->track the Song entity, and
    // serverSongMapping() and serverTrackMapping() follow these members. The ids need the same
    // care: {"trackId": 7, "foreignId": "x9"} gives trackInternalID 7 and trackID "x9".
    t->song = entity("Track", store, "trackInternalID",
                     {{"trackId", "trackInternalID"},
                      {"source", "trackSource"},
                      {"foreignId", "trackID"},
                      {"song.title", "title"},
                      {"author.name", "artist"},
                      {"previewUri", "previewURL"},
                      {"album.thumbnailUri", "coverURL"}},
                     {"buyUrl", "buyLink", "youtubeLink", "banned", "followed", "uploadedBy"});
    t->klippet->addRelationshipMapping("track", "song", t->song);
    t->track = entity("Song", store, "songInternalID",
                      {{"songId", "songInternalID"}, {"foreignId", "songID"}, {"title", "songTitle"}});
    // The nested "song" object is used twice: its title is flattened into the Track above, and the
    // whole object becomes a related Song. "author" and "album" are treated the same way below.
    t->song->addRelationshipMapping("song", "song", t->track);
    t->artist = entity("Artist", store, "artistInternalID",
                       {{"artistId", "artistInternalID"}, {"name", "artistName"}, {"foreignId", "artistID"}});
    t->song->addRelationshipMapping("author", "artistEntity", t->artist);
    t->album = entity("Album", store, "albumInternalID",
                      {{"albumId", "albumInternalID"},
                       {"foreignId", "albumID"},
                       {"title", "albumName"},
                       {"thumbnailUri", "albumCover"}});
    t->song->addRelationshipMapping("album", "album", t->album);
    // One mapping serves klippet authors, task users, commenters, notification senders and matched
    // friends, so a key added or renamed here affects them all. Settings come from the nested
    // "userSettingDTO", while followRequested comes from "follow" inside "userRequestDTO".
    t->user = entity("User", store, "userID",
                     {{"userId", "userID"},
                      {"handle", "uniqueHandler"},
                      {"featuredScope", "featured"},
                      {"userSettingDTO.secret", "secret"},
                      {"userSettingDTO.languageCode", "languageCode"},
                      {"userSettingDTO.countryCode", "countryCode"},
                      {"userSettingDTO.timeZone", "timeZone"},
                      {"userSettingDTO.duet", "duet"},
                      {"userSettingDTO.hideLocation", "hideLocation"},
                      {"userSettingDTO.policyVersion", "policyVersion"},
                      {"userSettingDTO.privateChat", "privateChat"},
                      {"userRequestDTO.follow", "followRequested"},
                      {"complimented", "isBBF"}},
                     {"followNum", "fansNum", "likesNum", "followed", "following", "klippetNum", "klippetLikedNum",
                      "klippetReadNum", "disabled", "handleModified", "postNotify", "blocked", "bid", "icon",
                      "nickName", "instagramID", "gender", "verified", "userDesc"});
    t->klippet->addRelationshipMapping("author", "author", t->user);
    t->userTask = entity("UserTask", store, "taskID", {{"taskId", "taskID"}});
    t->userTask->addRelationshipMapping("user", "user", t->user);
    // A tag has no numeric id here; its text is its identity, so "tag" must be present to tell one
    // record from another. The displayName is a separate value.
    t->klippetTags = entity("KlippetTag", store, "tagName", {{"tag", "tagName"}},
                            {"desc", "displayName", "imageUri", "klippetNum", "followedNum", "followed", "promoteTime",
                             "ext", "promoteType", "videoCaption", "inContest", "inDuet", "officialKlippetId",
                             "tagType"});
    // Comments are identified by bid; commentId is stored as an ordinary attribute.
    t->comment = entity("Comment", store, "bid", {},
                        {"index", "bid", "commentId", "targetType", "targetId", "commentType", "targetKey",
                         "commentText", "liked", "owned", "likedNum", "insertTime", "status", "refId", "refLiveUri",
                         "mediaUri", "featured"});
    t->comment->addRelationshipMapping("commentBy", "commentBy", t->user);
    // The sender is flattened into plain fields, with notifyBy holding just the user id. That is
    // why the relationship below, fed from the same JSON object, goes to notifyByUser. The
    // recipient gets only an id and an image, with no related User.
    t->notification = entity("Notification", store, "notifyId",
                             {{"notifyBy.userId", "notifyBy"},
                              {"notifyBy.nickName", "notifyByName"},
                              {"notifyBy.icon", "notifyByImgPath"},
                              {"notifyBy.bid", "notifyByBid"},
                              {"notifyBy.userSettingDTO.secret", "notifyBySecret"},
                              {"notifyTo.userId", "notifyTo"},
                              {"notifyTo.icon", "notifyToImgPath"}},
                             {"notifyId", "notifyType", "refId", "refBid", "message", "subject", "refImgPath",
                              "notifyTime", "checked", "url"});
    t->notification->addRelationshipMapping("notifyBy", "notifyByUser", t->user);
    // The three feeds are separate entities, each identified by klippetID, so one klippet can
    // stand in all of them at once. They hold little beyond that id; feedsMappingWithKlippet()
    // adds the klippet itself.
    t->feeds = entity("Feeds", store, "klippetID", {{"indexTime", "indexTime"}, {"klippetId", "klippetID"}});
    t->feedsNearby = entity("FeedsNearby", store, "klippetID", {{"klippetId", "klippetID"}});
    t->feedsForMe = entity("FeedsForMe", store, "klippetID", {{"activityId", "activityId"}, {"klippetId", "klippetID"}});

    // 4. Upload tickets, the page record, friends, the bulk body.
    t->cloudUploadParameter = ObjectMapping::mappingForClass(RHCloudUploadParameters::description());
    t->cloudUploadTicket = object(RHCloudUploadTicket::description(), {},
                                  {"headers", "resourcePath", "method", "parameters", "endpoint", "md5", "length",
                                   "presignedUrl"});
    // The five tickets have the same shape and share one mapping. Each name serves as both JSON
    // key and property name, so a new ticket needs only a matching property and an entry in this
    // list.
    for (const char* ticket : {"videoTicket", "videoPreviewTicket", "videoCoverTicket", "trackCoverTicket",
                               "trackPreviewTicket"})
        t->cloudUploadParameter->addRelationshipMapping(ticket, ticket, t->cloudUploadTicket);
    t->cloudUploadParameter->addRelationshipMapping("klippet", "klippet", t->klippet);
    t->page = object(RHPageMappingResult::description(), {},
                     {"total", "number", "size", "totalPages", "numberOfElements", "totalElements", "firstPage",
                      "lastPage"});
    t->socialMediaFriends = ObjectMapping::mappingForClass(RHSocialRelationship::description());
    // Despite the key's name, this uses the User entity mapping and not the session record built
    // by userBasic(), so a matched friend becomes a stored user.
    t->socialMediaFriends->addRelationshipMapping("userBasic", "userBasic", t->user);
    // The mapping for the other half of the pair is made in place and has no table member, so it
    // is reachable only through this relationship.
    t->socialMediaFriends->addRelationshipMapping(
        "socialUser", "socialMediaUser",
        object(RHSocialMediaUser::description(), {},
               {"socialUserId", "social", "socialId", "socialScreenName", "icon", "name"}));
    // The body for a list of users carries nothing about each user but the bid.
    t->userParameters = ObjectMapping::mappingForClass(RHUsersListParameters::description());
    t->userParameters->addRelationshipMapping("users", "users",
                                              object(RHUsersFormParameters::description(), {}, {"bid"}));

    // 5. Configuration items and adverts.
    t->configItem = entity("ConfigItem", store, "itemKey", {}, {"itemKey", "content"});
    t->advItem = entity("AdvItem", store, "itemId", {},
                        {"itemId", "typeId", "startTime", "endTime", "status", "position", "actions", "templateUri"});
    // "data" stays out of the name list above because it needs the custom setter; plain assignment
    // would bypass the advert's own handling of the payload.
    t->advItem->addAttributeMapping(advertData());
    t->advItem->addRelationshipMapping("klippet", "klippet", t->klippet);

    // 6. Publish: from here on the table only changes by being replaced in a test.
    {
        // The table is filled privately and swapped in complete, so a getter on another thread
        // never sees it half built.
        std::lock_guard lock(mu_);
        table_ = std::move(t);
    }
    // Must come after table_ is set. The other way round, the fast path could hand out an instance
    // whose getters still answer null.
    inited_.store(true, std::memory_order_release);
}

// The local t keeps the table alive while the member is copied out. A new mapping needs a Table
// member, a step in build() and a line below; callers must be ready for null before the first
// successful build.
#define RH_TABLE_GETTER(Type, name, member)                  \
    RHObjectMapping::Type RHObjectMapping::name() const {    \
        auto t = table();                                    \
        return t ? t->member : nullptr;                      \
    }
RH_TABLE_GETTER(EntityMappingPtr, serverKlippetMapping, klippet)
RH_TABLE_GETTER(EntityMappingPtr, questionMapping, question)
RH_TABLE_GETTER(EntityMappingPtr, serverSongMapping, song)
RH_TABLE_GETTER(EntityMappingPtr, serverTrackMapping, track)
RH_TABLE_GETTER(EntityMappingPtr, serverArtistMapping, artist)
RH_TABLE_GETTER(EntityMappingPtr, serverAlbumMapping, album)
RH_TABLE_GETTER(EntityMappingPtr, serverUserMapping, user)
RH_TABLE_GETTER(EntityMappingPtr, serverUserTaskMapping, userTask)
RH_TABLE_GETTER(EntityMappingPtr, serverKlippetTagsMapping, klippetTags)
RH_TABLE_GETTER(EntityMappingPtr, serverCommentMapping, comment)
RH_TABLE_GETTER(EntityMappingPtr, serverConfigItemMapping, configItem)
RH_TABLE_GETTER(EntityMappingPtr, advItemMapping, advItem)
RH_TABLE_GETTER(ObjectMappingPtr, userBasicMapping, userBasic)
RH_TABLE_GETTER(ObjectMappingPtr, userBasicMappingWithOutRememberMe, userBasicWithOutRememberMe)
RH_TABLE_GETTER(ObjectMappingPtr, userSocialMediaMapping, userSocialMedia)
RH_TABLE_GETTER(ObjectMappingPtr, pageMapping, page)
RH_TABLE_GETTER(ObjectMappingPtr, socialResponseMapping, envelope)
RH_TABLE_GETTER(EntityMappingPtr, notificationMapping, notification)
RH_TABLE_GETTER(EntityMappingPtr, feedsMapping, feeds)
RH_TABLE_GETTER(EntityMappingPtr, feedsNearbyMapping, feedsNearby)
RH_TABLE_GETTER(EntityMappingPtr, feedsForMeMapping, feedsForMe)
RH_TABLE_GETTER(ObjectMappingPtr, cloudUploadTicketMapping, cloudUploadTicket)
RH_TABLE_GETTER(ObjectMappingPtr, cloudUploadParameterMapping, cloudUploadParameter)
RH_TABLE_GETTER(ObjectMappingPtr, socialMediaFriendsMapping, socialMediaFriends)
RH_TABLE_GETTER(ObjectMappingPtr, userParametersMapping, userParameters)
#undef RH_TABLE_GETTER

ResponseDescriptor RHObjectMapping::defaultSocialResponseDescriptor() const {
    auto t = table();
    // Before the build this gives a default-constructed descriptor. Unlike the mapping getters it
    // has no null to test for.
    return t ? t->defaultSocialResponseDescriptor : ResponseDescriptor{};
}

std::shared_ptr<EntityMapping> RHObjectMapping::feedsMappingWithKlippet(const EntityMappingPtr& feedMapping) const {
    auto klippet = serverKlippetMapping();
    // Covers both a missing argument and a table not yet built, so a feed getter's null can be
    // passed straight in.
    if (!feedMapping || !klippet) return nullptr;
    // The relationship goes on a copy because the argument is normally the table's shared mapping;
    // adding it there would change plain feed mapping for everyone and pile up with each call.
    auto copy = feedMapping->copyEntityMapping();
    // With no source key the klippet is read from the same JSON object as the feed entry. From
    // {"klippetId": 5, "indexTime": 9}, the 5 becomes the klippetID of both the entry and its
    // related klippet.
    copy->addRelationshipMapping(std::nullopt, "klippet", klippet);
    return copy;
}

}  // namespace rh
