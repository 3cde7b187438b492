// Reading a 100-notification inbox page (each with its sender and recipient users) from JSON text
// into newer models through the JSON-to-model adapter, against a baseline that parses the same text
// with nlohmann::json and fills plain structs by hand. Both sides parse the text every iteration.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/RHONotification.h"
#include "support/BenchMain.h"

namespace {

// The page builder, the size check in both benchmarks and their item counts all use this number,
// so a change here keeps them in step.
constexpr int kNotifications = 100;

// Each raw literal ends at a parenthesis and quote, so the quote that closes a JSON string comes
// from the start of the next literal. For id 42 this gives "bid": "u42" and "icon":
// "icons/42.jpg", with userId as a bare number.
std::string userJson(int id) {
    return R"({"userId": )" + std::to_string(id) + R"(, "bid": "u)" + std::to_string(id) + R"(", "nickName": "user )" +
           std::to_string(id) + R"(", "icon": "icons/)" + std::to_string(id) +
           R"(.jpg", "verified": true, "fansNum": 12, "followNum": 3, "handle": "h)" + std::to_string(id) +
           R"(", "userSettingDTO": {"secret": false, "privateChat": true}})";
}

// Values are derived from the row index, so both benchmarks parse identical text. Row 3 gets
// notifyId 700003, notifyTime 1450000003000, checked true (multiples of 3) and sender 5003.
// Senders repeat after 17 rows, and the recipient is user 42 throughout.
std::string inboxPage() {
    std::string rows;
    for (int i = 0; i < kNotifications; ++i) {
        // The comma goes before every row but the first, since a trailing one would make the array
        // invalid JSON.
        if (i) rows += ",";
        rows += R"({"notifyId": )" + std::to_string(700000 + i) + R"(, "notifyType": )" + std::to_string(i % 23) +
                R"(, "notifyTime": )" + std::to_string(1450000000000LL + i * 1000) + R"(, "checked": )" +
                (i % 3 ? "false" : "true") + R"(, "message": "liked your klippet number )" + std::to_string(i) +
                R"(", "refId": )" + std::to_string(900000 + i) + R"(, "refBid": "k)" + std::to_string(i) +
                R"(", "refImgPath": "k/)" + std::to_string(i) + R"(.jpg", "url": "reelhop://k/)" + std::to_string(i) +
                R"(", "notifyBy": )" + userJson(5000 + i % 17) + R"(, "notifyTo": )" + userJson(42) + "}";
    }
    return R"({"success": true, "result": {"content": [)" + rows + "]}}";
}

// Empty optionals keep an absent, null or mistyped field distinct from a real 0 or false. The two
// flags nested under userSettingDTO are flattened into this struct.
struct PlainUser {
    std::optional<int64_t> userId, fansNum, followNum;
    std::optional<std::string> bid, nickName, icon, handle;
    std::optional<bool> verified, secret, privateChat;
};

// The ids are text here although the page sends them as numbers, and the time is in seconds
// although the page sends milliseconds.
struct PlainNotification {
    std::optional<std::string> notifyId, refId, refBid, refImgPath, message, url;
    std::optional<int64_t> notifyType;
    std::optional<double> notifyTimeSeconds;
    std::optional<bool> checked;
    std::optional<PlainUser> notifyBy, notifyTo;
};

template <class T>
std::optional<T> plainField(const nlohmann::json& o, const char* key) {
    // The lookup uses find because operator[] on a const json object has undefined behaviour when
    // the key is missing.
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string()) return it->template get<std::string>();
        // Integer ids become text, so 700003 is stored as "700003"; a fractional number falls
        // through to nullopt.
        if (it->is_number_integer()) return std::to_string(it->template get<int64_t>());
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? std::optional<bool>(it->template get<bool>()) : std::nullopt;
    } else {
        // Any JSON number passes, so with an integer T a value such as 12.7 would be truncated to
        // 12.
        return it->is_number() ? std::optional<T>(it->template get<T>()) : std::nullopt;
    }
}

// A missing or non-object value gives nullopt, while an empty object still gives a PlainUser whose
// fields are all empty.
std::optional<PlainUser> plainUser(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_object()) return std::nullopt;
    PlainUser u;
    u.userId = plainField<int64_t>(*it, "userId");
    u.fansNum = plainField<int64_t>(*it, "fansNum");
    u.followNum = plainField<int64_t>(*it, "followNum");
    u.bid = plainField<std::string>(*it, "bid");
    u.nickName = plainField<std::string>(*it, "nickName");
    u.icon = plainField<std::string>(*it, "icon");
    u.handle = plainField<std::string>(*it, "handle");
    u.verified = plainField<bool>(*it, "verified");
    if (auto s = it->find("userSettingDTO"); s != it->end() && s->is_object()) {
        u.secret = plainField<bool>(*s, "secret");
        u.privateChat = plainField<bool>(*s, "privateChat");
    }
    return u;
}

void BM_AdapterReadsInboxPage(benchmark::State& state) {
    const std::string text = inboxPage();
    for (auto _ : state) {
        auto doc = rh::Value::fromJson(text);
        // A parse error is wrapped in the same result type as the mapped page, so the single ok()
        // test below covers both stages.
        auto page = doc.ok() ? rh::JSONAdapter::modelsOfClass<rh::RHONotification>(doc.value().atPath("result.content"))
                             : rh::Result<std::vector<std::shared_ptr<rh::RHONotification>>>(doc.error());
        // The order matters: the value is read only after ok(), and back() only once the size is
        // known to be non-zero. SkipWithError doesn't leave the loop by itself, hence the break.
        if (!page.ok() || page.value().size() != size_t(kNotifications) || !page.value().back()->notifyBy()) {
            state.SkipWithError("the page did not read whole");
            break;
        }
        benchmark::DoNotOptimize(page.value().data());
    }
    state.SetItemsProcessed(state.iterations() * kNotifications);
}

void BM_NlohmannPlainStructsBaseline(benchmark::State& state) {
    const std::string text = inboxPage();
    for (auto _ : state) {
        // With exceptions turned off, malformed text yields a discarded value; the page then stays
        // empty and the size check below reports it.
        auto doc = nlohmann::json::parse(text, nullptr, false);
        std::vector<PlainNotification> page;
        if (!doc.is_discarded()) {
            const auto& content = doc["result"]["content"];
            page.reserve(content.size());
            for (const auto& o : content) {
                PlainNotification n;
                n.notifyId = plainField<std::string>(o, "notifyId");
                n.refId = plainField<std::string>(o, "refId");
                n.refBid = plainField<std::string>(o, "refBid");
                n.refImgPath = plainField<std::string>(o, "refImgPath");
                n.message = plainField<std::string>(o, "message");
                n.url = plainField<std::string>(o, "url");
                n.notifyType = plainField<int64_t>(o, "notifyType");
                // Dividing as double keeps the milliseconds: 1450000000500 would become
                // 1450000000.5.
                if (auto ms = plainField<int64_t>(o, "notifyTime")) n.notifyTimeSeconds = double(*ms) / 1000.0;
                n.checked = plainField<bool>(o, "checked");
                n.notifyBy = plainUser(o, "notifyBy");
                n.notifyTo = plainUser(o, "notifyTo");
                page.push_back(std::move(n));
            }
        }
        // This mirrors the adapter benchmark's check, so both sides must deliver the full page
        // with a sender on its last row.
        if (page.size() != size_t(kNotifications) || !page.back().notifyBy) {
            state.SkipWithError("the page did not read whole");
            break;
        }
        benchmark::DoNotOptimize(page.data());
    }
    state.SetItemsProcessed(state.iterations() * kNotifications);
}

}  // namespace

BENCHMARK(BM_AdapterReadsInboxPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannPlainStructsBaseline)->Unit(benchmark::kMicrosecond);
RH_BENCH_COMPARE(BM_AdapterReadsInboxPage, BM_NlohmannPlainStructsBaseline);
