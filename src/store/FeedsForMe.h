// FeedsForMe: A klippet's row in the for-me ("follow") feed (server-data store), ordered by `activityId`.
// Belongs to its context's thread.
#pragma once

#include "store/_FeedsForMe.h"

namespace rh {

class FeedsForMe : public _FeedsForMe {};

}  // namespace rh
