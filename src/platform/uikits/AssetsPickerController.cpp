/*
 * Builds a grid of library thumbnails and turns taps on it into calls on a delegate. viewDidLoad
 * adds the bar buttons and runs buildGrid, which fills the asset list and makes one button per
 * asset, so an index means the same asset in the list, the cells and the pick order. Taps go
 * through tapAssetAtIndex, which either reports at once or updates the pick order and redraws the
 * marks. The filter and the selection mode are read while the view loads, so they must be set
 * before that.
 */
#include "platform/uikits/AssetsPickerController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/Device.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/FilterImage.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"

namespace rh {

namespace {

constexpr double kAssetsThumbGap = 2;
constexpr int kAssetsColumns = 4;
constexpr double kAssetsTopInset = 64;
// The tags tell the two labels of a cell apart: refreshMarks finds the mark again with
// viewWithTag, so the values must differ.
constexpr int kAssetsMarkTag = 7101;
constexpr int kAssetsLengthTag = 7102;

}  // namespace

// Works in pixels: 78 points on a 2x screen ask for 156, and a tiny side still asks for 1. A video
// goes through a generator that applies the track's transform, so that a rotated recording stands
// upright. Each failing step returns nullptr, and buildGrid then leaves the cell's grey background
// showing.
ImagePtr AssetsPickerController::thumbnailOf(const PickedAsset& asset, double side) {
    const int px = std::max(1, int(side * Device::screenScale()));
    if (!asset.isVideo) {
        auto decoded = ImageCodec::decodeFile(asset.path);
        return decoded.ok() && *decoded ? (*decoded)->scaledToPixelSize(px, px) : nullptr;
    }
    auto generator = AssetImageGenerator::make(URLAsset::make(asset.path));
    generator->setAppliesPreferredTrackTransform(true);
    generator->setMaximumSize(Size{double(px), double(px)});
    generator->setDecoderThreads(1);
    auto still = generator->copyImageAtTime(MediaTime::zero());
    if (!still.ok() || !still->image) return nullptr;
    auto bitmap = FilterImage::withPixelBuffer(still->image).bitmap();
    if (!bitmap.ok()) return nullptr;
    auto image = Image::fromBitmap(std::move(*bitmap), 1, ImageOrientation::Up);
    return image ? image->scaledToPixelSize(px, px) : nullptr;
}

// Drops the fraction and never carries minutes into hours: 125.9 gives "2:05" and 3725 gives
// "62:05". Negative and NaN lengths fail the comparison and read "0:00".
std::string AssetsPickerController::durationText(double seconds) {
    const long whole = seconds > 0 ? long(std::floor(seconds)) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

void AssetsPickerController::loadView() {
    const Size screen = Device::screenSize();
    auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(Color::white());
    root->setAccessibilityIdentifier("assetsPicker");
    setView(root);
}

void AssetsPickerController::viewDidLoad() {
    // The bar items hold the controller weakly, since the controller owns them through its
    // navigation item and a strong capture would keep both alive.
    std::weak_ptr<ViewController> weak = shared();
    auto item = [weak](void (AssetsPickerController::*action)()) {
        return [weak, action](BarButtonItem&) {
            if (auto self = std::dynamic_pointer_cast<AssetsPickerController>(weak.lock())) ((*self).*action)();
        };
    };
    navigationItem().setLeftBarButtonItem(BarButtonItem::withSystemItem(BarButtonItem::SystemItem::Cancel,
                                                                        item(&AssetsPickerController::cancel)));
    if (allowsMultipleSelection)
        navigationItem().setRightBarButtonItem(BarButtonItem::withSystemItem(BarButtonItem::SystemItem::Done,
                                                                             item(&AssetsPickerController::done)));
    buildGrid();
}

void AssetsPickerController::buildGrid() {
    assets_.clear();
    if (filter != AssetsFilter::VideosOnly)
        for (const auto& a : PhotoLibrary::pictureAssets())
            assets_.push_back({a.path, PhotoLibrary::libraryURLForPath(a.path), false, 0});
    if (filter != AssetsFilter::PhotosOnly)
        for (const auto& a : PhotoLibrary::videoAssets()) {
            auto movie = URLAsset::make(a.path);
            // A movie that fails to load, or whose length is not finite, is still listed, with a
            // length of 0.
            const double seconds = movie->load().ok() ? movie->duration().seconds() : 0;
            assets_.push_back({a.path, PhotoLibrary::libraryURLForPath(a.path), true,
                               std::isfinite(seconds) ? seconds : 0});
        }
    const Rect bounds = view()->bounds();
    auto scroll = std::make_shared<ScrollView>(Rect(0, kAssetsTopInset, bounds.width(), bounds.height() - kAssetsTopInset));
    scroll->setAccessibilityIdentifier("assetsPickerGrid");
    // Rounding down keeps four cells and three gaps inside the width: 320 gives (320 - 6) / 4 =
    // 78.5, so 78, and the row takes 318. Asset 5 then sits in column 1 of row 1, at (80, 80).
    const double side = std::floor((bounds.width() - kAssetsThumbGap * (kAssetsColumns - 1)) / kAssetsColumns);
    cells_.clear();
    for (size_t i = 0; i < assets_.size(); ++i) {
        const double x = double(i % kAssetsColumns) * (side + kAssetsThumbGap);
        const double y = double(i / kAssetsColumns) * (side + kAssetsThumbGap);
        auto cell = std::make_shared<Button>(Rect(x, y, side, side));
        cell->setAccessibilityIdentifier("assetsPickerAsset" + std::to_string(i));
        cell->setClipsToBounds(true);
        cell->setBackgroundColor(Color::rgb255(200, 200, 200));
        if (auto thumb = thumbnailOf(assets_[i], side)) cell->setBackgroundImage(thumb, ControlStates::Normal);
        if (assets_[i].isVideo) {
            auto length = std::make_shared<Label>(Rect(0, side - 18, side - 4, 18));
            length->setTag(kAssetsLengthTag);
            length->setText(durationText(assets_[i].duration));
            length->setTextColor(Color::white());
            length->setFont(Font::systemFont(12));
            length->setTextAlignment(TextAlignment::Right);
            cell->addSubview(length);
        }
        auto mark = std::make_shared<Label>(Rect(side - 26, 4, 22, 22));
        mark->setTag(kAssetsMarkTag);
        mark->setBackgroundColor(Color::rgb255(0, 122, 255));
        mark->setTextColor(Color::white());
        mark->setFont(Font::boldSystemFont(12));
        mark->setTextAlignment(TextAlignment::Center);
        // Half of the 22 point side, which makes the mark a circle.
        mark->layer().setCornerRadius(11);
        mark->setHidden(true);
        cell->addSubview(mark);
        std::weak_ptr<ViewController> weak = shared();
        cell->addAction("pick", [weak, i](Control&) {
            if (auto self = std::dynamic_pointer_cast<AssetsPickerController>(weak.lock())) self->tapAssetAtIndex(i);
        }, ControlEvent::TouchUpInside);
        scroll->addSubview(cell);
        cells_.push_back(cell);
    }
    // Rounds up so that a part-filled last row counts: 9 assets give (9 + 3) / 4 = 3 rows, and
    // none give 0.
    const size_t rows = (assets_.size() + kAssetsColumns - 1) / kAssetsColumns;
    scroll->setContentSize(Size{bounds.width(), double(rows) * (side + kAssetsThumbGap)});
    view()->addSubview(scroll);
}

bool AssetsPickerController::tapAssetAtIndex(size_t index) {
    if (index >= assets_.size()) return false;
    if (!allowsMultipleSelection) {
        if (auto delegate = delegate_.lock()) delegate->assetsPickerDidSelectAsset(*this, assets_[index]);
        return true;
    }
    auto found = std::find(chosen_.begin(), chosen_.end(), index);
    // Removing an entry moves the later picks up: with 4, 0, 7 chosen, a second tap on 0 leaves 4,
    // 7, and the mark of 7 changes from 3 to 2. That is why all marks are refreshed, not just the
    // tapped one.
    if (found != chosen_.end()) chosen_.erase(found);
    else chosen_.push_back(index);
    refreshMarks();
    return true;
}

void AssetsPickerController::refreshMarks() {
    for (size_t i = 0; i < cells_.size(); ++i) {
        auto mark = std::dynamic_pointer_cast<Label>(cells_[i]->viewWithTag(kAssetsMarkTag));
        if (!mark) continue;
        auto found = std::find(chosen_.begin(), chosen_.end(), i);
        mark->setHidden(found == chosen_.end());
        if (found != chosen_.end()) mark->setText(std::to_string(found - chosen_.begin() + 1));
    }
}

std::vector<PickedAsset> AssetsPickerController::selectedAssets() const {
    std::vector<PickedAsset> out;
    // Indexes enter chosen_ only through tapAssetAtIndex, which has checked them against assets_.
    for (size_t i : chosen_) out.push_back(assets_[i]);
    return out;
}

std::shared_ptr<Button> AssetsPickerController::cellAt(size_t index) const {
    return index < cells_.size() ? cells_[index] : nullptr;
}

void AssetsPickerController::done() {
    // With nothing chosen the delegate still gets the call, with an empty list.
    if (auto delegate = delegate_.lock()) delegate->assetsPickerDidFinishPicking(*this, selectedAssets());
}

void AssetsPickerController::cancel() {
    if (auto delegate = delegate_.lock()) delegate->assetsPickerDidCancel(*this);
}

}  // namespace rh
