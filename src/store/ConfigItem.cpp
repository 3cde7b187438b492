#include "store/ConfigItem.h"

namespace rh {

std::optional<Value> ConfigItem::toJson() const {
    auto text = content();
    if (!text) return std::nullopt;
    auto parsed = Value::fromJson(*text);
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
}

}  // namespace rh
