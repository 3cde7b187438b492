// RHLoginUtil: the app shell's session actions. So far the bridge that copies the signed-in
// session into the newer data layer after each sign-in (and at launch with a signed-in user): the
// user's key-value database, the newer layer's current user and its one-time migrations, and the
// session token under "token" in the app's shared keychain store, from which the newer clients
// read it.
//
// Main thread; the migrations run their own background work.
#pragma once

namespace rh {

class RHLoginUtil {
public:
    static void migratorCoreDataAndUseNewNetworkStack();
};

}  // namespace rh
