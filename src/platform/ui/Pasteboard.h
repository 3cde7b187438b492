// Pasteboard: the general pasteboard (strings, an image, URLs). Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIValues.h"

namespace rh {

// Keeps strings, an image and a URL in separate slots, so setting one leaves the others as they
// were. The single-string and list calls share one list: after setStrings with "a" and "b",
// string() gives "a".
class Pasteboard {
public:
    static Pasteboard& generalPasteboard();
    static void resetForTesting();

    std::optional<std::string> string() const { return strings_.empty() ? std::nullopt : std::optional(strings_.front()); }
    // Replaces the whole list, not just its first entry; nullopt leaves it empty.
    void setString(std::optional<std::string> s) { strings_.clear(); if (s) strings_.push_back(*s); }
    const std::vector<std::string>& strings() const { return strings_; }
    void setStrings(std::vector<std::string> s) { strings_ = std::move(s); }
    // Counts entries, not characters: a list holding one empty string is true.
    bool hasStrings() const { return !strings_.empty(); }
    ImagePtr image() const { return image_; }
    void setImage(ImagePtr image) { image_ = std::move(image); }
    std::optional<std::string> url() const { return url_; }
    void setURL(std::optional<std::string> url) { url_ = std::move(url); }
    // Bumped on every change (observers compare).
    int changeCount() const { return changeCount_; }

private:
    std::vector<std::string> strings_;
    ImagePtr image_;
    std::optional<std::string> url_;
    int changeCount_ = 0;
};

}  // namespace rh
