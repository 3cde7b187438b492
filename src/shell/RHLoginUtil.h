// RHLoginUtil: the app shell's session actions, class methods only.
//   - the sign-in gate (`checkLoginStatus`): every action that needs an account asks it first; a
//     user who skipped sign-in gets the invitation "Get Your Account!" instead of the action;
//   - `goLogin`: back to the sign-in flow (everything presented over the launch screen dismissed,
//     then "UserLoginStatusChange");
//   - sign-out (`logOut`) and account deletion (`deleteAccount`), from the settings screen;
//   - the bridge that copies the signed-in session into the newer data layer after each sign-in
//     (and at launch with a signed-in user): the user's key-value database, the newer layer's
//     current user and its one-time migrations, and the session token under "token" in the app's
//     shared keychain store, from which the newer clients read it.
//
// The launch screen is the root under which everything else is presented: going back to sign-in
// means dismissing down to it and letting it react to the sign-in change.
//
// Main thread; the migrations run their own background work.
#pragma once

namespace rh {

class ViewController;

class RHLoginUtil {
public:
    // True while signed in; otherwise shows the invitation and answers false.
    static bool checkLoginStatus();
    // Cancels downloads and image loads, dismisses what the screen's container (its tab bar
    // controller, else its navigation controller, else itself) is presented in, then posts
    // "UserLoginStatusChange". nullptr: only the notification.
    static void goLogin(ViewController* screen);
    // Signs out: downloads and image loads cancelled, the push token unbound while the session still
    // holds the user's bid, the session marked signed out, the per-user view models forgotten, the
    // leaving bid under "LOGOUT_BID" in the in-memory context, the top-most container dismissed, and
    // then the session ended (logout). The service's answers are not waited for.
    static void logOut();
    // Asks "Delete Account"; on "Yes" the same steps as sign-out (without the unbind), then the
    // deletion request. A failed deletion shows that the account was not deleted and ends the
    // session.
    static void deleteAccount();
    static void migratorCoreDataAndUseNewNetworkStack();

    // Makes checkLoginStatus the gate of the shared widgets (tappable images).
    static void installSignInGate();
};

}  // namespace rh
