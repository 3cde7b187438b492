// KlippetLoop: One klippet whose plays are not reported yet (server-data store): `klippetBID` and the plays
// since the last report. The read receipts add to it and remove it once the service took the counts.
// Belongs to its context's thread.
#pragma once

#include "store/_KlippetLoop.h"

namespace rh {

class KlippetLoop : public _KlippetLoop {};

}  // namespace rh
