// Font and FontTable: the one table of fonts every text in the app is drawn and measured with.
//
// A `Font` is a PostScript-style name and a point size. The table maps names to font files: the
// app's family "Avenir Next" is not on this system, so DejaVu Sans stands in for its light, regular
// and medium faces, DejaVu Sans Bold for demi-bold, bold and heavy, DejaVu Sans ExtraLight for
// ultra-light; the system font ("HelveticaNeue", "System") is DejaVu Sans too. Other sets (icon
// fonts) are registered by name. Unknown names draw with the regular face. The fonts folder is
// $REELHOP_FONT_DIR, else /usr/share/fonts/truetype/dejavu.
//
// Chinese text: "STHeitiSC-Medium" and "STHeitiSC-Light" draw with a CJK face of the system
// (WenQuanYi Zen Hei, else Noto Sans CJK; $REELHOP_CJK_FONT names another file). The same face ends
// the fallback chain: a glyph a face lacks is measured and drawn with the first fallback face that
// has it. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rh {

enum class FontWeight { UltraLight, Regular, Medium, DemiBold, Bold, Heavy };

struct Font {
    std::string name = "AvenirNext-Regular";
    double pointSize = 17;

    // "AvenirNext-UltraLight", "-Regular", "-Medium", "-DemiBold", "-Bold", "-Heavy".
    static Font appFont(FontWeight weight, double size);
    static Font systemFont(double size) { return {"HelveticaNeue", size}; }
    static Font boldSystemFont(double size) { return {"HelveticaNeue-Bold", size}; }
    Font withSize(double size) const { return {name, size}; }
    bool operator==(const Font&) const = default;
};

class FontTable {
public:
    static FontTable& shared();

    // The font file a name draws with (the regular face for unknown names).
    std::string fileForName(const std::string& name) const;
    bool isKnown(const std::string& name) const;
    // The files tried in order for a glyph a font's own face lacks.
    std::vector<std::string> fallbackFiles() const;
    // Adds or replaces a name (icon fonts, tests).
    void registerFont(const std::string& name, const std::string& path);
    void resetForTesting();

private:
    FontTable();
    void fillDefaults();
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::string regular_;
    std::vector<std::string> fallbacks_;
};

}  // namespace rh
