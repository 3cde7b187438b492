// UploadQueue: One pending upload job of the upload manager (own-data store): when it was queued, its kind
// ("M" a klippet) and the klippet's id as decimal text.
// Belongs to its context's thread.
#pragma once

#include "store/_UploadQueue.h"

namespace rh {

class UploadQueue : public _UploadQueue {};

}  // namespace rh
