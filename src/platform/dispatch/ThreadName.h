// Internal to the dispatch layer: names the calling thread (shown by debuggers and profilers;
// Linux keeps the first 15 bytes).
#pragma once

#include <pthread.h>

#include <string>

namespace rh::detail {

inline void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace rh::detail
