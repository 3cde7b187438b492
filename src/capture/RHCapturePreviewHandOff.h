// What a creation screen hands the preview screen ("Main" "capturePreview") before pushing it: the
// clip files in play order, whether the clips' own sound stays, and the picture shown behind the
// video until the klippet has a first frame. The preview screen implements it; the capture screen,
// the import screens and the edit entry set it. Further inputs (edit, duet, filter index) are the
// preview screen's own setters.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace rh {

class RHCapturePreviewInput {
public:
    virtual ~RHCapturePreviewInput() = default;
    // File paths of the recorded or imported clips, in play order.
    virtual void setVideoClips(std::vector<std::string> paths) = 0;
    virtual const std::vector<std::string>& videoClips() const = 0;
    virtual void setKeepOriginalVoice(bool keep) = 0;
    virtual bool keepOriginalVoice() const = 0;
    virtual void setPlaceHolder(ImagePtr picture) = 0;
    virtual ImagePtr placeHolder() const = 0;
};

}  // namespace rh
