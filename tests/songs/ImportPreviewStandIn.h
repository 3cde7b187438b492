// The preview screen as the library import screens hand it their clip (a stand-in recording it).
#pragma once

#include <string>
#include <vector>

#include "capture/RHCapturePreviewHandOff.h"
#include "platform/ui/ViewController.h"

namespace rh::test {

struct ImportPreviewStandIn : ViewController, RHCapturePreviewInput {
    void setVideoClips(std::vector<std::string> paths) override { clips = std::move(paths); }
    const std::vector<std::string>& videoClips() const override { return clips; }
    void setKeepOriginalVoice(bool keep) override { voice = keep; }
    bool keepOriginalVoice() const override { return voice; }
    void setPlaceHolder(ImagePtr picture) override { placeholder = std::move(picture); }
    ImagePtr placeHolder() const override { return placeholder; }
    std::vector<std::string> clips;
    bool voice = false;
    ImagePtr placeholder;
};

}  // namespace rh::test
