/*
 * Supplies globalQueue() to the queue-taking overload when the caller names no queue.
 */
#include "platform/media/Asset.h"

namespace rh {

void Asset::loadValuesAsynchronously(std::vector<std::string> keys, UniqueFunction<void()> handler) {
    loadValuesAsynchronously(std::move(keys), globalQueue(), std::move(handler));
}

}  // namespace rh
