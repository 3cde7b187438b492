// The web page screen as the screens that open it by scene see it: the first screen of "Shared"
// "termsNav" answers it.
//
// Main thread only.
#pragma once

#include <string>

namespace rh {

class RHWebPageScreen {
public:
    virtual ~RHWebPageScreen() = default;
    // A path of the web host ("/term.html") or a whole address.
    virtual void setUrl(const std::string& url) = 0;
    // YES: shown modally, so the screen offers a close button.
    virtual void setPresented(bool presented) = 0;
};

}  // namespace rh
