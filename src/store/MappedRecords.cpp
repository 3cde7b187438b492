// The record classes of the plain records that the mapping tables fill.
#include "store/Klippet.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHPageMappingResult.h"
#include "store/RHSocialResponse.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "store/User.h"

namespace rh {

namespace {

// Describes a plain attribute; a property listed below without a type is therefore a String.
RecordProperty attr(std::string name, AttributeType type = AttributeType::String) {
    return {std::move(name), RecordPropertyKind::Attribute, type};
}
// The kind marks this as a relationship; String merely fills the type field of the struct.
RecordProperty one(std::string name) { return {std::move(name), RecordPropertyKind::ToOne, AttributeType::String}; }
RecordProperty many(std::string name) { return {std::move(name), RecordPropertyKind::ToMany, AttributeType::String}; }

// Makes the function through which a record class creates its instances; T needs a default
// constructor.
template <class T>
RecordClass::Factory factory() {
    // The lambda creates nothing until it is called. That matters because the record constructors
    // below call description(), which must not be entered again while its static is still being
    // initialised.
    return [] { return std::make_shared<T>(); };
}

// Short names for the tables below.
constexpr AttributeType kJson = AttributeType::Transformable;
constexpr AttributeType kInt = AttributeType::Int64;
constexpr AttributeType kInt32 = AttributeType::Int32;
constexpr AttributeType kBool = AttributeType::Bool;
constexpr AttributeType kDate = AttributeType::Date;

}  // namespace

// The description functions in this group share one pattern: a function-local static is built on
// the first call, with initialisation that the language makes thread-safe, and the same object is
// answered from then on. The reference stays valid until the program's statics are destroyed.
const RecordClass& RHSocialResponse::description() {
    static const RecordClass cls("RHSocialResponse",
                                 {attr("success"), attr("errorCode"), attr("errorMsg"), attr("errorTitle"),
                                  attr("result", kJson)},
                                 factory<RHSocialResponse>());
    return cls;
}

// `status` and `songs` are transformable values, while `errorCode` and `version` are kept as
// strings.
const RecordClass& MusicResponse::description() {
    static const RecordClass cls("MusicResponse",
                                 {attr("status", kJson), attr("message"), attr("errorCode"), attr("version"),
                                  attr("songs", kJson)},
                                 factory<MusicResponse>());
    return cls;
}

// The counts are 64-bit integers and the two page flags are booleans, so none of these relies on
// the String default.
const RecordClass& RHPageMappingResult::description() {
    static const RecordClass cls("RHPageMappingResult",
                                 {attr("total", kInt), attr("number", kInt), attr("size", kInt),
                                  attr("totalPages", kInt), attr("numberOfElements", kInt),
                                  attr("totalElements", kInt), attr("firstPage", kBool), attr("lastPage", kBool)},
                                 factory<RHPageMappingResult>());
    return cls;
}

const RecordClass& RHUsersFormParameters::description() {
    static const RecordClass cls("RHUsersFormParameters", {attr("bid")}, factory<RHUsersFormParameters>());
    return cls;
}

// The table gives only the name and kind of "users", not the class of its elements; the typed
// accessors below supply that. The name must stay the same as the key they use.
const RecordClass& RHUsersListParameters::description() {
    static const RecordClass cls("RHUsersListParameters", {many("users")}, factory<RHUsersListParameters>());
    return cls;
}

std::vector<std::shared_ptr<RHUsersFormParameters>> RHUsersListParameters::users() const {
    std::vector<std::shared_ptr<RHUsersFormParameters>> out;
    // An element that is not an RHUsersFormParameters is left out, so the result can be shorter
    // than the stored list.
    for (auto& o : objectsForKey("users"))
        if (auto u = o.as<RHUsersFormParameters>()) out.push_back(std::move(u));
    return out;
}

// Replaces the whole list; an empty vector leaves no users.
void RHUsersListParameters::setUsers(const std::vector<std::shared_ptr<RHUsersFormParameters>>& users) {
    std::vector<MappedObject> list(users.begin(), users.end());
    (void)setObjectsForKey("users", std::move(list));
}

// Reads the list, appends to it and writes it all back, so three calls on an empty list store one,
// two and then three users. It works on the untyped list rather than on users(), so elements that
// users() would leave out are kept.
void RHUsersListParameters::addUser(std::shared_ptr<RHUsersFormParameters> user) {
    auto list = objectsForKey("users");
    list.emplace_back(std::move(user));
    (void)setObjectsForKey("users", std::move(list));
}

// `headers` and `parameters` are transformable values, and `length` is a 64-bit integer; the rest
// are strings.
const RecordClass& RHCloudUploadTicket::description() {
    static const RecordClass cls("RHCloudUploadTicket",
                                 {attr("headers", kJson), attr("resourcePath"), attr("method"),
                                  attr("parameters", kJson), attr("endpoint"), attr("md5"), attr("length", kInt),
                                  attr("presignedUrl")},
                                 factory<RHCloudUploadTicket>());
    return cls;
}

// Seven to-one relationships: two klippets and five tickets. The klippets have accessors of their
// own, while the tickets share ticket() and setTicket(), which take the property name.
const RecordClass& RHCloudUploadParameters::description() {
    static const RecordClass cls("RHCloudUploadParameters",
                                 {one("klippet"), one("localKlippet"), one("videoTicket"), one("videoCoverTicket"),
                                  one("trackCoverTicket"), one("trackPreviewTicket"), one("videoPreviewTicket")},
                                 factory<RHCloudUploadParameters>());
    return cls;
}

std::shared_ptr<Klippet> RHCloudUploadParameters::klippet() const { return objectForKey("klippet").as<Klippet>(); }
void RHCloudUploadParameters::setKlippet(std::shared_ptr<Klippet> k) { (void)setObjectForKey("klippet", std::move(k)); }
std::shared_ptr<Klippet> RHCloudUploadParameters::localKlippet() const {
    return objectForKey("localKlippet").as<Klippet>();
}
void RHCloudUploadParameters::setLocalKlippet(std::shared_ptr<Klippet> k) {
    (void)setObjectForKey("localKlippet", std::move(k));
}
// The key is expected to be one of the five ticket names in the description, such as
// "videoTicket"; a new ticket needs an entry there but no new accessor.
std::shared_ptr<RHCloudUploadTicket> RHCloudUploadParameters::ticket(std::string_view key) const {
    return objectForKey(key).as<RHCloudUploadTicket>();
}
void RHCloudUploadParameters::setTicket(std::string_view key, std::shared_ptr<RHCloudUploadTicket> t) {
    (void)setObjectForKey(key, std::move(t));
}

// The ids here are strings, the counters are 64-bit integers, and `featured` and `feedbackCode`
// are 32-bit. `socialMediaList` is the one relationship. A property added here without a type
// would become a String.
const RecordClass& RHUserBasic::description() {
    static const RecordClass cls(
        "RHUserBasic",
        {attr("userId"),       attr("bid"),           attr("handle"),          attr("nickName"),
         attr("instagramID"),  attr("password"),      attr("email"),           attr("realName"),
         attr("handleModified", kDate), attr("fansNum", kInt), attr("likesNum", kInt), attr("followNum", kInt),
         attr("secret", kBool), attr("duet", kBool),  attr("privateChat", kBool), attr("hideLocation", kBool),
         attr("policyVersion", kInt), attr("countryCode"), attr("languageCode"), attr("timeZone"),
         attr("userDesc"),     attr("verified", kBool), attr("reviewer", kBool), attr("admin", kBool),
         attr("featured", kInt32), attr("icon"),      attr("phone"),           attr("gender"),
         attr("feedbackCode", kInt32), attr("remember_me"), attr("oldPassword"), attr("replacePassword"),
         many("socialMediaList")},
        factory<RHUserBasic>());
    return cls;
}

// The description goes to the base class first, so the properties are known before the setters
// run. The factory uses this constructor too, so a record made by a mapping also starts with these
// two values and keeps them unless something overwrites them.
RHUserBasic::RHUserBasic() : Record(description()) {
    setRemember_me("on");
    setGender("m");
}

// `accountIndex` is a signed 32-bit integer, which leaves room for the -1 that the constructor
// sets.
const RecordClass& RHUserSocialMedia::description() {
    static const RecordClass cls("RHUserSocialMedia",
                                 {attr("mediaType", kInt), attr("mediaName"), attr("nickName"), attr("socialId"),
                                  attr("socialToken"), attr("sign"), attr("remember_me"),
                                  attr("accountIndex", kInt32), attr("isAutoPublish", kBool)},
                                 factory<RHUserSocialMedia>());
    return cls;
}

// Gives a new record definite values for these three properties; the others stay as the base class
// leaves them.
RHUserSocialMedia::RHUserSocialMedia() : Record(description()) {
    setRemember_me("on");
    setAccountIndex(-1);
    setIsAutoPublish(false);
}

// Both ids are strings; `from` is the only number.
const RecordClass& RHSocialMediaUser::description() {
    static const RecordClass cls("RHSocialMediaUser",
                                 {attr("socialUserId"), attr("social"), attr("socialId"), attr("socialScreenName"),
                                  attr("icon"), attr("name"), attr("from", kInt)},
                                 factory<RHSocialMediaUser>());
    return cls;
}

const RecordClass& RHSocialRelationship::description() {
    static const RecordClass cls("RHSocialRelationship", {one("socialMediaUser"), one("userBasic")},
                                 factory<RHSocialRelationship>());
    return cls;
}

// Despite the property's name the related object is read as a User, not as an RHUserBasic.
std::shared_ptr<User> RHSocialRelationship::userBasic() const { return objectForKey("userBasic").as<User>(); }

}  // namespace rh
