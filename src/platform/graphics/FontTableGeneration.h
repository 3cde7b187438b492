// The font table's change count, for the text measurer's caches of faces by font name (internal to
// src/platform/graphics). It grows after every change of the table's names or fallback files
// (registerFont, resetForTesting), after the change is visible to fileForName and fallbackFiles.
#pragma once

#include <cstdint>

namespace rh::font_table_detail {

uint64_t fontTableGeneration();

}  // namespace rh::font_table_detail
