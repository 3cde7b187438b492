// RHKlippetPlayerMenuHelper: the action sheet of the klippet shown in a full-screen list and each of
// its actions: start a duet, upload a private draft now, edit a draft, save to the photo library,
// share to one outside network or through the share screen, delete, and report. Stateless, apart
// from the kept report reason (the last text typed into the report sheet, for every klippet, kept
// across cancelled and refused reports, cleared when the service accepts one).
//
// Three tests recur: a server klippet (`klippetSource` "RHServer"), an own klippet (`mine` YES),
// and a klippet authored by the signed-in user (the author's `userID` as decimal text equals the
// signed-in `userId`).
//
// The installed menu and every item's action hold the player and the list weakly (the menu also
// holds its klippet strongly); an action whose player or list is gone skips what it would do to it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rh {

class ActionSheet;
class Klippet;
class RHKlippetsTableViewController;
class RHSmoothVideoLoopViewController;
class ViewController;

class RHKlippetPlayerMenuHelper {
public:
    using PlayerPtr = std::shared_ptr<RHSmoothVideoLoopViewController>;
    using ListPtr = std::shared_ptr<ViewController>;

    // The share types of the network items.
    static constexpr int kShareFacebook = 0, kShareInstagram = 2, kShareWeixinCircle = 3, kShareWeibo = 5,
                         kShareFBMessenger = 16;

    // Sets the player's editTappedBlock to the menu of the klippet the player holds now.
    static void buildMenuInPlayer(const PlayerPtr& player, const ListPtr& list);
    // The menu of `klippet`, shown in the list's view (what the installed block runs).
    static std::shared_ptr<ActionSheet> showMenu(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                                 const ListPtr& list);
    // How many menus were installed in the process (for tests).
    static uint64_t menusBuilt();

    // --- Tests of a klippet ---
    static bool isServerKlippet(const Klippet& klippet);
    static bool isOwnKlippet(const Klippet& klippet);
    static bool isAuthoredBySignedInUser(const Klippet& klippet);
    static bool isKlippetBanned(const Klippet& klippet);
    static bool checkIfInBlackList(const std::string& artist);
    static bool isKlippetCanShare(const Klippet& klippet);
    // NO after the "Please Wait..." alert while a posted klippet's video is not in the media cache;
    // YES otherwise (a klippet never posted, id 0, always passes).
    static bool checkDownloading(const std::shared_ptr<Klippet>& klippet);

    // --- Light actions ---
    // After checkDownloading: pauses the player and presents the share screen ("Main" "shareVC",
    // "shareVC_CN" in China mode) for the klippet in a new navigation controller, animated.
    static void shareKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                             ViewController* controller);
    // A network item: the private-account and download checks, the pause (not for Weibo), the seam.
    static void shareToNetwork(int type, const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                               const ListPtr& list);
    static void saveCameraRollFor(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                  ViewController* controller);
    static void editLocalKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player, const ListPtr& list);

    // --- Server and media actions ---
    static void uploadNow(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player, const ListPtr& list);
    static void preparePostWithVC(const ListPtr& target, const std::shared_ptr<Klippet>& klippet);
    static void duetKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player, const ListPtr& list);
    static void duetWithKlippet(const std::shared_ptr<Klippet>& klippet, const ListPtr& list);
    static void deleteRemoteKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                    const ListPtr& list);
    static void deleteLocalKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                   const ListPtr& list);
    // The reason sheet ("choose a reason") of a report.
    static void reportAbuse(const std::shared_ptr<Klippet>& klippet, const ListPtr& list);
    static void reportAbuseWithCategory(int category, const ListPtr& list, const std::shared_ptr<Klippet>& klippet);
    static const std::string& keptReportReason();
    static void resetForTesting();
};

}  // namespace rh
