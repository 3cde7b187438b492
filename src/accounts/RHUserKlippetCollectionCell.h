// RHUserKlippetCollectionCell ("collectionCell"): one thumbnail of the profile grid (the shared
// klippet square, views named "klippet..."), with a mark for a klippet that lives only on the device
// and one for a photo moment. While the cell shows a
// klippet it watches the animated-cover setting: the current value at once, then each change, each
// time asking the feature gate again which picture to load (the animated cover when there is one
// and the gate allows it, else the first frame). The watch ends at the next prepareForReuse; it
// holds the cell weakly and the klippet strongly, so a reused cell never loads its earlier klippet's
// picture.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Observable.h"
#include "platform/foundation/IndexPath.h"
#include "widgets/RHKlippetThumbnailCell.h"

namespace rh {

class Klippet;

class RHUserKlippetCollectionCell : public RHKlippetThumbnailCell {
public:
    static constexpr const char* kReuseIdentifier = "collectionCell";

    explicit RHUserKlippetCollectionCell(Rect frame = {});

    void configureWithIndexPath(const IndexPath& indexPath, const std::shared_ptr<Klippet>& klippet);
    const std::shared_ptr<Klippet>& object() const { return object_; }
    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    // The picture the cell asks for now: the animated cover when the klippet has one and the gate
    // allows it, the first frame otherwise.
    static std::optional<std::string> coverLocation(const Klippet& klippet);

    void prepareForReuse() override;

private:
    std::shared_ptr<Klippet> object_;
    std::optional<IndexPath> indexPath_;
    Subscription coverWatch_;
};

}  // namespace rh
