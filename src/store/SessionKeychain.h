// The app's shared keychain store (service "jffpwf.obirwpj") as the session uses it: the older
// session token under "sliderShowCookie", the newer layer's copy under "token". Safe from any thread.
#pragma once

#include "platform/foundation/Keychain.h"

namespace rh {

KeychainStore& sessionAppKeychain();

}  // namespace rh
