/*
 * Finds a hashtag row by its name and gives the parsed form of its `ext` text. The look-up calls
 * at most one of its two callbacks, before it returns. The parsed value is kept on the row, so
 * later reads skip the parsing.
 */
#include "store/KlippetTag.h"

#include "platform/base/Log.h"
#include "store/RHCoreDataManager.h"

namespace rh {

void KlippetTag::klippetTagWithTagNameLocal(const std::string& tagName,
                                            const std::function<void(const std::shared_ptr<KlippetTag>&)>& found,
                                            const std::function<void(const std::string&)>& notFound) {
    auto first = AppContext::remoteContext()->fetchFirst(FetchRequest(kEntityName, Predicate::equal("tagName", tagName)));
    if (!first.ok()) RH_LOG(Error) << "hashtag lookup: " << first.error().debugDescription();
    // A failed fetch and a missing row both end as null and so lead to `notFound`.
    auto row = first.ok() ? std::dynamic_pointer_cast<KlippetTag>(first.value()) : nullptr;
    if (row) {
        // The nested test keeps an empty `found` from sending a successful look-up to the
        // `notFound` branch.
        if (found) found(row);
    } else if (notFound) {
        notFound(tagName);
    }
}

std::optional<Value> KlippetTag::extToJson() {
    Value cached = extObj();
    if (cached.isNull()) {
        auto text = ext();
        if (text && !text->empty()) {
            auto parsed = Value::fromJson(*text);
            // Text that is the JSON literal null is handled like a failed parse: nothing is cached
            // and the answer is nullopt.
            if (parsed.ok() && !parsed.value().isNull()) {
                cached = std::move(parsed).value();
                setExtObj(cached);
            }
        }
    }
    if (cached.isNull()) return std::nullopt;
    return cached;
}

}  // namespace rh
