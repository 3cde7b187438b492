// Debug-build checks of which thread runs a piece of code. A class whose header says "Main thread
// only." calls RH_DCHECK_MAIN_THREAD() in its entry points; one owned by a queue calls
// RH_DCHECK_ON(queue). Both compile to nothing in release builds (NDEBUG). A failed check is a
// programming error: it aborts with the file and line.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"

namespace rh::detail {

[[noreturn]] inline void threadCheckFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: called off %s\n", file, line, what);
    std::abort();
}

}  // namespace rh::detail

#ifdef NDEBUG
#define RH_DCHECK_MAIN_THREAD() ((void)0)
#define RH_DCHECK_ON(executor) ((void)0)
#else
#define RH_DCHECK_MAIN_THREAD() \
    (::rh::isMainThread() ? (void)0 : ::rh::detail::threadCheckFailed("the main thread", __FILE__, __LINE__))
#define RH_DCHECK_ON(executor) \
    ((executor).isCurrent() ? (void)0 : ::rh::detail::threadCheckFailed(#executor, __FILE__, __LINE__))
#endif
