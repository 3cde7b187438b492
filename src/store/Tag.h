// Tag: A sound category of the music library (own-data store): a named, ordered entry of the song
// picker that lists tracks.
// Belongs to its context's thread.
#pragma once

#include "store/_Tag.h"

namespace rh {

class Tag : public _Tag {};

}  // namespace rh
