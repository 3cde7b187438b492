// ByteCountFormatter: byte counts as the platform's byte-count formatter writes them in its file
// style: decimal units (1 KB = 1000 bytes), "Zero KB" for 0, "1 byte", "N bytes" below 1000,
// whole kilobytes, one decimal for megabytes and two from gigabytes on, trailing zeros dropped
// ("12 KB", "1.2 MB", "3.45 GB", "1 MB"). Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace rh {

std::string formatFileByteCount(uint64_t bytes);

}  // namespace rh
