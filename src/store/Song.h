// Song: a catalogue record that tracks link to (both stores): server rows are found by their internal
// id, catalogue rows of the own-data store by their catalogue id. Belongs to its context's thread.
#pragma once

#include "store/_Song.h"

namespace rh {

class Song : public _Song {
public:
    // Copies every attribute of the other row (unset ones included); relationships stay.
    void copyFrom(const Song& other) { copyAttributes(*this, other); }
};

}  // namespace rh
