// Where the test programs find the files they read from the source tree (models, fixtures): the
// source tree this build was configured from, unless $REELHOP_SOURCE_DIR names another. A test
// program run by hand from any folder finds them all the same.
#pragma once

#include <string>
#include <string_view>

namespace rh::test {

// The source tree's root folder.
std::string sourceTreeRoot();
// `relative` (e.g. "tests/store/fixtures/a.json") inside the source tree.
std::string sourceTreePath(std::string_view relative);

}  // namespace rh::test
