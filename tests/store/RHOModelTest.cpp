// The newer models read through the JSON-to-model adapter, compared, copied and archived.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/KeyedArchive.h"
#include "platform/kvstore/KVObject.h"
#include "store/RHOConfigItem.h"
#include "store/RHOKlippet.h"
#include "store/RHONotification.h"
#include "store/RHOSocialResponse.h"
#include "store/RHOTrack.h"
#include "store/RHOUser.h"

namespace rh {
namespace {

// A text that does not parse is reported as a non-fatal failure and gives a default Value, since
// gtest's ASSERT macros cannot be used in a function that returns a value.
Value json(std::string_view text) {
    auto v = Value::fromJson(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? v.value() : Value();
}

// A failed read is reported with the error's own description and gives nullptr. The test carries
// on after that, so a caller that dereferences the result needs its own ASSERT first.
template <class T>
std::shared_ptr<T> read(std::string_view text) {
    auto r = JSONAdapter::modelOfClass<T>(json(text));
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().debugDescription());
    return r.ok() ? r.value() : nullptr;
}

// The counterpart of read(): success is the failure here. An unexpected success gives a default
// Error, so the caller's checks on domain and code still have an object to look at. The result may
// be ignored where only the failure matters.
template <class T>
Error readFails(std::string_view text) {
    auto r = JSONAdapter::modelOfClass<T>(json(text));
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? Error() : r.error();
}

// The field counts milliseconds and the Date seconds, so 1234 reads as 1.234. A fraction is cut
// off before the division: 1234.9 becomes 1234 and then 1.234. Text, null, an object, a missing
// key or a count out of range leaves the field empty, yet the model itself still reads, because
// read() reports any error.
TEST(RHOModelAdapterTest, DateFieldsReadMillisecondNumbersOnly) {
    struct Case {
        const char* json;
        std::optional<double> seconds;
    } cases[] = {
        {R"({"handleModified":1234})", 1.234},
        {R"({"handleModified":1450000000987})", 1450000000.987},
        {R"({"handleModified":1234.9})", 1.234},  // the count is a whole number of milliseconds
        {R"({"handleModified":"1234"})", std::nullopt},
        {R"({"handleModified":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"handleModified":1e30})", std::nullopt},  // beyond 64 bits
        {R"({"handleModified":{"ms":1}})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto u = read<RHOUser>(c.json);
        ASSERT_TRUE(u);
        auto d = u->handleModified();
        EXPECT_EQ(d.has_value(), c.seconds.has_value()) << c.json;
        // Both sides must hold a value before either is dereferenced; a mismatch in presence was
        // already reported by the check before.
        if (d && c.seconds) {
            EXPECT_DOUBLE_EQ(d->secondsSince1970(), *c.seconds) << c.json;
        }
    }
    // Written back: the same count as a double.
    auto u = read<RHOUser>(R"({"handleModified":1234})");
    EXPECT_EQ(u->toJSONDictionary()["handleModified"], Value(1234.0));
    // In the reverse direction, input that is not a date gives an empty Value and not an error.
    EXPECT_EQ(JSONAdapter::dateJSONTransformer()->reverse({Value("x"), nullptr}), Value());
}

// Here a number is turned into text, 42 into "42". The case of 2^60 has 19 digits, more than the
// 15 to 17 significant digits a double is usually printed with, so formatting it through a double
// could change the id. Null leaves the field empty, but an object or array fails the whole model,
// unlike a date field, which only ends up empty.
TEST(RHOModelAdapterTest, StringValueTransformerTakesStringsAndNumbersOnly) {
    struct Case {
        const char* json;
        std::optional<std::string> notifyId;
    } cases[] = {
        {R"({"notifyId":42})", "42"},
        {R"({"notifyId":"abc"})", "abc"},
        {R"({"notifyId":1152921504606846976})", "1152921504606846976"},  // 2^60, exact
        {R"({"notifyId":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto n = read<RHONotification>(c.json);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->notifyId(), c.notifyId) << c.json;
    }
    for (const char* bad : {R"({"notifyId":{}})", R"({"refId":[1]})"}) {
        Error e = readFails<RHONotification>(bad);
        EXPECT_TRUE(e.is(kJSONTransformerErrorDomain, JSONTransformerErrorCode::InvalidInput)) << e.debugDescription();
        EXPECT_EQ(e.userInfo()[kLocalizedDescriptionKey], Value("Could not convert number to NSString or vice-versa"));
        // rfind with position 0 can match only at the start, so this is a prefix test. What
        // follows the prefix depends on the input and is left open.
        EXPECT_EQ(e.userInfo()[kLocalizedFailureReasonKey].stringValue().rfind("Expected an NSNumber, got: ", 0), 0u);
        EXPECT_FALSE(e.userInfo()[kJSONTransformerInputValueKey].isNull());
    }
}

// For the social envelope only true and the number 1 count as success. The flag is no general
// truth test: 2 is refused although it is not zero, and so is the text "true". A missing or null
// flag is not an error; the response reads and answers false.
TEST(RHOModelAdapterTest, EnvelopesAnswerSuccess) {
    struct Social {
        const char* json;
        bool success;
    } social[] = {
        {R"({"success":true})", true},   {R"({"success":1})", true},         {R"({"success":false})", false},
        {R"({})", false},                {R"({"success":"true"})", false},  {R"({"success":2})", false},
        {R"({"success":null})", false},
    };
    for (const auto& c : social) {
        auto r = read<RHOSocialResponse>(c.json);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->isSuccess(), c.success) << c.json;
    }
    // The code and message lie inside "status" and are read by key path, while status() still
    // gives the whole object. The code stays the text "0" and is not turned into a number.
    auto ok = read<RHOMusicResponse>(R"({"status":{"code":"0","message":"Success"}})");
    EXPECT_TRUE(ok->isSuccess());
    EXPECT_EQ(ok->errorCode(), "0");
    EXPECT_TRUE(ok->status().isDictionary());
    EXPECT_FALSE(read<RHOMusicResponse>(R"({"status":{"message":"success"}})")->isSuccess());
    EXPECT_FALSE(read<RHOMusicResponse>(R"({"status":null})")->isSuccess());  // null on the way: empty
    readFails<RHOMusicResponse>(R"({"status":"Success"})");                  // a string on the way
}

// Two error kinds are told apart here. A nested model given something other than an object fails
// in its transformer, while a wrong kind in the middle of a key path fails in the adapter. An
// absent nested model is no error and reads as nullptr, as album() shows.
TEST(RHOModelAdapterTest, NestedModelsAndKeyPaths) {
    auto track = read<RHOTrack>(R"({"trackId":5,"song":{"title":"x"}})");
    ASSERT_TRUE(track && track->song());
    EXPECT_EQ(track->song()->title(), "x");
    EXPECT_EQ(track->album(), nullptr);
    EXPECT_EQ(track->trackId(), Value(5));

    Error e = readFails<RHOTrack>(R"({"author":"x"})");
    EXPECT_TRUE(e.is(kJSONTransformerErrorDomain, JSONTransformerErrorCode::InvalidInput));

    // JSON keys and field names differ: "complimented" fills isBFF, and "follow" under
    // "userRequestDTO" fills followRequested. Booleans keep their kind, so they equal Value(true),
    // and int64Value() still answers 1 or 0 for them.
    auto user = read<RHOUser>(
        R"({"complimented":true,"userSettingDTO":{"secret":true,"privateChat":false},"userRequestDTO":{"follow":true}})");
    EXPECT_EQ(user->isBFF(), Value(true));
    EXPECT_EQ(user->isBFF().int64Value(), 1);
    EXPECT_EQ(user->secret(), Value(true));
    EXPECT_EQ(user->privateChat().int64Value(), 0);
    EXPECT_EQ(user->followRequested(), Value(true));
    EXPECT_TRUE(user->duet().isNull());  // absent under an existing object

    // Null in the middle of a path ends the walk and leaves the fields below it empty. Text, a
    // number or even an empty array in the same place is an error.
    auto throughNull = read<RHOUser>(R"({"userSettingDTO":null})");
    EXPECT_TRUE(throughNull->secret().isNull());
    for (const char* bad : {R"({"userSettingDTO":"on"})", R"({"userSettingDTO":3})", R"({"userRequestDTO":[]})"}) {
        Error k = readFails<RHOUser>(bad);
        EXPECT_TRUE(k.is(kJSONAdapterErrorDomain, JSONAdapterErrorCode::NotAnObjectOnKeyPath)) << bad;
    }
}

// Plain fields neither convert nor fail on a value of the wrong kind. The number 5 for nickName is
// dropped, where notifyId would have made it "5", and the text "7" for likesNum is dropped as
// well. The other fields of the same object still read.
TEST(RHOModelAdapterTest, ValuesOfAnotherKindReadAsEmpty) {
    auto u = read<RHOUser>(
        R"({"nickName":5,"likesNum":"7","userId":9007199254740993,"fansNum":2.5,"bid":null,"gender":["f"],"admin":{}})");
    EXPECT_EQ(u->nickName(), std::nullopt);
    EXPECT_TRUE(u->likesNum().isNull());
    // A double cannot hold 2^53 + 1 and would round it to 9007199254740992, so this value shows
    // that integers do not pass through one.
    EXPECT_EQ(u->userId(), Value(int64_t(9007199254740993)));  // 2^53 + 1 stays exact
    EXPECT_TRUE(u->userId().isInt());
    EXPECT_EQ(u->fansNum(), Value(2.5));
    EXPECT_EQ(u->bid(), std::nullopt);
    EXPECT_EQ(u->gender(), std::nullopt);
    EXPECT_TRUE(u->admin().isNull());

    // position is a plain int32_t with no empty state, so whatever it cannot hold reads as 0.
    // 2147483648 is one above the largest value and gives 0 instead of wrapping to a negative
    // number. A fraction is cut off, 3.9 to 3.
    struct Case {
        const char* json;
        int32_t position;
    } banners[] = {
        {R"({"position":3})", 3}, {R"({"position":-3})", -3}, {R"({"position":2147483648})", 0},
        {R"({"position":"3"})", 0}, {R"({"position":3.9})", 3}, {R"({"position":1e300})", 0},
    };
    for (const auto& c : banners) EXPECT_EQ(read<RHOBanner>(c.json)->position(), c.position) << c.json;

    // At the top level only an object can be read as a model; valid JSON of another kind gets its
    // own error code.
    EXPECT_TRUE(readFails<RHOUser>("[1,2]").is(kJSONAdapterErrorDomain, JSONAdapterErrorCode::NotADictionary));
    EXPECT_TRUE(readFails<RHOUser>("\"x\"").is(kJSONAdapterErrorDomain, JSONAdapterErrorCode::NotADictionary));
}

TEST(RHOModelAdapterTest, DeeplyNestedOrHugeInputNeverCrashes) {
    // 300 open arrays go past the depth the parser accepts, so the text is refused as an error
    // before any model is involved.
    std::string deep(300, '[');
    deep += std::string(300, ']');
    EXPECT_FALSE(Value::fromJson(deep).ok());
    // The outer object and 200 inner ones make 201 levels, hence the 201 closing braces. This
    // depth still parses, so the nesting does reach the model's field.
    std::string nested = R"({"userSettingDTO":)";
    for (int i = 0; i < 200; ++i) nested += R"({"secret":)";
    nested += "1" + std::string(201, '}');
    auto u = read<RHOUser>(nested);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->secret().isNull());  // a number field given an object keeps nothing
    // An integer of 30 digits does not fit 64 bits. It is kept as a double, with less precision,
    // and the read does not fail.
    auto big = read<RHOUser>(R"({"likesNum":123456789012345678901234567890})");
    EXPECT_TRUE(big->likesNum().isDouble());
}

// The first element fills many fields, the second only its bid, so the page shows both a full and
// a sparse model and that the order of the array is kept. Keys outside the key map, such as
// "klippetType", are ignored without an error.
TEST(RHOModelAdapterTest, KlippetPagesAndArrays) {
    auto page = JSONAdapter::modelsOfClass<RHOKlippet>(json(R"([
        {"bid":"k1","klippetId":11,"klippetType":3,"author":{"userId":1,"nickName":"A"},
         "track":{"trackId":2,"song":{"title":"S"}},"clientCreateTime":1450000000000,"indexTime":1450000001000,
         "klippetSource":"lc","owned":true,"liked":false,"commentNum":4,"likedNum":5,"readNum":6,"width":720,
         "height":1280,"duet":0,"ost":1,"promoted":1,"promoteType":2,"remixFrom":9,"startTime":1.5,
         "status":1,"caption":"c","videoUri":"v","thumbnailUri":"t","animatedCoverUri":"a"},
        {"bid":"k2"}])"));
    // Both checks are fatal because the lines below index into the page. The reference k points at
    // an object owned by the page, which has to outlive it.
    ASSERT_TRUE(page.ok()) << page.error().debugDescription();
    ASSERT_EQ(page.value().size(), 2u);
    const auto& k = *page.value()[0];
    EXPECT_EQ(k.bid(), "k1");
    EXPECT_EQ(k.klippetId(), Value(11));
    EXPECT_TRUE(k.klippetType().isNull());          // not in the key map
    EXPECT_EQ(k.animatedCoverUri(), std::nullopt);  // not in the key map
    EXPECT_EQ(k.author()->nickName(), "A");
    EXPECT_EQ(k.track()->song()->title(), "S");
    // 1450000000000 milliseconds divided by 1000 gives the 1450000000 seconds compared here.
    EXPECT_EQ(k.clientCreateTime(), Date::fromSeconds(1450000000));
    EXPECT_EQ(k.indexTime(), Date::fromSeconds(1450000001));
    EXPECT_EQ(k.klippetSource(), "lc");
    EXPECT_EQ(k.owned(), Value(true));
    EXPECT_EQ(k.startTime(), Value(1.5));
    EXPECT_EQ(k.status(), 1);
    EXPECT_EQ(k.caption(), "c");
    EXPECT_EQ(page.value()[1]->bid(), "k2");

    // One bad element fails the whole array; so does something that is no array.
    auto bad = JSONAdapter::modelsOfClass<RHOKlippet>(json(R"([{"bid":"k1"},{"author":"x"}])"));
    EXPECT_FALSE(bad.ok());
    auto notArray = JSONAdapter::modelsOfClass<RHOKlippet>(json(R"({"bid":"k1"})"));
    ASSERT_FALSE(notArray.ok());
    EXPECT_TRUE(notArray.error().is(kJSONAdapterErrorDomain, JSONAdapterErrorCode::NotAnArray));
}

// The map names "b", for which no field was declared. build() still returns a class, and
// validity() carries the error. The JSON holds only the valid key "a", so the refusal comes from
// the class and not from the input, and the error names the field at fault.
TEST(RHOModelAdapterTest, KeyMapNamingAnUndeclaredFieldIsRefused) {
    auto cls = JSONModelClass::Builder("Broken", [] { return std::shared_ptr<JSONModel>(); })
                   .field("a", JSONFieldKind::String)
                   .keyPaths({{"a", "a"}, {"b", "b"}})
                   .build();
    ASSERT_FALSE(cls.validity().ok());
    auto r = JSONAdapter::modelOfClass(cls, json(R"({"a":"x"})"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kJSONAdapterErrorDomain, JSONAdapterErrorCode::InvalidModelClass));
    EXPECT_EQ(r.error().userInfo()["field"], Value("b"));
    // The base model has the empty key map: it reads nothing.
    EXPECT_TRUE(JSONAdapter::modelOfClass<RHOModel>(json(R"({"a":1})")).ok());
    // The static name and the one an instance answers have to agree.
    EXPECT_EQ(RHOBanner::collectionName(), "RHOBanner");
    EXPECT_EQ(RHOBanner().collection(), "RHOBanner");
}

// A new notification already has a time, and a missing key leaves it alone. An explicit null does
// clear it, so absent and null are different inputs for this field. A number replaces it: 2000
// milliseconds is 2 seconds.
TEST(RHOModelAdapterTest, NewNotificationStartsNowUnlessTheJSONSaysOtherwise) {
    // Taken before the read, so it is a lower bound for the time the model gives itself.
    Date before = Date::now();
    auto fresh = read<RHONotification>(R"({"notifyId":"1"})");
    ASSERT_TRUE(fresh->notifyTime());
    EXPECT_GE(*fresh->notifyTime(), before);
    EXPECT_EQ(read<RHONotification>(R"({"notifyTime":null})")->notifyTime(), std::nullopt);
    EXPECT_EQ(read<RHONotification>(R"({"notifyTime":2000})")->notifyTime(), Date::fromSeconds(2));
}

TEST(RHOModelArchiveTest, EveryModelArchivesAndReadsBackEqual) {
    // Has to come before anything is unarchived: an archive whose class name is not registered
    // does not read back.
    registerRHOModelClasses();
    auto user = read<RHOUser>(
        R"({"userId":7,"bid":"u7","nickName":"N","handleModified":1000,"complimented":1,"userSettingDTO":{"secret":true,"policyVersion":2.5}})");
    auto track = read<RHOTrack>(R"({"trackId":5,"author":{"userId":3},"album":{"albumId":1},"song":{"songId":2}})");
    auto klippet = read<RHOKlippet>(R"({"bid":"k","track":{"trackId":1},"author":{"userId":3},"clientCreateTime":5000,"startTime":0.25})");
    auto notification = read<RHONotification>(
        R"({"notifyId":9,"checked":false,"notifyBy":{"userId":1},"notifyTo":{"userId":2},"notifyType":3})");
    // These fields are set by hand, so the archive also gets values that did not come in through
    // JSON.
    auto basic = std::make_shared<RHOBasicKlippet>();
    basic->setBid(std::string("b"));
    basic->setStatus(4);
    auto topSong = read<RHOTopSong>(R"({"trackId":12,"song":"s","author":"a"})");
    topSong->setOrder(3);
    std::vector<std::shared_ptr<JSONModel>> models = {
        user,
        track,
        klippet,
        notification,
        basic,
        topSong,
        read<RHOSong>(R"({"songId":1,"title":"t"})"),
        read<RHOAlbum>(R"({"albumId":1,"thumbnailUri":"x"})"),
        read<RHOBanner>(R"({"tag":"t","position":2,"hotKlippetId":5,"inContest":true})"),
        read<RHOConfigItem>(R"({"itemKey":"k","content":"[1]"})"),
        read<RHOSocialResponse>(R"({"success":1,"errorMsg":"m"})"),
        read<RHOMusicResponse>(R"({"status":{"code":"1","message":"m","extra":[1,{"x":null}]}})"),
        std::make_shared<RHOModel>(),
    };
    // Each model takes two ways, through archive bytes and through clone(), and must come back
    // equal. The hash is compared too, as equal models must hash alike. The pointer check makes
    // sure clone() returned a new object and not the same one.
    for (const auto& m : models) {
        ASSERT_TRUE(m);
        SCOPED_TRACE(m->className());
        Bytes data = KeyedArchiver::archivedData(*m);
        auto back = KeyedUnarchiver::unarchiveObject(data);
        ASSERT_TRUE(back.ok()) << back.error().debugDescription();
        auto model = std::dynamic_pointer_cast<JSONModel>(back.value());
        ASSERT_TRUE(model);
        EXPECT_TRUE(model->isEqual(*m));
        EXPECT_EQ(model->hash(), m->hash());
        EXPECT_EQ(model->className(), m->className());
        auto copy = m->clone();
        EXPECT_TRUE(copy->isEqual(*m));
        EXPECT_NE(copy.get(), m.get());
    }
    // A change made in a copy leaves the original as it was.
    auto read2 = notification->copy();
    read2->setChecked(Value(true));
    // The read flag counts in both equality and hash. Unequal objects may share a hash in general;
    // these two values are expected to differ.
    EXPECT_FALSE(read2->isEqual(*notification));
    EXPECT_NE(read2->hash(), notification->hash());
    EXPECT_EQ(notification->checked(), Value(false));
}

// Writes a well-formed archive with one text field under a class name that is not registered, so
// that reading it can fail only on the name.
class UnregisteredModel final : public Archivable {
public:
    std::string className() const override { return "RHONoSuchModel"; }
    void encode(KeyedArchiver& a) const override { a.encodeString("x", "bid"); }
};

TEST(RHOModelArchiveTest, UnknownClassesAndDamagedArchivesReadAsNoObject) {
    registerRHOModelClasses();
    // Writing needs no registration, so serialize() succeeds; the failure appears only when the
    // bytes are read.
    auto stored = KVObject::make(std::make_shared<UnregisteredModel>()).get()->serialize();
    ASSERT_TRUE(stored.ok());
    EXPECT_FALSE(KVObject::deserialize(stored.value().data(), stored.value().size()).ok());

    auto user = std::make_shared<RHOUser>();
    user->setBid(std::string("u"));
    auto good = KVObject::make(std::static_pointer_cast<const Archivable>(user))->serialize();
    ASSERT_TRUE(good.ok());
    // A copy is damaged and the good bytes are kept. XOR with a value other than zero always
    // changes the byte, and the good bytes still read below, so the failure is due to that one
    // byte.
    Bytes damaged = good.value();
    damaged[damaged.size() / 2] ^= 0x5a;
    EXPECT_FALSE(KVObject::deserialize(damaged.data(), damaged.size()).ok());
    auto back = KVObject::deserialize(good.value().data(), good.value().size());
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back.value()->as<RHOUser>());
    EXPECT_TRUE(back.value()->as<RHOUser>()->isEqual(*user));
}

}  // namespace
}  // namespace rh
