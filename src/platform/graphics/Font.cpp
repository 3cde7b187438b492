/*
 * Maps font names to font files in one process-wide table and counts the changes made to it. The
 * constructor fills in the defaults, and lookups copy strings out under the mutex, so a result
 * stays valid after a later change. Registering a name or resetting the table edits the maps and
 * then raises a global generation number, which can be read without the lock to notice that
 * earlier lookups may be stale.
 */
#include "platform/graphics/Font.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/graphics/FontTableGeneration.h"

namespace rh {

namespace font_table_detail {

std::atomic<uint64_t>& generationCounter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

// The acquire load pairs with the increments below: a thread that sees a new number also sees the
// table writes made before it. The first fill leaves the number at 0.
uint64_t fontTableGeneration() { return generationCounter().load(std::memory_order_acquire); }

}  // namespace font_table_detail

Font Font::appFont(FontWeight weight, double size) {
    switch (weight) {
    case FontWeight::UltraLight: return {"AvenirNext-UltraLight", size};
    case FontWeight::Regular: return {"AvenirNext-Regular", size};
    case FontWeight::Medium: return {"AvenirNext-Medium", size};
    case FontWeight::DemiBold: return {"AvenirNext-DemiBold", size};
    case FontWeight::Bold: return {"AvenirNext-Bold", size};
    case FontWeight::Heavy: return {"AvenirNext-Heavy", size};
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {"AvenirNext-Regular", size};
}

FontTable& FontTable::shared() {
    static FontTable table;
    return table;
}

FontTable::FontTable() { fillDefaults(); }

// Takes no lock itself: `resetForTesting` calls it with the non-recursive `mutex_` held, and the
// constructor runs inside the one-time initialisation of `shared`.
void FontTable::fillDefaults() {
    const char* env = std::getenv("REELHOP_FONT_DIR");
    // An empty variable counts as unset. Both variables are read again on a reset.
    std::string dir = env && *env ? env : "/usr/share/fonts/truetype/dejavu";
    std::string regular = dir + "/DejaVuSans.ttf";
    std::string bold = dir + "/DejaVuSans-Bold.ttf";
    std::string light = dir + "/DejaVuSans-ExtraLight.ttf";
    regular_ = regular;
    files_.clear();
    for (const char* n : {"AvenirNext-Regular", "AvenirNext-Medium", "AvenirNext-Italic", "AvenirNext-MediumItalic",
                          "HelveticaNeue", "HelveticaNeue-Medium", "HelveticaNeue-Light", "System", "Helvetica"})
        files_[n] = regular;
    for (const char* n : {"AvenirNext-DemiBold", "AvenirNext-Bold", "AvenirNext-Heavy", "AvenirNext-DemiBoldItalic",
                          "AvenirNext-BoldItalic", "HelveticaNeue-Bold", "System-Bold", "Helvetica-Bold"})
        files_[n] = bold;
    for (const char* n : {"AvenirNext-UltraLight", "AvenirNext-UltraLightItalic", "HelveticaNeue-UltraLight",
                          "HelveticaNeue-Thin"})
        files_[n] = light;

    // The CJK face: the app's Chinese font and the end of every fallback chain.
    fallbacks_.clear();
    const char* cjkEnv = std::getenv("REELHOP_CJK_FONT");
    std::vector<std::string> cjkCandidates;
    if (cjkEnv && *cjkEnv) cjkCandidates.emplace_back(cjkEnv);
    cjkCandidates.emplace_back("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc");
    cjkCandidates.emplace_back("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    // With an error code, `exists` returns false on failure instead of throwing. The loop stops at
    // the first file found, so `fallbacks_` holds at most one entry.
    std::error_code ec;
    for (const auto& c : cjkCandidates)
        if (std::filesystem::exists(c, ec)) {
            fallbacks_.push_back(c);
            break;
        }
    // With no CJK file, the Chinese names map to the regular face and the fallback list stays
    // empty.
    std::string cjk = fallbacks_.empty() ? regular : fallbacks_.front();
    for (const char* n : {"STHeitiSC-Medium", "STHeitiSC-Light", "STHeitiTC-Medium", "STHeitiTC-Light"})
        files_[n] = cjk;
}

std::vector<std::string> FontTable::fallbackFiles() const {
    std::lock_guard lock(mutex_);
    return fallbacks_;
}

std::string FontTable::fileForName(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    return it == files_.end() ? regular_ : it->second;
}

bool FontTable::isKnown(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return files_.count(name) != 0;
}

void FontTable::registerFont(const std::string& name, const std::string& path) {
    std::lock_guard lock(mutex_);
    files_[name] = path;
    // Raised even when the name already had this path.
    font_table_detail::generationCounter().fetch_add(1, std::memory_order_acq_rel);
}

void FontTable::resetForTesting() {
    std::lock_guard lock(mutex_);
    fillDefaults();
    font_table_detail::generationCounter().fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace rh
