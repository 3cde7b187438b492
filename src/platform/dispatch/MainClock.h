// The main run loop's clock, readable without a call when it is a virtual clock (tests and
// benchmarks replace the main loop with one: RunLoop::resetMainForTesting). Code that reads the
// time for every item of a frame (the UI kit's presentation values) reads it here inline and falls
// back to RunLoop::main().now() otherwise.
#pragma once

#include <atomic>

#include "platform/dispatch/Clock.h"

namespace rh {

// The current main loop's clock when that is a VirtualClock, else nullptr. RunLoop.cpp sets it
// with the main loop, under the same lock; a replaced loop (and its clock) is never freed.
extern constinit std::atomic<const VirtualClock*> gMainVirtualClock;

}  // namespace rh
