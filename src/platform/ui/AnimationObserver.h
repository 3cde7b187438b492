// One observer of View::setAnimationsEnabled: called after every call with the new value (the
// app's recovery of animations left off). Main thread.
#pragma once

#include <functional>

namespace rh {

// nullptr removes it.
void setAnimationsEnabledObserver(std::function<void(bool)> observer);

}  // namespace rh
