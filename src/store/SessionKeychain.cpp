#include "store/SessionKeychain.h"

namespace rh {

KeychainStore& sessionAppKeychain() {
    // Follows Keychain::shared() at each call, so a test's fresh home is seen.
    static KeychainStore store("jffpwf.obirwpj");
    return store;
}

}  // namespace rh
