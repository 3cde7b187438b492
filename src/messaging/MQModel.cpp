/*
 * Turns the messaging API's JSON into records and back, and keeps users in the key-value store. A
 * field of an unexpected JSON kind is left empty, while a reply that is not a dictionary is
 * refused as a whole. A user's JSON form is also its stored form: save writes toJson under the
 * chatter id and findUserWithMurmoUsername rebuilds the record through fromJson, so the two key
 * maps must change together.
 */
#include "messaging/MQModel.h"

#include "messaging/MQKVStoreManager.h"
#include "platform/base/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVObject.h"
#include "platform/kvstore/KVTransaction.h"

namespace rh {

namespace {

std::optional<std::string> stringField(const Value& json, std::string_view key) {
    const auto* s = json[key].ifString();
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

void putString(Value& out, const char* key, const std::optional<std::string>& v) {
    if (v) out.set(key, *v);
}

}  // namespace

std::optional<Date> mqDateFromJson(const Value& v) {
    if (v.isInt()) return Date::fromMillis(*v.ifInt());
    // The cast drops the fraction: 1500.9 becomes 1500 ms. mqDateToJson writes floating-point
    // numbers, so its output comes back this way.
    if (v.isDouble()) return Date::fromMillis(int64_t(*v.ifDouble()));
    return std::nullopt;
}

Value mqDateToJson(const std::optional<Date>& d) {
    if (!d) return Value();
    return Value(d->secondsSince1970() * 1000.0);
}

Result<std::shared_ptr<MQResponse>> MQResponse::fromJson(const Value& answer) {
    if (!answer.isDictionary())
        return Error(std::string(kMQErrorDomain), 0, std::string_view("the answer is not a JSON object"));
    auto r = std::make_shared<MQResponse>();
    // A text such as "1" is not taken over, and isSuccess then answers false.
    if (answer["success"].isNumber()) r->success = answer["success"];
    // The code comes as text or as a number ("56001" or 56001).
    r->errorCode = stringField(answer, "errorCode");
    // For 56001 stringField has just returned nothing, so this line supplies "56001" and errorFor
    // has a single form to parse.
    if (const auto* number = answer["errorCode"].ifInt()) r->errorCode = std::to_string(*number);
    r->errorMsg = stringField(answer, "errorMsg");
    r->errorTitle = stringField(answer, "errorTitle");
    return r;
}

bool MQResponse::isSuccess() const {
    if (const auto* b = success.ifBool()) return *b;
    if (const auto* i = success.ifInt()) return *i == 1;
    if (const auto* d = success.ifDouble()) return *d == 1.0;
    return false;
}

Error MQResponse::errorFor(const std::shared_ptr<MQResponse>& response) {
    const auto code = response->errorCode ? Value(*response->errorCode).exactInt64() : std::nullopt;
    Value info = Value::dictionary();
    if (response->errorMsg) info.set(std::string(kLocalizedDescriptionKey), *response->errorMsg);
    // The whole response travels with the error, so a handler can still reach errorTitle, which
    // neither the code nor the description carries.
    info.set(std::string(kMQResponseObjectKey), Value::reference(response));
    return Error(std::string(kMQErrorDomain), code.value_or(0), std::move(info));
}

std::optional<std::string> MQUser::murmoUsername() const {
    // An empty "directAccount" counts as missing: with "" there and "anna" as name, the user is
    // stored and found under "anna".
    if (murmo_ && !murmo_->empty()) return murmo_;
    return reelhopUsername;
}

std::optional<MQUser> MQUser::fromJson(const Value& v) {
    if (!v.isDictionary()) return std::nullopt;
    MQUser u;
    u.nickname = stringField(v, "nickName");
    u.iconURL = stringField(v, "icon");
    u.reelhopUsername = stringField(v, "name");
    // Kept raw, without the fallback of murmoUsername, so toJson does not write the name back as a
    // "directAccount".
    u.murmo_ = stringField(v, "directAccount");
    u.uniqueHandle = stringField(v, "username");
    if (v["userId"].isInt()) u.userID = *v["userId"].ifInt();
    else if (v["userId"].isDouble()) u.userID = int64_t(*v["userId"].ifDouble());
    return u;
}

Value MQUser::toJson() const {
    Value out = Value::dictionary();
    putString(out, "nickName", nickname);
    putString(out, "icon", iconURL);
    putString(out, "name", reelhopUsername);
    putString(out, "directAccount", murmo_);
    putString(out, "username", uniqueHandle);
    if (userID) out.set("userId", *userID);
    return out;
}

std::shared_ptr<MQUser> MQUser::findUserWithMurmoUsername(const std::string& chatterId) {
    auto store = MQKVStoreManager::sharedInstance();
    if (!store || !store->bgReadonlyConnection()) return nullptr;
    // Filled from inside the read block. The read's result is dropped, so a failed read, an absent
    // key and a record that is not a dictionary all end as nullptr.
    std::shared_ptr<MQUser> found;
    (void)store->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
        auto object = t.object(chatterId, kMQUserCollection);
        if (!object) return;
        if (auto u = fromJson(object->value())) found = std::make_shared<MQUser>(std::move(*u));
    });
    return found;
}

void MQUser::save() const {
    const auto key = murmoUsername();
    auto store = MQKVStoreManager::sharedInstance();
    if (key && !key->empty() && store && store->bgReadwriteConnection()) {
        const Value record = toJson();
        auto written = store->bgReadwriteConnection()->readWrite(
            [&](KVReadWriteTransaction& t) { t.setObject(record, *key, kMQUserCollection); });
        if (!written.ok()) RH_LOG(Warning) << "messaging: a user was not stored: " << written.error().debugDescription();
    }
    // Observers get a copy, which later changes to this object don't touch. It is posted after a
    // failed write too, so it is no proof that the user was stored.
    NotificationCenter::defaultCenter().post(kMQUserUpdatedNotification,
                                             Value::reference(std::make_shared<MQUser>(*this)));
}

}  // namespace rh
