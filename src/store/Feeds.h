// Feeds: A klippet's row in the main feed (server-data store): a membership record carrying the feed's
// ordering key; the klippet holds what is shown.
// Belongs to its context's thread.
#pragma once

#include "store/_Feeds.h"

namespace rh {

class Feeds : public _Feeds {};

}  // namespace rh
