// KitRecordFile: appends one record line to a file of the app's logs folder. Shared by the
// recording kits (analytics, crash reporter). A failed write is dropped silently: these files are
// written from log sinks, and logging the failure would feed the failure back into the log.
// Safe from any thread (each call opens, appends and closes; callers serialise their own lines).
#pragma once

#include <string>
#include <string_view>

namespace rh::kits_detail {

// <logs>/<fileName>, in the current app home; "" while this thread is already finding the folder
// (appendLine then writes nothing).
std::string logsFile(std::string_view fileName);
void appendLine(const std::string& path, std::string_view line);

}  // namespace rh::kits_detail
