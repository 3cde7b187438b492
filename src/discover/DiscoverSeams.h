// What screens outside this folder give the discover pages.
//
// RHWebPageScreen: a page of the web that a hashtag, song or sign-in screen opens from a scene
// ("Shared" "RHWebNav" or "termsNav"): the address (or, for the terms pages, the path on the API
// host) and whether it was presented (a close button, closed by dismissing) or pushed (closed by
// going back).
#pragma once

#include <string>

namespace rh {

class RHWebPageScreen {
public:
    virtual ~RHWebPageScreen() = default;
    virtual void setUrl(std::string url) = 0;
    virtual void setPresented(bool presented) = 0;
};

}  // namespace rh
