#pragma once

namespace rh {

// How many threads serve `globalQueue()`: one per core the process may run on, at least two.
unsigned globalQueueThreadCount();

// How many cores this process may run on (its CPU affinity: a run pinned with `taskset -c 0,1`
// counts two, whatever the host has).
unsigned usableCoreCount();

}  // namespace rh
