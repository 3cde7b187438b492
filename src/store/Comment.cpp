/*
 * Builds the request for the comments on one klippet, matching the target type as well as the id
 * and leaving out removed ones.
 */
#include "store/Comment.h"

namespace rh {

FetchRequest Comment::fetchRequestForKlippet(int64_t klippetID) {
    return FetchRequest(kEntityName,
                        Predicate::equal("targetId", klippetID) && Predicate::equal("targetType", kTargetTypeKlippet) &&
                            Predicate::notEqual("status", kStatusRemoved),
                        {{"index", false}});
}

}  // namespace rh
