// RHUserTableViewPlaceHolderViewController: the small empty-list screen (scene "UsersNoContent" of
// "Shared") shown over an empty list of people or notifications: one centred line of text. Text
// and colour set before the view loads are kept and applied when it loads; set afterwards they go
// to the label at once. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ViewController.h"

namespace rh {

class Label;

class RHUserTableViewPlaceHolderViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "UsersNoContent";

    const std::string& placeholderText() const { return text_; }
    void setPlaceholderText(std::string text);
    const std::optional<Color>& placeholderTextColor() const { return color_; }
    void setPlaceholderTextColor(std::optional<Color> color);
    // nullptr before the view loads (or after a screen removed it from the view).
    std::shared_ptr<Label> descriptionLabel() const { return label_.lock(); }

    void loadView() override;

private:
    std::string text_;
    std::optional<Color> color_;
    std::weak_ptr<Label> label_;
};

}  // namespace rh
