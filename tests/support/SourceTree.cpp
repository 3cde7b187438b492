#include "support/SourceTree.h"

#include <cstdlib>

#ifndef REELHOP_TEST_SOURCE_DIR
#error "REELHOP_TEST_SOURCE_DIR must name the source tree (tests/support/CMakeLists.txt sets it)"
#endif

namespace rh::test {

std::string sourceTreeRoot() {
    const char* fromEnvironment = std::getenv("REELHOP_SOURCE_DIR");
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    return REELHOP_TEST_SOURCE_DIR;
}

std::string sourceTreePath(std::string_view relative) {
    std::string path = sourceTreeRoot();
    if (!relative.empty() && relative.front() != '/') path += '/';
    path += relative;
    return path;
}

}  // namespace rh::test
