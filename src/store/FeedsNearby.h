// FeedsNearby: A klippet's row in the nearby feed (server-data store), ordered by `klippetID`.
// Belongs to its context's thread.
#pragma once

#include "store/_FeedsNearby.h"

namespace rh {

class FeedsNearby : public _FeedsNearby {};

}  // namespace rh
