// Where a profile card picture is written before it is shared: "<name>.png" in the private data
// folder. The name comes from the service (a public id, a friend's network id), so only a plain file
// name is accepted: empty, ".", "..", or a name holding "/", "\" or a control character gives no
// path, and the caller writes and sends nothing.
//
// Any thread.
#pragma once

#include <optional>
#include <string>

namespace rh {

std::optional<std::string> profileCardPathForBid(const std::optional<std::string>& name);

}  // namespace rh
