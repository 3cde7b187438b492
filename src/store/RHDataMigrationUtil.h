// RHDataMigrationUtil: fix-ups of older entity-store contents, class operations only. Each works on
// whole stores in the calling thread's contexts (AppContext; normally the main thread) and saves the
// stores it touches, answering the first failed save.
#pragma once

#include <cstdint>

#include "platform/base/Result.h"

namespace rh {

class RHDataMigrationUtil {
public:
    // Own-data store: track sources renamed to their short forms; own klippets (`mine` YES) get
    // `klippetSource` "RHLocal" and the session's own user row (StoreSeams::sessionUserLocalData())
    // as author where they have none; every other klippet is deleted with its files. Saves.
    static Status upgradeToSocialData();
    // The predefined track "RHPredefined_21" gets the file "m15_good_see_ya.m4a". Saves.
    static Status fixWrongSongName();
    // Negative klippet ids and remix sources in both stores (see the implementation). Saves.
    static Status fixNegativeKlippetID();
    // The low 32 bits read as a signed 32-bit value plus 65536, wrapping in 32 bits.
    static int64_t fixKlippetID(int64_t klippetID);
};

}  // namespace rh
