#pragma once

namespace rh {

// How many threads serve `globalQueue()`: one per core the process may run on, at least two.
unsigned globalQueueThreadCount();

}  // namespace rh
