/*
 * Builds the action sheet of one klippet and carries out the item that is picked.
 * buildMenuInPlayer leaves a block in the player, the block calls showMenu, and the sheet's
 * handler runs the action stored at the tapped index. Actions that wait for a dialog, a request or
 * a location answer capture weak pointers and lock them again in the callback, so a klippet or
 * screen that has gone in the meantime ends the step quietly. Tests that can refuse an action come
 * before the player is paused or an overlay is shown, so a refusal leaves the screen as it was.
 * The state kept between calls is the report text and the count of installed menus.
 */
#include "feed/RHKlippetPlayerMenuHelper.h"

#include <functional>
#include <vector>

#include "api/KlippetActions.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "capture/RHPreviewPublishPipeline.h"
#include "common/RHCompatibleUtil.h"
#include "content/RHKlippetFactory.h"
#include "content/RHSongCacheUtil.h"
#include "feed/FeedSeams.h"
#include "feed/RHKlippetCaptureLinks.h"
#include "feed/RHKlippetsTableViewController.h"
#include "feed/RHSmoothVideoLoopViewController.h"
#include "lists/RHOnceFetchResultsController.h"
#include "lists/screens/RHFetchResultsTableViewController.h"
#include "media/RHSaveToCameraRollProcess.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/kits/LocationService.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHLocalizationHelper.h"
#include "services/RHOLocationManager.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace {

uint64_t menusBuiltCount = 0;
// Written when the report's text sheet closes and handed to the next one that opens, whichever
// klippet that is for.
std::string keptReason;

using WeakPlayer = std::weak_ptr<RHSmoothVideoLoopViewController>;
using WeakList = std::weak_ptr<ViewController>;

// The menu's alert texts are keys of the string table (their English wording).
void gotIt(const std::string& title, const std::string& message) {
    // The literal passed in is also the lookup key, so rewording it at a call site needs the same
    // change in the string table.
    showAlertWithTitle(std::optional<std::string>(Bundle::main().localizedString(title)),
                       std::optional<std::string>(Bundle::main().localizedString(message)));
}

// An alert with the one button "got it" running `then`.
void gotItThen(const std::string& title, const std::string& message, std::function<void()> then) {
    auto alert = std::make_shared<AlertView>(Bundle::main().localizedString(title),
                                             Bundle::main().localizedString(message));
    alert->addButton(Bundle::main().localizedString("got it"), std::move(then), AlertButtonRole::Cancel);
    alert->show();
}

// Does nothing once the player is gone, which lets late callbacks call it without a test of their
// own.
void pause(const WeakPlayer& player) {
    if (auto p = player.lock()) p->pause();
}

void play(const WeakPlayer& player) {
    if (auto p = player.lock()) p->play();
}

// The view the duet's overlay covers: the superview of the list's view (else the list's view).
View* duetHost(ViewController& list) {
    // Worked out anew on each call. The overlay is shown in duetKlippet and hidden in later
    // callbacks, so both reach the same view only while the list keeps its superview.
    auto v = list.view();
    return v->superview() ? v->superview() : v.get();
}

// Confirms a delete; `then` runs on "Delete" only.
void confirmDelete(std::function<void()> then) {
    const Bundle& texts = Bundle::main();
    auto alert = std::make_shared<AlertView>(texts.localizedString("Delete Klippet"),
                                             texts.localizedString("Are you sure to delete this klippet?"));
    // Cancel carries an empty action: dismissing the question changes nothing, and callers put all
    // their work, the pause included, into `then`.
    alert->addButton(texts.localizedString("Cancel"), {}, AlertButtonRole::Cancel);
    alert->addButton(texts.localizedString("Delete"), std::move(then), AlertButtonRole::Default);
    alert->show();
}

// Finds the row for an ID in the given context, because the same klippet can have a row in the
// local and in the remote one. A null context, a failed fetch and no match all give null, so
// callers need a single test.
std::shared_ptr<Klippet> klippetWithID(const std::shared_ptr<ManagedObjectContext>& context, int64_t id) {
    if (!context) return nullptr;
    FetchRequest request(Klippet::kEntityName, Predicate::equal("klippetID", Value(id)));
    request.fetchLimit = 1;
    auto rows = context->fetch<Klippet>(request);
    if (!rows.ok() || rows->empty()) return nullptr;
    return rows->front();
}

// The order here is the order of the buttons in reportAbuse, and the tapped index selects the row:
// index 2 is "spam" and sends category 3. Adding or moving a row changes both together.
constexpr std::pair<int, const char*> kReportCategories[] = {
    {1, "inappropriate language"}, {2, "sex or violence"}, {3, "spam"}, {4, "others"}};

}  // namespace

// ---- Tests of a klippet ----

bool RHKlippetPlayerMenuHelper::isServerKlippet(const Klippet& klippet) {
    // An unset source compares unequal to the constant, so such a klippet counts as not from the
    // server.
    return klippet.klippetSource() == std::optional<std::string>(kKlippetSourceServer);
}

// An unset `mine` counts as not own; only an explicit true passes.
bool RHKlippetPlayerMenuHelper::isOwnKlippet(const Klippet& klippet) { return klippet.mine() == std::optional<bool>(true); }

bool RHKlippetPlayerMenuHelper::isAuthoredBySignedInUser(const Klippet& klippet) {
    auto author = klippet.author();
    // Without an author or an author ID there is nothing to compare, so the answer is no rather
    // than a match on empty values.
    if (!author || !author->userID()) return false;
    return std::to_string(*author->userID()) == RHUserBasic::currentUser()->userId();
}

bool RHKlippetPlayerMenuHelper::isKlippetBanned(const Klippet& klippet) { return klippet.bannedValue() != 0; }

bool RHKlippetPlayerMenuHelper::checkIfInBlackList(const std::string& artist) {
    auto model = RHConfigItemViewModel::sharedInstance();
    // While no config model exists the artist counts as not listed, so uploads are not held back
    // by a missing configuration.
    return model && model->artistBlackListContains(artist);
}

// A private author blocks sharing for everyone but that author. A klippet with no author is
// shareable, since there is no private flag to respect.
bool RHKlippetPlayerMenuHelper::isKlippetCanShare(const Klippet& klippet) {
    auto author = klippet.author();
    if (!author || !author->secretValue()) return true;
    return isAuthoredBySignedInUser(klippet);
}

bool RHKlippetPlayerMenuHelper::checkDownloading(const std::shared_ptr<Klippet>& klippet) {
    // Null fails without an alert, unlike the download case below.
    if (!klippet) return false;
    if (!klippet->movieURLIsCached() && klippet->klippetIDValue() != 0) {
        gotIt("Please Wait...", "You can share this klippet once it's fully downloaded. Please wait a sec and try again.");
        return false;
    }
    return true;
}

// ---- The menu ----

uint64_t RHKlippetPlayerMenuHelper::menusBuilt() { return menusBuiltCount; }

// The block is stored in the player itself, so it must hold the player weakly; a strong capture
// would make a cycle and keep the player alive. The klippet is captured strongly, which keeps it
// available until the block is replaced.
void RHKlippetPlayerMenuHelper::buildMenuInPlayer(const PlayerPtr& player, const ListPtr& list) {
    if (!player) return;
    ++menusBuiltCount;
    std::shared_ptr<Klippet> klippet = player->klippet();
    WeakPlayer weakPlayer = player;
    WeakList weakList = list;
    player->editTappedBlock = [klippet, weakPlayer, weakList](std::shared_ptr<Klippet> tapped) {
        // The list installs a new block whenever its playing row changes: the klippet the block
        // was built for is the menu's; the one it is called with stands in when the player held
        // none then.
        auto list = weakList.lock();
        auto k = klippet ? klippet : tapped;
        if (!list || !k) return;
        showMenu(k, weakPlayer.lock(), list);
    };
}

// Chooses the items from the klippet's state and pairs each with an action. For example, a server
// klippet of type 0 by somebody else, not banned and outside China mode, gives duet (0), Facebook
// (1), Instagram (2), Messenger (3), other options (4) and report (5). Returns null without
// showing anything when the klippet or the list is missing.
std::shared_ptr<ActionSheet> RHKlippetPlayerMenuHelper::showMenu(const std::shared_ptr<Klippet>& klippet,
                                                                 const PlayerPtr& player, const ListPtr& list) {
    if (!klippet || !list) return nullptr;
    const Klippet& k = *klippet;
    auto sheet = std::make_shared<ActionSheet>();
    // Runs parallel to the sheet's buttons: entry i belongs to button i. Items must therefore be
    // added through `add`, which extends both; a button added directly to the sheet would shift
    // every later action.
    std::vector<std::function<void()>> actions;
    std::optional<size_t> destructive;
    WeakPlayer weakPlayer = player;
    WeakList weakList = list;
    std::weak_ptr<Klippet> weakKlippet = klippet;
    auto add = [&](const std::string& title, bool isDestructive, std::function<void()> action) {
        // In the example of six items, duet sets the mark to 0 and report then moves it to 5.
        size_t index = sheet->addButtonWithTitle(title);
        // One destructive mark on the sheet: the last item that asks for it takes it.
        if (isDestructive) destructive = index;
        actions.push_back(std::move(action));
    };
    // Each action runs with the klippet, the player and the list as they are then.
    auto with = [weakKlippet, weakPlayer, weakList](
                    std::function<void(const std::shared_ptr<Klippet>&, const PlayerPtr&, const ListPtr&)> body) {
        return [weakKlippet, weakPlayer, weakList, body] {
            auto k = weakKlippet.lock();
            auto l = weakList.lock();
            // A missing klippet or list drops the action, but the player may still be null here,
            // so each body has to test it before use.
            if (!k || !l) return;
            body(k, weakPlayer.lock(), l);
        };
    };

    // These are read once, when the sheet opens. The set of items does not follow later changes,
    // so actions that depend on current state, such as the download check, test it again when they
    // run.
    const bool server = isServerKlippet(k), own = isOwnKlippet(k), banned = isKlippetBanned(k);
    if (!banned && server && k.klippetTypeValue() == 0) add("start duet now!", true, with(&duetKlippet));
    // Offered only for a draft that has not been posted (ID 0 or below) and that already has a
    // first frame.
    if (!server && own && k.klippetIDValue() <= 0 && k.firstFrameURL()) add("upload now", false, with(&uploadNow));
    if (!server && own) add("edit", false, with(&editLocalKlippet));
    // Goes by the author's ID and not by `mine`, so it can appear for server klippets and banned
    // ones too.
    if (isAuthoredBySignedInUser(k))
        add("save to camera roll", false,
            with([](const std::shared_ptr<Klippet>& kl, const PlayerPtr& p, const ListPtr& l) {
                saveCameraRollFor(kl, p, l.get());
            }));
    // A ban removes duet and sharing only; saving, editing, deleting and reporting follow their
    // own tests.
    if (!banned) {
        std::vector<std::pair<const char*, int>> networks;
        if (RHLocalizationHelper::isChina())
            networks = {{"share on wechat timeline", kShareWeixinCircle}, {"share on weibo", kShareWeibo}};
        else
            networks = {{"share on facebook", kShareFacebook},
                        {"share on instagram", kShareInstagram},
                        {"share on FB messenger", kShareFBMessenger}};
        // `type` is a structured binding, which lambdas could not capture by name before C++20;
        // the init-capture copies it into the action.
        for (auto [title, type] : networks)
            add(title, false, with([type = type](const std::shared_ptr<Klippet>& kl, const PlayerPtr& p, const ListPtr& l) {
                    shareToNetwork(type, kl, p, l);
                }));
        add("other share options...", false,
            with([](const std::shared_ptr<Klippet>& kl, const PlayerPtr& p, const ListPtr& l) {
                // Tested here because shareKlippet checks only the download, whereas
                // shareToNetwork makes this check itself.
                if (!isKlippetCanShare(*kl)) {
                    gotIt("Private Account", "Sorry, you can’t share this klippet since it’s created by a private account.");
                    return;
                }
                shareKlippet(kl, p, l.get());
            }));
    }
    // Own klippets get delete, and the source decides which version: a server klippet also has to
    // go from the service, a local one only from the store. Somebody else's server klippet gets
    // report instead. One that is neither own nor from the server gets neither item.
    if (own) add("delete", true, with(server ? &deleteRemoteKlippet : &deleteLocalKlippet));
    else if (server)
        add("report abuse", true, with([](const std::shared_ptr<Klippet>& kl, const PlayerPtr&, const ListPtr& l) {
                reportAbuse(kl, l);
            }));
    sheet->setCancelButtonTitle("cancel");
    sheet->setDestructiveButtonIndex(destructive);
    // The actions move into the handler, so they live as long as the sheet keeps it. An index at
    // or past their end, as for a button that was not added through `add`, runs nothing.
    sheet->handler = [actions = std::move(actions)](ActionSheet&, size_t index, const std::string&) {
        if (index < actions.size() && actions[index]) actions[index]();
    };
    sheet->showInView(*list->view());
    return sheet;
}

// ---- Light actions ----

void RHKlippetPlayerMenuHelper::shareToNetwork(int type, const std::shared_ptr<Klippet>& klippet,
                                               const PlayerPtr& player, const ListPtr& list) {
    if (!klippet || !list) return;
    // Both refusals come before the pause, so a klippet that cannot be shared keeps playing behind
    // the alert.
    if (!isKlippetCanShare(*klippet)) {
        gotIt("Private Account", "Sorry, you can’t share this klippet since it’s created by a private account.");
        return;
    }
    if (!checkDownloading(klippet)) return;
    // The Weibo flow leaves the klippet playing behind it.
    if (type != kShareWeibo && player) player->pause();
    FeedSeams::shareKlippet(type, *list, klippet);
}

void RHKlippetPlayerMenuHelper::shareKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                             ViewController* controller) {
    if (!checkDownloading(klippet)) return;
    if (player) player->pause();
    const bool china = RHLocalizationHelper::isChina();
    auto share = Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::mainStoryboard(), china ? RHSharePlaceholderViewController::kChinaSceneIdentifier
                                               : RHSharePlaceholderViewController::kSceneIdentifier);
    if (!share || !controller) {
        RH_LOG(Error) << "share: no share screen or no screen to present it from";
        return;
    }
    // The klippet is set before the screen is presented, so the screen has it by the time its view
    // appears.
    if (auto input = std::dynamic_pointer_cast<RHShareScreenInput>(share)) input->setShareKlippet(klippet);
    controller->presentViewController(NavigationController::withRootViewController(share), true);
}

void RHKlippetPlayerMenuHelper::saveCameraRollFor(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                                  ViewController* controller) {
    if (!klippet) return;
    if (player) player->pause();
    auto process = RHSaveToCameraRollProcess::make();
    if (auto author = klippet->author()) process->setUserhandle(author->uniqueHandler());
    if (controller) {
        auto v = controller->view();
        // superview() hands out a plain pointer, while the process is given a shared one;
        // shared_from_this supplies an owner for it. A view without a superview is used itself.
        std::shared_ptr<View> host =
            v->superview() ? std::static_pointer_cast<View>(v->superview()->shared_from_this()) : v;
        process->setAttachView(host);
    }
    WeakPlayer weakPlayer = player;
    // The process keeps itself until its run ends; the completion comes only after a saved copy.
    process->saveToCameraRoll(*klippet, [weakPlayer] { play(weakPlayer); });
}

void RHKlippetPlayerMenuHelper::editLocalKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                                 const ListPtr& list) {
    if (!klippet) return;
    if (player) player->pause();
    WeakList weakList = list;
    std::weak_ptr<Klippet> weakKlippet = klippet;
    // The editor opens from the completion, once the song cache has been refreshed, and by then
    // the list or the draft may have gone; in that case nothing is presented.
    RHSongCacheUtil::refreshSongCache(klippet->song(), klippet->movieURLFullPath(), nullptr, [weakList, weakKlippet] {
        auto list = weakList.lock();
        auto k = weakKlippet.lock();
        if (!list || !k) return;
        auto nav = makeEditPreviewFlow(k);
        if (!nav) return;
        // Presents from the navigation controller when the list is inside one, otherwise from the
        // list itself.
        ViewController* from = list->navigationController();
        (from ? from : list.get())->presentViewController(nav, true);
    });
}

// ---- Upload now ----

void RHKlippetPlayerMenuHelper::uploadNow(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                          const ListPtr& list) {
    // The gates run in order: restricted artist, content required by the type, a location already
    // stored, then the question about location. The first one that applies ends the call, and only
    // a klippet passing them all goes straight on to preparePostWithVC.
    if (!klippet || !list) return;
    auto song = klippet->song();
    // The blacklist applies only to tracks whose source is "lc"; a track without an artist is
    // looked up as the empty string.
    if (song && song->trackSource() == std::optional<std::string>("lc") && checkIfInBlackList(song->artist().value_or(""))) {
        gotIt("Restricted Song",
              "As per request from the artist, songs from this artist cannot be uploaded to reelhop at this moment. "
              "You can still save it as private.");
        return;
    }
    WeakPlayer weakPlayer = player;
    WeakList weakList = list;
    std::weak_ptr<Klippet> weakKlippet = klippet;
    // Handed to the "got it" button, so the user lands in the editor where the missing caption or
    // song can be added. The upload does not resume by itself afterwards.
    auto openEditor = [weakKlippet, weakPlayer, weakList] {
        auto k = weakKlippet.lock();
        auto l = weakList.lock();
        if (k && l) editLocalKlippet(k, weakPlayer.lock(), l);
    };
    const auto caption = klippet->caption();
    // An empty caption counts as missing, the same as an unset one.
    const bool noCaption = !caption || caption->empty();
    // Types 1 and 2 need a caption, type 3 needs a song, and other types pass unchecked. A type 3
    // klippet with a song but no caption therefore goes on.
    switch (klippet->klippetTypeValue()) {
        case 1:
            if (noCaption) {
                gotItThen("Caption Needed", "Please write something down about this photo to share the moment.", openEditor);
                return;
            }
            break;
        case 2:
            if (noCaption) {
                gotItThen("Caption Needed", "Please write something down about the story behind the slideshow.",
                          openEditor);
                return;
            }
            break;
        case 3:
            if (!song) {
                gotItThen("Song Needed", "Make your live moment more expressive by picking a song first.", openEditor);
                return;
            }
            break;
        default: break;
    }
    // The list's parent does the posting, not the list. Without a parent this is null, and the
    // upload ends in a log line.
    std::shared_ptr<ViewController> target = list->parentViewController() ? list->parentViewController()->shared() : nullptr;
    // One nonzero coordinate is enough to count as located: latitude 0 with longitude 12.5 uploads
    // at once, with no question and no new fetch. Only 0 and 0 together reads as having no
    // location.
    if (klippet->latitudeValue() != 0 || klippet->longitudeValue() != 0) {
        if (auto t = std::dynamic_pointer_cast<RHKlippetUploadTarget>(target)) t->uploadKlippet(klippet);
        else RH_LOG(Info) << "upload now: the list's parent does not post klippets";
        return;
    }
    auto& location = RHLocationManager::sharedInstance();
    // The app's own question appears only if the system has not decided, no answer is stored and
    // the user does not hide the location. With hideLocation set, the call falls through, and
    // preparePostWithVC stores "no" without asking.
    if (LocationManager::authorizationStatus() == LocationAuthorizationStatus::NotDetermined &&
        location.postLocationPermission().isNull() && !RHUserBasic::currentUser()->hideLocation()) {
        std::weak_ptr<ViewController> weakTarget = target;
        auto answer = [weakTarget, weakKlippet](bool allow) {
            // Must be stored before preparePostWithVC, which reads it; left null, the choice would
            // be derived from hideLocation there and the user's answer would be lost.
            RHLocationManager::sharedInstance().setPostLocationPermission(Value(allow));
            RHAnalyticsUtil::event("LocationAccess", std::optional<std::string>(allow ? "allow" : "not now"));
            if (auto k = weakKlippet.lock()) preparePostWithVC(weakTarget.lock(), k);
        };
        const Bundle& texts = Bundle::main();
        auto alert = std::make_shared<AlertView>(
            texts.localizedString("Location Access"),
            texts.localizedString("To make your klippets discoverable by people nearby, you can allow reelhop to "
                                  "access your location data."));
        alert->addButton(texts.localizedString("ok"), [answer] { answer(true); }, AlertButtonRole::Default);
        alert->addButton(texts.localizedString("not now"), [answer] { answer(false); }, AlertButtonRole::Cancel);
        alert->show();
        return;
    }
    preparePostWithVC(target, klippet);
}

// Settles whether a location may be attached, fetches one if so, and then uploads. Once the
// location fetch answers, the upload follows whether it succeeded or failed, so a missing position
// does not stop a post.
void RHKlippetPlayerMenuHelper::preparePostWithVC(const ListPtr& target, const std::shared_ptr<Klippet>& klippet) {
    if (!klippet) return;
    std::weak_ptr<ViewController> weakTarget = target;
    // Shared by the path without location and the one after the fetch. The target is locked at the
    // moment of uploading, so a parent that has gone is logged and not kept alive by the wait.
    auto upload = [weakTarget](const std::shared_ptr<Klippet>& k) {
        if (auto t = std::dynamic_pointer_cast<RHKlippetUploadTarget>(weakTarget.lock())) t->uploadKlippet(k);
        else RH_LOG(Info) << "upload now: the list's parent does not post klippets";
    };
    auto& location = RHLocationManager::sharedInstance();
    // No stored answer means the profile setting decides, and the result is kept: hideLocation
    // false stores true, hideLocation true stores false. Later uploads then find a value here.
    if (location.postLocationPermission().isNull())
        location.setPostLocationPermission(Value(!RHUserBasic::currentUser()->hideLocation()));
    if (!location.postLocationPermission().boolValue()) {
        upload(klippet);
        return;
    }
    if (LocationManager::authorizationStatus() == LocationAuthorizationStatus::NotDetermined) {
        // Only reports how the system's permission question was answered; the upload does not wait
        // for it. The status is read after ten seconds, and a question still open by then is
        // reported as "deny".
        RunLoop::main().postAfter(10.0, [] {
            auto status = LocationManager::authorizationStatus();
            const bool allowed = status == LocationAuthorizationStatus::AuthorizedAlways ||
                                 status == LocationAuthorizationStatus::AuthorizedWhenInUse;
            RHAnalyticsUtil::event("SystemAllowLocation", std::optional<std::string>(allowed ? "allow" : "deny"));
        });
    }
    std::weak_ptr<Klippet> weakKlippet = klippet;
    location.fetchLocationWithCompletion(
        [weakKlippet, upload](std::optional<Location> where, std::optional<Error> error) {
            // The completion hops to the main queue before touching the klippet, its context or
            // the upload target, because this class works on the main thread and the fetch need
            // not answer there.
            mainQueue().post([weakKlippet, upload, where, error] {
                auto k = weakKlippet.lock();
                if (!k) return;
                // On an error the stored coordinates stay untouched. A success without a position
                // writes 0 and 0, which uploadNow reads as no location.
                if (!error) {
                    k->setLatitudeValue(where ? where->latitude : 0);
                    k->setLongitudeValue(where ? where->longitude : 0);
                    // Saved before the upload starts, so the stored draft already carries the
                    // position if the upload has to be tried again.
                    if (auto context = AppContext::localContext()) (void)context->saveToPersistentStoreAndWait();
                }
                upload(k);
            });
        });
}

// ---- Duet ----

void RHKlippetPlayerMenuHelper::duetKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                            const ListPtr& list) {
    // Checks that the video is on disk, shows the overlay, and asks the service whether the author
    // allows duets. Only a positive answer, or the user's own klippet, leads on to
    // duetWithKlippet.
    if (!klippet || !list) return;
    RHAnalyticsUtil::event("shoot", std::optional<std::string>("Duet"));
    RHAnalyticsUtil::event("duet", std::optional<std::string>("klippet"));
    if (!RHCompatibleUtil::CompatibleWithiOS7Check()) return;
    auto cached = klippet->movieURLCachePath();
    // A cache path alone is not enough, because the file behind it may be absent; both are needed
    // before a duet can be produced from it.
    if (!cached || !FileManager::fileExists(*cached)) {
        gotIt("Please Wait...", "You can start duet once this klippet is fully downloaded. Please wait a sec and try again.");
        return;
    }
    if (player) player->pause();
    // Shown after the last early return above, so a refused duet leaves no overlay. From here each
    // outcome has to hide it: the failure block below, or the callbacks of duetWithKlippet.
    ProgressHUD::showHUDAddedTo(*duetHost(*list), true);
    // The author needs no permission for a duet with their own klippet, so the request is skipped.
    if (isAuthoredBySignedInUser(*klippet)) {
        duetWithKlippet(klippet, list);
        return;
    }
    auto author = klippet->author();
    WeakPlayer weakPlayer = player;
    WeakList weakList = list;
    std::weak_ptr<Klippet> weakKlippet = klippet;
    auto request = RHRequest::requestWithSuccessBlock(
        [weakPlayer, weakList, weakKlippet](const MappingResult&) {
            // The player may have been started again while the answer was awaited.
            pause(weakPlayer);
            auto k = weakKlippet.lock();
            auto l = weakList.lock();
            if (k && l) duetWithKlippet(k, l);
        },
        [weakPlayer, weakList](const Error&) {
            // A refusal or a failed request undoes what was done above: playback resumes and the
            // overlay goes.
            play(weakPlayer);
            if (auto l = weakList.lock()) ProgressHUD::hideAllHUDsForView(*duetHost(*l), true);
        });
    if (author) isUserDuetable(*request, *author);
    RHClient::sharedClient()->enqueueRequest(request);
}

// Expects the overlay to be up already and takes it down in both callbacks. The original klippet
// is held strongly until the new one is produced, because the capture flow is given both.
void RHKlippetPlayerMenuHelper::duetWithKlippet(const std::shared_ptr<Klippet>& klippet, const ListPtr& list) {
    if (!klippet || !list) return;
    WeakList weakList = list;
    RHKlippetFactory::produceDuetKlippetWithKlippet(
        klippet,
        [weakList, klippet](const std::shared_ptr<Klippet>& duet) {
            auto l = weakList.lock();
            if (!l) return;
            // Hidden before the flow is built, so a null flow still leaves the list usable.
            ProgressHUD::hideAllHUDsForView(*duetHost(*l), true);
            auto nav = makeDuetCaptureFlow(duet, klippet);
            if (!nav) return;
            l->presentViewController(nav, true);
        },
        [weakList](const std::optional<Error>&) {
            if (auto l = weakList.lock()) ProgressHUD::hideAllHUDsForView(*duetHost(*l), true);
        });
}

// ---- Delete ----

void RHKlippetPlayerMenuHelper::deleteRemoteKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                                    const ListPtr& list) {
    if (!klippet) return;
    if (klippet->uploadingValue()) {
        gotIt("Please Wait...", "You can save this klippet once it's fully downloaded. Please wait a sec and try again.");
        return;
    }
    WeakPlayer weakPlayer = player;
    WeakList weakList = list;
    std::weak_ptr<Klippet> weakKlippet = klippet;
    // After confirmation the order is: remote row, entry in a once-fetched list, local row,
    // replay, service. A failed row deletion is logged and the remaining steps still run.
    confirmDelete([weakPlayer, weakList, weakKlippet] {
        auto k = weakKlippet.lock();
        if (!k) return;
        pause(weakPlayer);
        // Read before the rows go: the klippet itself is one of the rows deleted below.
        const std::optional<std::string> bid = k->bid();
        const int64_t id = k->klippetIDValue();
        if (auto server = klippetWithID(AppContext::remoteContext(), id)) {
            if (Status gone = server->deleteRemoteKlippet(); !gone.ok())
                RH_LOG(Error) << "delete: " << gone.error().debugDescription();
        }
        auto l = weakList.lock();
        // Both casts act as filters: other kinds of list or controller give null and skip this
        // step.
        if (auto older = std::dynamic_pointer_cast<RHFetchResultsTableViewController>(l)) {
            if (auto once = std::dynamic_pointer_cast<RHOnceFetchResultsController>(older->fetchedResultsController()))
                once->deleteObject(NQObject(k));
        }
        if (auto own = klippetWithID(AppContext::localContext(), id)) {
            if (Status gone = own->deleteLocalKlippet(); !gone.ok())
                RH_LOG(Error) << "delete: " << gone.error().debugDescription();
        }
        // Comes after the deletions, so the list chooses what to play from the rows that are left.
        if (auto klippets = std::dynamic_pointer_cast<RHKlippetsTableViewController>(l))
            klippets->playCurrentItemForceReplay(true);
        // Uses the copy of the ID taken at the start, since `k` may no longer have a valid row at
        // this point.
        KlippetActions::deleteOnServerByBID(bid, {});
    });
}

void RHKlippetPlayerMenuHelper::deleteLocalKlippet(const std::shared_ptr<Klippet>& klippet, const PlayerPtr& player,
                                                   const ListPtr& list) {
    if (!klippet) return;
    WeakPlayer weakPlayer = player;
    WeakList weakList = list;
    std::weak_ptr<Klippet> weakKlippet = klippet;
    confirmDelete([weakPlayer, weakList, weakKlippet] {
        auto k = weakKlippet.lock();
        if (!k) return;
        pause(weakPlayer);
        // Deletes this very object instead of looking it up by ID: klippets never posted have the
        // ID 0, which does not single out one row. No service call follows, as the draft exists
        // only locally.
        if (Status gone = k->deleteLocalKlippet(); !gone.ok())
            RH_LOG(Error) << "delete: " << gone.error().debugDescription();
        auto l = std::dynamic_pointer_cast<RHKlippetsTableViewController>(weakList.lock());
        auto source = l ? l->fetchedResultsController() : nullptr;
        // Replays only if a row is left to play. With an empty list, or a list of another kind,
        // the player is paused instead, so it does not go on with the deleted klippet.
        if (l && source && !source->fetchedObjects().empty()) l->playCurrentItemForceReplay(true);
        else pause(weakPlayer);
    });
}

// ---- Report ----

const std::string& RHKlippetPlayerMenuHelper::keptReportReason() { return keptReason; }

void RHKlippetPlayerMenuHelper::resetForTesting() {
    keptReason.clear();
    menusBuiltCount = 0;
}

void RHKlippetPlayerMenuHelper::reportAbuse(const std::shared_ptr<Klippet>& klippet, const ListPtr& list) {
    if (!klippet || !list) return;
    auto sheet = std::make_shared<ActionSheet>(std::string("choose a reason"));
    for (const auto& [category, title] : kReportCategories) sheet->addButtonWithTitle(title);
    sheet->setCancelButtonTitle("cancel");
    WeakList weakList = list;
    std::weak_ptr<Klippet> weakKlippet = klippet;
    sheet->handler = [weakList, weakKlippet](ActionSheet&, size_t index, const std::string&) {
        // Cancel and other indexes past the table end here, before the table is read.
        if (index >= std::size(kReportCategories)) return;
        auto k = weakKlippet.lock();
        auto l = weakList.lock();
        if (k && l) reportAbuseWithCategory(kReportCategories[index].first, l, k);
    };
    sheet->showInView(*list->view());
}

void RHKlippetPlayerMenuHelper::reportAbuseWithCategory(int category, const ListPtr& list,
                                                        const std::shared_ptr<Klippet>& klippet) {
    if (!klippet || !list) return;
    std::weak_ptr<Klippet> weakKlippet = klippet;
    presentTextInputViewControllerWithTitle(
        *list, "report abuse", "Please leave a reason (<140 characters)", 140, keptReason,
        [weakKlippet, category](const std::string& text, bool cancelled) {
            // Stored before the cancel test; the other way round, text typed and then cancelled
            // would be lost.
            keptReason = text;
            if (cancelled) return;
            auto k = weakKlippet.lock();
            if (!k) return;
            KlippetActions::reportAbuse(
                *k,
                [](const MappingResult&) {
                    // Runs only on success. No failure callback is passed, so after a failed
                    // report the text is still there for another try.
                    keptReason.clear();
                    gotIt("Report sent out.", "We will solve this soon");
                },
                text, category);
        });
}

}  // namespace rh
