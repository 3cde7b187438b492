// What the legacy home (RHHomeViewController) needs of screens and services above the shell:
//   - RHHomeFeedsScreen: the home feeds screen its "feeds" segue embeds: details and the player hidden
//     under the side menu and during the swipe into discover, the current klippet paused and
//     replayed, the list refreshed, and the frame the player shows (the snapshot under the menu);
//   - RHBackPageScreen: the discover container pushed after the swipe, given the home's picture;
//   - the photo-moment maker (a picture made into a short video, the path to the caller's success
//     or failure block, both on any thread);
//   - the preview's inputs (the clips and the placeholder picture of a "capturePreview" scene);
//   - the crop screen's result (the picture an "importImage" scene crops goes to the given block).
// With nothing installed: no moment is made (the failure block runs with an empty path), the
// preview and the crop screen are left as they are.
//
// Main thread only (the maker's blocks excepted).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace rh {

class ViewController;

class RHHomeFeedsScreen {
public:
    virtual ~RHHomeFeedsScreen() = default;
    virtual void hideDetail(bool hide) = 0;
    virtual void hidePlayer(bool hide) = 0;
    virtual void pauseCurrentItemForceNoAutoPlay() = 0;
    virtual void playCurrentItemForceReplay(bool force) = 0;
    virtual void refreshPlayerList(bool toTop) = 0;
    // The picture the current player shows; nullptr when no player shows one.
    virtual ImagePtr currentPlayerFrame() = 0;
};

// The discover container as the home pushes it after the swipe: it gets a picture of the home as
// the page behind it.
class RHBackPageScreen {
public:
    virtual ~RHBackPageScreen() = default;
    virtual void setBackPage(std::shared_ptr<class View> snapshot) = 0;
};

class RHLegacyHomeSeams {
public:
    using PathBlock = std::function<void(const std::string& path)>;
    using MomentMaker = std::function<void(const ImagePtr& image, PathBlock success, PathBlock fail)>;
    static void setPhotoMomentMaker(MomentMaker maker);
    static void makePhotoMoment(const ImagePtr& image, PathBlock success, PathBlock fail);

    using PreviewInput = std::function<void(ViewController& preview, std::vector<std::string> clips, ImagePtr placeholder)>;
    static void setPreviewInput(PreviewInput input);
    static void givePreview(ViewController& preview, std::vector<std::string> clips, ImagePtr placeholder);

    using CropResult = std::function<void(ViewController& crop, const ImagePtr& image)>;
    // The installer answers what the caller keeps while the crop screen may still call back (the
    // screen holds its delegate weakly); nullptr when the screen is not a crop screen.
    using CropResultInstaller = std::function<std::shared_ptr<void>(ViewController& crop, CropResult result)>;
    static void setCropResultInstaller(CropResultInstaller installer);
    static std::shared_ptr<void> onCropResult(ViewController& crop, CropResult result);

    static void resetForTesting();
};

}  // namespace rh
