// Comment: a comment under a klippet, or the entry the service adds when a klippet answers it
// (server-data store; identity `bid`). The actions that send requests live with the request
// builders. Belongs to its context's thread.
#pragma once

#include "store/_Comment.h"

namespace rh {

// `commentType` values. Persisted: never renumber.
enum class RHCommentType : int32_t { Text = 1, CreatedDuet = 4, InspiredBy = 5, ReklippedSound = 6 };

class Comment : public _Comment {
public:
    static constexpr int32_t kTargetTypeKlippet = 11;
    static constexpr int32_t kStatusRemoved = 3;
};

}  // namespace rh
