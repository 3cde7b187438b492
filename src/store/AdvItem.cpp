/*
 * Turns a payload object into stored JSON text and back; the text is parsed only when no object is
 * held, and a successful parse is kept for later calls.
 */
#include "store/AdvItem.h"

#include "platform/base/Log.h"

namespace rh {

void AdvItem::setData(std::optional<Value> data) {
    data_ = data;
    // Done before the early returns, so clearing or refusing a payload resets it too.
    setReadedValue(false);
    if (!data) {
        setJsonData(std::nullopt);
        return;
    }
    if (!data->isDictionary() && !data->isArray()) {
        RH_LOG(Error) << "JSON error: payload is not an object: " << data->debugDescription();
        return;
    }
    setJsonData(data->toJson());
}

std::optional<Value> AdvItem::getData() {
    if (data_) return data_;
    auto text = jsonData();
    if (!text) return std::nullopt;
    auto parsed = Value::fromJson(*text);
    if (!parsed.ok()) {
        RH_LOG(Error) << "JSON error: " << parsed.error().debugDescription();
        return std::nullopt;
    }
    data_ = std::move(parsed).value();
    return data_;
}

}  // namespace rh
